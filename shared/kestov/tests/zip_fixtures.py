#!/usr/bin/env python3
"""Writes the ZIP test archives into the folder given as the first argument.

good/<name>.zip: archives made by real tools that extract like `unzip -d`.
hostile/<name>.zip: archives that must be refused (see zip_corpus_test.cpp).
With --bomb-only just hostile/bomb_1gib.zip, which takes a few seconds to make.
"""
import io
import os
import random
import struct
import subprocess
import sys
import zipfile
import zlib

OUT = os.path.abspath(sys.argv[1])
GOOD = os.path.join(OUT, "good")
HOSTILE = os.path.join(OUT, "hostile")
TREE = os.path.join(OUT, "tree")
for folder in (GOOD, HOSTILE, TREE):
    os.makedirs(folder, exist_ok=True)
rng = random.Random(1234)


# An honest bomb: 1 GiB of zeros, truthfully declared.
def make_bomb():
    bomb = os.path.join(HOSTILE, "bomb_1gib.zip")
    with zipfile.ZipFile(bomb, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        with z.open("bomb.bin", "w") as f:
            chunk = bytes(1 << 20)
            for _ in range(1024):
                f.write(chunk)


if sys.argv[2:] == ["--bomb-only"]:
    make_bomb()
    sys.exit(0)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# A source tree for the tool-made archives.
write(os.path.join(TREE, "readme.txt"), b"plain text\n" * 40)
write(os.path.join(TREE, "empty.bin"), b"")
write(os.path.join(TREE, "sub/random.bin"), rng.randbytes(150_000))
write(os.path.join(TREE, "sub/deep/zeros.bin"), bytes(3_000_000))
write(os.path.join(TREE, "sub/deep/text.txt"), b"".join(b"line %d\n" % i for i in range(20_000)))
write(os.path.join(TREE, "na\u00efve.txt"), "utf-8 name\n".encode())
os.makedirs(os.path.join(TREE, "empty-folder"), exist_ok=True)

subprocess.run(["zip", "-q", "-r", os.path.join(GOOD, "zip_deflate.zip"), "."], cwd=TREE, check=True)
subprocess.run(["zip", "-q", "-r", "-0", os.path.join(GOOD, "zip_stored.zip"), "."], cwd=TREE, check=True)
subprocess.run(["zip", "-q", "-r", "-9", "-z", os.path.join(GOOD, "zip_comment.zip"), "."], cwd=TREE,
               input=b"an archive comment\n", check=True)
# Streamed to a pipe: local headers without sizes, data descriptors after the data.
streamed = subprocess.run(["zip", "-q", "-r", "-fz-", "-", "."], cwd=TREE, check=True, stdout=subprocess.PIPE)
write(os.path.join(GOOD, "zip_streamed.zip"), streamed.stdout)

with zipfile.ZipFile(os.path.join(GOOD, "python_mixed.zip"), "w") as z:
    z.writestr("stored.txt", b"stored bytes\n" * 100, zipfile.ZIP_STORED)
    z.writestr("deflated.txt", b"deflated bytes\n" * 1000, zipfile.ZIP_DEFLATED)
    z.writestr("dir/", b"")
    z.writestr("dir/inner.bin", rng.randbytes(70_000), zipfile.ZIP_DEFLATED)
    z.writestr("\u00e9t\u00e9/caf\u00e9.txt", "caf\u00e9\n".encode(), zipfile.ZIP_DEFLATED)
    z.writestr("zero-length", b"", zipfile.ZIP_DEFLATED)
    z.comment = b"python comment"


class Unseekable(io.RawIOBase):
    """A write-only stream: zipfile then uses data descriptors."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


sink = Unseekable()
with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("META-INF/", b"")
    z.writestr("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\nMain-Class: demo.Main\r\n\r\n")
    for i in range(5):
        z.writestr("demo/Class%d.class" % i, bytes([0xCA, 0xFE, 0xBA, 0xBE]) + rng.randbytes(900 * (i + 1)))
    z.writestr("demo/resources/strings.properties", b"key=value\n" * 300)
write(os.path.join(GOOD, "jar_descriptors.zip"), bytes(sink.data))

# The small archive whose every truncation and byte flip the tests try.
with zipfile.ZipFile(os.path.join(OUT, "small.zip"), "w") as z:
    z.writestr("a.txt", b"alpha " * 30, zipfile.ZIP_DEFLATED)
    z.writestr("d/", b"")
    z.writestr("d/b.bin", bytes(range(200)), zipfile.ZIP_STORED)
    z.writestr("d/c.txt", b"gamma\n" * 50, zipfile.ZIP_DEFLATED)


# ---- hostile archives -------------------------------------------------------

def simple(name, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(os.path.join(HOSTILE, name), "w", method) as z:
        for entry_name, data in entries:
            z.writestr(zipfile.ZipInfo(entry_name), data)


simple("traversal.zip", [("ok.txt", b"ok"), ("../evil.txt", b"evil")])
simple("traversal_inner.zip", [("a/../../evil.txt", b"evil")])
simple("absolute.zip", [("/tmp/evil.txt", b"evil")])
simple("backslash.zip", [("..\\evil.txt", b"evil")])
simple("drive.zip", [("c:/evil.txt", b"evil")])
simple("device.zip", [("dir/CON.txt", b"evil")])
simple("case_duplicates.zip", [("README", b"one"), ("readme", b"two")])
simple("file_and_folder.zip", [("data", b"file"), ("data/", b"")])
simple("file_under_file.zip", [("a", b"file"), ("a/b", b"nested")])


def patch_sizes(archive_bytes, name, expanded=None, crc=None):
    """Rewrites the declared expanded size or CRC of `name` in both headers."""
    data = bytearray(archive_bytes)
    encoded = name.encode()
    pos = 0
    while True:
        pos = data.find(b"PK", pos)
        if pos < 0:
            return bytes(data)
        signature = data[pos:pos + 4]
        if signature == b"PK\x03\x04" and data[pos + 30:pos + 30 + len(encoded)] == encoded:
            if expanded is not None:
                struct.pack_into("<I", data, pos + 22, expanded)
            if crc is not None:
                struct.pack_into("<I", data, pos + 14, crc)
        if signature == b"PK\x01\x02" and data[pos + 46:pos + 46 + len(encoded)] == encoded:
            if expanded is not None:
                struct.pack_into("<I", data, pos + 24, expanded)
            if crc is not None:
                struct.pack_into("<I", data, pos + 16, crc)
        pos += 2


buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("big.bin", bytes(500_000))
write(os.path.join(HOSTILE, "under_declared.zip"), patch_sizes(buffer.getvalue(), "big.bin", expanded=1000))
write(os.path.join(HOSTILE, "bad_crc.zip"), patch_sizes(buffer.getvalue(), "big.bin", crc=0x12345678))

# Two directory entries sharing one local header (an overlapping-file bomb).
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("a.bin", bytes(100_000))
    z.writestr("b.bin", bytes(100_000))
data = bytearray(buffer.getvalue())
second = data.find(b"PK\x01\x02", data.find(b"PK\x01\x02") + 4)
struct.pack_into("<I", data, second + 42, 0)
write(os.path.join(HOSTILE, "overlapping.zip"), bytes(data))

# Multi-disk: the end record names disk 1.
data = bytearray(buffer.getvalue())
end = data.rfind(b"PK\x05\x06")
struct.pack_into("<H", data, end + 4, 1)
write(os.path.join(HOSTILE, "multi_disk.zip"), bytes(data))

subprocess.run(["zip", "-q", "-e", "-P", "secret", os.path.join(HOSTILE, "encrypted.zip"), "readme.txt"],
               cwd=TREE, check=True)
subprocess.run(["zip", "-q", "-Z", "bzip2", os.path.join(HOSTILE, "bzip2.zip"), "readme.txt"], cwd=TREE,
               check=True)
with zipfile.ZipFile(os.path.join(HOSTILE, "lzma.zip"), "w", zipfile.ZIP_LZMA) as z:
    z.writestr("readme.txt", b"lzma data\n" * 50)

# ZIP64: Info-ZIP's forced ZIP64 end records, and python's ZIP64 local header.
subprocess.run(["zip", "-q", "-fz", os.path.join(HOSTILE, "zip64_end.zip"), "readme.txt"], cwd=TREE, check=True)
with zipfile.ZipFile(os.path.join(HOSTILE, "zip64_entry.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("readme.txt", "w", force_zip64=True) as f:
        f.write(b"zip64 entry\n")

# Symbolic links stored by zip -y: they must come out as plain files.
os.makedirs(os.path.join(OUT, "links"), exist_ok=True)
for link, target in (("passwd", "/etc/passwd"), ("up", "../../outside")):
    path = os.path.join(OUT, "links", link)
    if not os.path.lexists(path):
        os.symlink(target, path)
subprocess.run(["zip", "-q", "-y", os.path.join(HOSTILE, "symlinks.zip"), "passwd", "up"],
               cwd=os.path.join(OUT, "links"), check=True)

# Names as long and as deep as a ZIP name gets: 128 stored empty files a/a/.../a/NNNN of 65,530 bytes each
# (16.8 MB, inside the disk setup's limits). Listing them costs about what reading them does; no file system
# takes such a path, so writing the first one fails.
with zipfile.ZipFile(os.path.join(HOSTILE, "deep_names.zip"), "w", zipfile.ZIP_STORED) as z:
    for i in range(128):
        z.writestr(zipfile.ZipInfo("a/" * 32763 + "%04d" % i), b"")

# A nested bomb: the inner archive declares far more than the budget allows.
inner = io.BytesIO()
with zipfile.ZipFile(inner, "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(8):
        z.writestr("part%d.bin" % i, bytes(4_000_000))
with zipfile.ZipFile(os.path.join(HOSTILE, "nested_bomb.zip"), "w", zipfile.ZIP_STORED) as z:
    z.writestr("readme.txt", b"outer\n")
    z.writestr("payload.zip", inner.getvalue())
