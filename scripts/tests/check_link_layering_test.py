#!/usr/bin/env python3
"""scripts/check-link-layering on tiny archives built from C files in a made-up build folder."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECKER = os.path.join(ROOT, "scripts", "check-link-layering")


def archive(build, folder, name, source):
    """build/<folder>/lib<name>.a made from one C file."""
    out = os.path.join(build, folder)
    os.makedirs(out, exist_ok=True)
    c_file, o_file = os.path.join(out, name + ".c"), os.path.join(out, name + ".o")
    with open(c_file, "w") as f:
        f.write(source)
    subprocess.run(["cc", "-c", "-o", o_file, c_file], check=True)
    lib = os.path.join(out, f"lib{name}.a")
    subprocess.run(["ar", "rcs", lib, o_file], check=True)
    return lib


def run(build, *args):
    done = subprocess.run([sys.executable, CHECKER, *args, build], capture_output=True, text=True)
    lines = done.stdout.splitlines()
    return done.returncode, lines[:-1], lines[-1] if lines else ""


class CheckLinkLayering(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.build = os.path.join(self.tmp.name, "build")
        archive(self.build, "src/app", "low", "void menu_open(void);\nvoid low_step(void) { menu_open(); }\n")
        archive(self.build, "src/menus", "high", "void low_step(void);\nvoid menu_open(void) { low_step(); }\n")
        # Test libraries are not rooms: their upward calls are not read.
        archive(self.build, "src/app/tests", "low_test", "void menu_open(void);\nvoid t(void) { menu_open(); }\n")

    def tearDown(self):
        self.tmp.cleanup()

    def test_an_upward_call_is_reported(self):
        code, lines, summary = run(self.build)
        self.assertEqual(lines, ["low (app) uses menu_open from high (menus)"])
        self.assertTrue(summary.startswith("link layering: 1 symbols in 1 library pairs go the wrong way"), summary)
        self.assertEqual(code, 1)

    def test_a_symbol_defined_twice_is_reported(self):
        archive(self.build, "src/native", "twice", "void menu_open(void) {}\n")
        code, lines, _ = run(self.build)
        self.assertEqual(lines, ["twice (native) defines menu_open as high (menus) does",
                                 "low (app) uses menu_open from high (menus)"])
        self.assertEqual(code, 1)

    def test_a_folder_in_no_layer_is_reported(self):
        lib = archive(self.build, "src/unlisted", "unlisted", "int unlisted;\n")
        code, lines, _ = run(self.build)
        self.assertEqual(len(lines), 2)
        self.assertTrue(lines[0].startswith(f"{lib}: built in src/unlisted/, which is in no layer"), lines[0])
        self.assertEqual(code, 1)


if __name__ == "__main__":
    unittest.main()
