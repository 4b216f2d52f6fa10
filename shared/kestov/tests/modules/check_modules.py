#!/usr/bin/env python3
"""Checks the relocatable object modules.

usage: check_modules.py MODULE_DIR LIBKESTOV UNPACK_PROGRAM KNOB_PROGRAM

- `nm`: each module defines its functions and leaves undefined exactly the
  kestov functions (and zlib functions) it takes from elsewhere;
- the kestov library the program links carries no runtime-variable registry;
- UNPACK_PROGRAM (linked from archive_source + archive_catalog +
  archive_unpack + zlib only) unpacks a python-made archive byte for byte;
- KNOB_PROGRAM (a C program linking knob with its own configuration
  functions) reads the layered values.
"""
import os
import random
import re
import subprocess
import sys
import tempfile
import zipfile

module_dir, library, unpack_program, knob_program = sys.argv[1:5]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def symbols(path, undefined):
    """Demangled names without argument lists: {name: type letter}."""
    args = ["nm", "-C", "--undefined-only" if undefined else "--defined-only", path]
    out = {}
    for line in subprocess.run(args, check=True, capture_output=True, text=True).stdout.splitlines():
        parts = line.split(None, 2) if not undefined else line.split(None, 1)
        if len(parts) < 2:
            continue
        kind, name = parts[-2], parts[-1]
        name = name.split("(")[0].replace("[abi:cxx11]", "")
        out[name] = kind
    return out


def kestov_names(table):
    return {n for n in table if "kestov" in n and not n.startswith(("typeinfo name", "std::"))
            and "lambda" not in n and "anonymous namespace" not in n}


D = "kestov::zip::detail::"
K = "kestov::knob::"
expected = {
    "archive_source": {
        "defines": {D + "ArchiveReader::contains", D + "ArchiveReader::read", D + "ArchiveReader::~ArchiveReader",
                    D + "FileArchive::open", D + "FileArchive::read_chunk", D + "FileArchive::size",
                    D + "FileArchive::FileArchive", D + "FileArchive::~FileArchive",
                    D + "SpanArchive::read_chunk", D + "SpanArchive::size", D + "SpanArchive::SpanArchive",
                    D + "SpanArchive::~SpanArchive",
                    "vtable for " + D + "ArchiveReader", "vtable for " + D + "FileArchive",
                    "vtable for " + D + "SpanArchive", "typeinfo for " + D + "ArchiveReader",
                    "typeinfo for " + D + "FileArchive", "typeinfo for " + D + "SpanArchive"},
        "needs": set(),
        "zlib": set(),
    },
    "archive_catalog": {
        "defines": {D + n for n in ("u16", "u32", "has", "equal_name", "safe_name", "normalized_name",
                                    "reserve_budget", "local_data_offset", "validate_file_directory_shapes",
                                    "entries")},
        "needs": {D + "ArchiveReader::contains", D + "ArchiveReader::read"},
        "zlib": set(),
    },
    "archive_unpack": {
        "defines": {D + "stream_entry", D + "unpack_entry"},
        "needs": {D + "local_data_offset", D + "ArchiveReader::read"},
        "zlib": {"crc32", "inflateInit2_", "inflate", "inflateEnd"},
    },
    "knob": {
        "defines": {K + n for n in ("register_var", "unregister_var", "find", "set_arg", "load_file", "save_file",
                                    "enumerate", "set_prefix", "prefix", "reset_for_test", "detail::parse",
                                    "detail::format", "detail::report_parse_failure", "VarBase::VarBase",
                                    "VarBase::~VarBase")}
                   | {"vtable for " + K + "VarBase", "typeinfo for " + K + "VarBase"},
        "c_defines": {"kestov_knob_flag", "kestov_knob_text", "kestov_knob_number"},
        "needs": {"kestov::config::text", "kestov::config::present"},
        "zlib": set(),
    },
}
zlib_names = {"crc32", "inflateInit2_", "inflate", "inflateEnd", "inflateInit_", "deflate", "adler32",
              "deflateInit2_", "deflateEnd", "uncompress", "compress"}

for module, want in expected.items():
    path = os.path.join(module_dir, module + ".o")
    defined = symbols(path, False)
    undefined = symbols(path, True)
    defined_kestov = kestov_names({n for n, k in defined.items() if k not in "Uw"})
    missing = want["defines"] - defined_kestov
    check(not missing, f"{module}: missing definitions {sorted(missing)}")
    for name in want.get("c_defines", ()):
        check(defined.get(name) == "T", f"{module}: {name} is not a defined C function")
    # UBSan's vptr checks (sanitizer builds) refer to the reader's type
    # information, which archive_source defines.
    needs = kestov_names(undefined) - {"typeinfo for " + D + "ArchiveReader"}
    check(needs == want["needs"], f"{module}: undefined kestov symbols {sorted(needs)}, expected {sorted(want['needs'])}")
    zlib = {n for n in undefined if n in zlib_names}
    check(zlib == want["zlib"], f"{module}: zlib symbols {sorted(zlib)}, expected {sorted(want['zlib'])}")
    print(f"{module}: {len(defined_kestov)} kestov definitions, needs {sorted(needs | zlib)}")

library_symbols = subprocess.run(["nm", "-C", library], capture_output=True, text=True, check=True).stdout
check("kestov::knob" not in library_symbols and "kestov_knob" not in library_symbols,
      "the kestov library carries the runtime-variable registry")

with tempfile.TemporaryDirectory() as scratch:
    rng = random.Random(7)
    contents = {
        "readme.txt": b"made by python\n" * 50,
        "bin/random.bin": rng.randbytes(300_000),
        "bin/zeros.bin": bytes(2_000_000),
        "stored/raw.dat": rng.randbytes(5000),
        "empty": b"",
    }
    archive = os.path.join(scratch, "python.zip")
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("bin/", b"")
        for name, data in contents.items():
            method = zipfile.ZIP_STORED if name.startswith("stored/") else zipfile.ZIP_DEFLATED
            z.writestr(name, data, method)
    out = os.path.join(scratch, "out")
    os.mkdir(out)
    result = subprocess.run([unpack_program, archive, out], capture_output=True, text=True)
    check(result.returncode == 0, f"unpack program failed: {result.stderr}")
    for name, data in contents.items():
        path = os.path.join(out, name)
        check(os.path.isfile(path) and open(path, "rb").read() == data, f"unpacked {name} differs")

    vars_file = os.path.join(scratch, "vars.txt")
    with open(vars_file, "w") as f:
        f.write("fast = yes\nlevel = 3\ntitle = from file\n")
    result = subprocess.run([knob_program, vars_file], capture_output=True, text=True)
    check(result.returncode == 0, f"knob sample failed: {result.stderr}")
    # file < the program's own configuration table (LEVEL = 0x2A) < --set
    check(result.stdout == "fast=1 level=42 title=from --set\n", f"knob sample printed {result.stdout!r}")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
