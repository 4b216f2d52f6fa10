#!/usr/bin/env python3
"""scripts/run's disk identity and scripts/install-deps' package check, each run as a whole script.

scripts/run runs from a copy of the repository's scripts folder (so a player's own identity file in the
tree is never read), with cmake and the program replaced by recorders: what the build is given is what
the recorder saw. scripts/install-deps runs for real with SKIP_SDL=1 and apt-get replaced by a recorder,
so nothing is installed; dpkg-query is the system's own, or a stand-in that reports packages missing.
"""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SIZES = "901120,901120,901120"
HASHES = ",".join(c * 64 for c in "abc")

RECORDER = """#!/bin/sh
printf '%s\\n' "$(basename "$0") $*" >>"{log}"
"""


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def write_exec(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


class RunScriptIdentity(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.repo = os.path.join(self.tmp, "repo")
        os.makedirs(os.path.join(self.repo, "scripts"))
        shutil.copy(os.path.join(ROOT, "scripts", "run"), os.path.join(self.repo, "scripts", "run"))
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        self.log = os.path.join(self.tmp, "calls.log")
        write_exec(os.path.join(self.bin, "cmake"), RECORDER.format(log=self.log))
        self.build = os.path.join(self.tmp, "build")
        os.makedirs(self.build)
        write_exec(os.path.join(self.build, "tolvercast"), RECORDER.format(log=self.log))

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def run_script(self, env_extra, file_text=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("TOLVERCAST_DISK_")}
        env.update({"PATH": self.bin + os.pathsep + env["PATH"], "SKIP_DEPS": "1", "BUILD_DIR": self.build,
                    "JOBS": "1"})
        env.update(env_extra)
        if file_text is not None:
            with open(os.path.join(self.repo, "disk-identity.txt"), "w", encoding="utf-8") as f:
                f.write(file_text)
        result = subprocess.run(["bash", os.path.join(self.repo, "scripts", "run"), "Disk.1", "--headless"],
                                env=env, capture_output=True, text=True, cwd=self.tmp, timeout=60)
        calls = read_lines(self.log)
        return result, calls

    def test_identity_reaches_the_configure_step(self):
        cases = [
            ("from the environment", {"TOLVERCAST_DISK_SIZES": SIZES, "TOLVERCAST_DISK_HASHES": HASHES}, None,
             [SIZES, HASHES]),
            ("from the file", {}, "# my disks\n\nTOLVERCAST_DISK_SIZES=%s\r\nTOLVERCAST_DISK_HASHES=%s" % (SIZES, HASHES),
             [SIZES, HASHES]),
            ("the environment before the file", {"TOLVERCAST_DISK_SIZES": "1,2,3"},
             "TOLVERCAST_DISK_SIZES=%s\nTOLVERCAST_DISK_HASHES=%s\n" % (SIZES, HASHES), ["1,2,3", HASHES]),
            ("digests only", {"TOLVERCAST_DISK_HASHES": HASHES}, None, [None, HASHES]),
            ("none", {}, None, [None, None]),
            ("a value is passed as it is, never run", {},
             "TOLVERCAST_DISK_HASHES=$(touch ran) `touch ran`\n", [None, "$(touch ran) `touch ran`"]),
        ]
        for name, env, file_text, (sizes, hashes) in cases:
            with self.subTest(name):
                for leftover in ("disk-identity.txt",):
                    path = os.path.join(self.repo, leftover)
                    if os.path.exists(path):
                        os.remove(path)
                if os.path.exists(self.log):
                    os.remove(self.log)
                result, calls = self.run_script(env, file_text)
                self.assertEqual(result.returncode, 0, result.stderr)
                configure = [c for c in calls if c.startswith("cmake -S")]
                self.assertEqual(len(configure), 1, calls)
                for option, value in (("TOLVERCAST_DISK_SIZES", sizes), ("TOLVERCAST_DISK_HASHES", hashes)):
                    if value is None:
                        self.assertNotIn(option, configure[0])
                    else:
                        self.assertIn("-D%s=%s" % (option, value), configure[0])
                self.assertEqual(calls[-1], "tolvercast Disk.1 --headless")
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "ran")))

    def test_a_bad_identity_file_stops_before_the_build(self):
        cases = [
            ("an unknown line", {}, "TOLVERCAST_DISK_SIZES=%s\nsizes=1\n" % SIZES,
             "disk-identity.txt:2: expected TOLVERCAST_DISK_SIZES=... or TOLVERCAST_DISK_HASHES=..."),
            ("a named file that is not there", {"TOLVERCAST_DISK_IDENTITY_FILE": "/nonexistent/identity"}, None,
             "the disk identity file /nonexistent/identity does not exist"),
        ]
        for name, env, file_text, message in cases:
            with self.subTest(name):
                result, calls = self.run_script(env, file_text)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(calls, [])


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("dpkg-query") and os.path.exists("/etc/debian_version"),
                     "install-deps runs as root on Debian")
class InstallDepsPackageCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        self.log = os.path.join(self.tmp, "calls.log")
        write_exec(os.path.join(self.bin, "apt-get"), RECORDER.format(log=self.log))

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def run_script(self):
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"], SKIP_SDL="1")
        result = subprocess.run(["bash", os.path.join(ROOT, "scripts", "install-deps")], env=env,
                                capture_output=True, text=True, timeout=1800)
        calls = read_lines(self.log)
        return result, calls

    def test_everything_installed_runs_no_apt_get(self):
        result, calls = self.run_script()
        if "missing packages:" in result.stdout:
            self.skipTest("this machine lacks packages: " + result.stdout)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("packages are installed; no apt-get update", result.stdout)
        self.assertEqual(calls, [])

    def test_a_missing_package_updates_and_installs(self):
        # dpkg-query as the system's, except that wrk is reported not installed.
        real = shutil.which("dpkg-query")
        write_exec(os.path.join(self.bin, "dpkg-query"),
                   "#!/bin/sh\n\"%s\" \"$@\" | sed 's/^wrk installed$/wrk not-installed/'\n" % real)
        result, calls = self.run_script()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("missing packages: wrk \n", result.stdout)
        self.assertEqual(len(calls), 2, calls)
        self.assertIn("update", calls[0].split()[1:], calls)
        self.assertIn("install", calls[1].split()[1:], calls)
        self.assertIn("wrk", calls[1].split(), calls)


if __name__ == "__main__":
    unittest.main()
