#!/usr/bin/env python3
"""Writes the seed corpora of kestov's fuzz targets (each a few hundred bytes):

    python3 shared/kestov/fuzz/make_seeds.py [FOLDER]

FOLDER defaults to shared/kestov/fuzz/corpus; the seeds go to FOLDER/kestov_http_fuzz and
FOLDER/kestov_zip_fuzz. Only the files named here are written, so seeds added by hand to those
folders stay. The archives carry fixed dates and are the same on every run.
"""
import io
import os
import struct
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
DATE = (2020, 1, 2, 3, 4, 6)


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


# Requests for the head parser, the request reader and the form decoder.
HTTP = {
    "get": b"GET /index.html?lang=en&q=a%20b HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
    "post_form": b"POST /settings HTTP/1.1\r\nHost: localhost\r\n"
                 b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 31\r\n\r\n"
                 b"name=a+b&value=%41%42&empty=&x=",
    "post_chunked": b"POST /upload HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
                    b"5\r\nhello\r\n0\r\n\r\n",
    "http10_folded": b"GET / HTTP/1.0\r\nUser-Agent: a\r\n  folded\r\nAccept: */*\r\n\r\n",
    "bad_length": b"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
    "form_only": b"a=1&b=%zz&c=%2&d==&&e=%C3%A9+",
    "folded_host": b"GET / HTTP/1.1\r\nX-A: 1\r\n Host: evil\r\n\tmore\r\n\r\n",
    "blank_before_colon": b"GET / HTTP/1.1\r\nHost : a\r\nContent-Length\t: 3\r\n\r\nabc",
    "bare_line_feed": b"GET / HTTP/1.1\r\nHost: a\nTransfer-Encoding: chunked\r\n\r\n",
    "bare_line_feeds_only": b"GET / HTTP/1.1\nHost: a\n\n",
    "bare_carriage_return": b"GET /poke?addr=10&val=1 HTTP/1.1\r\nHost: a\rTransfer-Encoding: chunked\r\n\r\n",
    "nul_in_value": b"GET / HTTP/1.1\r\nHost: a\x00b\r\nX: \x01\x7f\x1b\r\n\r\n",
    "empty_field_name": b"GET / HTTP/1.1\r\n: value\r\nHost: a\r\n\r\n",
    "non_token_name": b"GET / HTTP/1.1\r\nX(A): 1\r\nX\"B: 2\r\n\xc3\xa9: 3\r\n\r\n",
    "empty_transfer_encoding": b"POST / HTTP/1.1\r\nTransfer-Encoding:\r\nContent-Length: 3\r\n\r\nabc",
    "unknown_transfer_encoding": b"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, bogus;q=1, ,chunked\r\n\r\n",
    "many_fields": b"GET / HTTP/1.1\r\n" + b"".join(b"X%d: 1\r\n" % i for i in range(101)) + b"\r\n",
    "head_refused": b"HEAD / HTTP/1.1\r\nbad\r\n\r\n",
    "pipelined": b"GET /a HTTP/1.1\r\n\r\n\r\nGET /b HTTP/1.1\r\nHost: b\r\n\r\n",
    "method_control_byte": b"G\x01T /poke?addr=10&val=1 HTTP/1.1\r\nHost: a\r\n\r\n",
    "method_every_token_char": b"!#$%&'*+-.^_`|~09azAZ / HTTP/1.1\r\nHost: a\r\n\r\n",
    "target_control_bytes": b"GET /a\x01\x1b[2J\rb\x7f HTTP/1.1\r\nHost: a\r\n\r\n",
    "target_space": b"GET /a b HTTP/1.1\r\nHost: a\r\n\r\n",
    "target_outside_bytes": b"GET /\xc3\xa9?a=<b>|{c}#d HTTP/1.1\r\nHost: a\r\n\r\n",
    "target_every_char": b"GET /a-._~%20!$&'()*+,;=:@/b?c=/?:@[]&d HTTP/1.1\r\nHost: a\r\n\r\n",
    "target_forms": b"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\nGET http://[::1]:8080/s HTTP/1.1\r\n\r\n",
    "extra_separators": b"GET /x  HTTP/1.1 \r\nHost: a\r\n\r\n",
    "tab_separator": b"GET\t/x\tHTTP/1.1\r\nHost: a\r\n\r\n",
    "body_line_feeds": b"POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\na\nb\n",
}


def entry(z, name, data, method=zipfile.ZIP_DEFLATED, comment=b""):
    info = zipfile.ZipInfo(name, DATE)
    info.compress_type = method
    info.comment = comment
    info.external_attr = (0o40755 << 16) | 0x10 if name.endswith("/") else 0o644 << 16
    z.writestr(info, data)


def archive(entries, comment=b""):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for e in entries:
            entry(z, *e)
        z.comment = comment
    return buffer.getvalue()


def streamed():
    # Written to a stream that cannot seek: local headers without sizes, data descriptors after.
    class Unseekable(io.RawIOBase):
        def __init__(self):
            self.data = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.data += b
            return len(b)

    out = Unseekable()
    info = zipfile.ZipInfo("streamed.txt", DATE)
    info.compress_type = zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(out, "w") as z:
        with z.open(info, "w") as f:
            f.write(b"written without seeking " * 4)
    return bytes(out.data)


def empty_archive():
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0)


ZIP = {
    "stored": archive([("readme.txt", b"plain text\n" * 3, zipfile.ZIP_STORED)]),
    "deflated": archive([("data/lines.txt", b"".join(b"line %d\n" % i for i in range(40)))]),
    "folders_and_comment": archive([("dir/", b"", zipfile.ZIP_STORED), ("dir/a.bin", bytes(range(64))),
                                    ("na\u00efve.txt", b"utf-8 name\n", zipfile.ZIP_STORED, b"entry")],
                                   comment=b"an archive comment"),
    "data_descriptor": streamed(),
    "empty": empty_archive(),
}

for name, data in HTTP.items():
    write(os.path.join(OUT, "kestov_http_fuzz"), name, data)
for name, data in ZIP.items():
    write(os.path.join(OUT, "kestov_zip_fuzz"), name + ".zip", data)
