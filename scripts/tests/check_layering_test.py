#!/usr/bin/env python3
"""scripts/check-layering on the real tree and on copies of it with one forbidden use added."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECKER = os.path.join(ROOT, "scripts", "check-layering")
COPIED = (".c", ".cpp", ".h", ".hpp", ".cmake", "CMakeLists.txt")

# (what is added, edits as (file, old text or None to prepend, new text), violations expected)
CASES = [
    ("a shared library includes a game header",
     [("shared/kestov/src/log.cpp", None, '#include "app/game_log.h"\n')],
     ['shared/kestov/src/log.cpp:1: kestov must not use app (include "app/game_log.h")']),
    ("a shared library's test includes a game header",
     [("shared/kestov/tests/log_test.cpp", None, '#include "app/game_log.h"\n')],
     ['shared/kestov/tests/log_test.cpp:1: kestov tests must not use app (include "app/game_log.h")']),
    ("runtime links SDL",
     [("src/runtime/CMakeLists.txt", "PUBLIC tolvercast_app vessimark)",
       "PUBLIC tolvercast_app vessimark SDL3::SDL3)")],
     ["src/runtime/CMakeLists.txt:{line}: runtime must not use SDL (links SDL3::SDL3)"]),
    ("a test outside host includes SDL",
     [("src/app/tests/config_test.cpp", None, "#include <SDL3/SDL.h>\n")],
     ["src/app/tests/config_test.cpp:1: app tests must not use SDL (include <SDL3/SDL.h>)"]),
    ("runtime reaches the 68000 core past vessimark",
     [("src/runtime/runtime.cpp", None, '#include "m68k/core.h"\n')],
     ['src/runtime/runtime.cpp:1: runtime must not use m68k (include "m68k/core.h")']),
    ("machine uses host, which sits beside runtime",
     [("src/machine/beam.cpp", None, '#include "host/frame_pacer.h"\n')],
     ['src/machine/beam.cpp:1: machine must not use host (include "host/frame_pacer.h")']),
    ("a lower room links a higher one",
     [("src/runtime/CMakeLists.txt", "PUBLIC tolvercast_app vessimark)",
       "PUBLIC tolvercast_app vessimark tolvercast_machine)")],
     ["src/runtime/CMakeLists.txt:{line}: runtime must not use machine (links tolvercast_machine)"]),
    ("library code includes test support and test helpers",
     [("src/machine/blitter.cpp", None, '#include "machine/tests/support/blit_setup.h"\n'),
      ("src/app/game_log.cpp", None, '#include "testing/child_process.h"\n')],
     ['src/app/game_log.cpp:1: app must not use testing (include "testing/child_process.h")',
      'src/machine/blitter.cpp:1: machine must not use machine tests '
      '(include "machine/tests/support/blit_setup.h")']),
    ("a room's test uses a higher room's tests",
     [("src/runtime/tests/runtime_fixture.cpp", None, '#include "images/tests/support/synthetic_disks.h"\n'),
      ("src/app/tests/CMakeLists.txt", "LIBS tolvercast_app tolvercast_testing LABELS asan tsan)",
       "LIBS tolvercast_app tolvercast_testing runtime_test_fixture LABELS asan tsan)")],
     ["src/app/tests/CMakeLists.txt:{line}: app tests must not use runtime tests (links runtime_test_fixture)",
      'src/runtime/tests/runtime_fixture.cpp:1: runtime tests must not use images tests '
      '(include "images/tests/support/synthetic_disks.h")']),
    ("a room missing from the table",
     [("src/unlisted/view.cpp", None, '#include "app/game_log.h"\n')],
     ["src/unlisted/view.cpp:1: unknown room 'unlisted' (src/unlisted/): add it to LAYERS near the top of "
      "scripts/check-layering and to the Layering section of README.md"]),
    ("a library nobody defines",
     [("src/native/CMakeLists.txt", "PUBLIC tolvercast_images tolvercast_machine)",
       "PUBLIC tolvercast_images tolvercast_machine tolvercast_unlisted)")],
     ["src/native/CMakeLists.txt:{line}: unknown library 'tolvercast_unlisted' (links tolvercast_unlisted): "
      "define it under a layer's folder or add it to EXTERNAL_LIBRARIES in scripts/check-layering"]),
]


def run(root):
    done = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
    lines = done.stdout.splitlines()
    return done.returncode, lines[:-1], lines[-1] if lines else ""


def copy_tree(dest):
    shutil.copy(os.path.join(ROOT, "CMakeLists.txt"), dest)
    for top in ("shared", "src", "bench"):
        for folder, _, names in os.walk(os.path.join(ROOT, top)):
            for name in names:
                if name.endswith(COPIED):
                    rel = os.path.relpath(os.path.join(folder, name), ROOT)
                    os.makedirs(os.path.join(dest, os.path.dirname(rel)), exist_ok=True)
                    shutil.copy(os.path.join(ROOT, rel), os.path.join(dest, rel))


def edit(root, path, old, new):
    """Applies one edit; returns the line number of the edited text."""
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    text = ""
    if os.path.exists(full):
        with open(full) as f:
            text = f.read()
    if old is None:
        text, at = new + text, 0
    else:
        assert text.count(old) == 1, f"{old!r} is not once in {path}"
        at = text.index(old)
        text = text.replace(old, new)
    with open(full, "w") as f:
        f.write(text)
    return text.count("\n", 0, at) + 1


class CheckLayering(unittest.TestCase):
    def test_real_tree_passes(self):
        code, violations, summary = run(ROOT)
        self.assertEqual(violations, [])
        self.assertTrue(summary.startswith("layering: ok;"), summary)
        self.assertEqual(code, 0)

    def test_each_forbidden_use_is_reported(self):
        with tempfile.TemporaryDirectory() as tmp:
            pristine = os.path.join(tmp, "pristine")
            os.mkdir(pristine)
            copy_tree(pristine)
            self.assertEqual(run(pristine)[:2], (0, []))
            for number, (what, edits, expected) in enumerate(CASES):
                with self.subTest(what):
                    tree = os.path.join(tmp, f"case{number}")
                    shutil.copytree(pristine, tree)
                    lines = {path: edit(tree, path, old, new) for path, old, new in edits}
                    expected = [e.format(line=lines[e.split(":")[0]]) for e in expected]
                    code, violations, summary = run(tree)
                    self.assertEqual(sorted(violations), sorted(expected))
                    self.assertTrue(summary.startswith(f"layering: {len(expected)} violation(s);"), summary)
                    self.assertEqual(code, 1)


if __name__ == "__main__":
    unittest.main()
