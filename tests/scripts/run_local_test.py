#!/usr/bin/env python3
"""scripts/run-local with the programs of a built tree: the status page address
it prints answers /api/summary for the local miner, and Ctrl-C (SIGINT to its
process group, as a terminal sends it) ends it with status 0 and leaves no
process of the run behind.

Usage: run_local_test.py BUILD_DIR VERSION
"""

import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent.parent
BUILD_DIR = sys.argv[1] if len(sys.argv) > 1 else str(REPO / "build" / "release")
VERSION = sys.argv[2] if len(sys.argv) > 2 else ""

# Limits for a loaded machine; each wait ends at its event, long before.
START_LIMIT_SECONDS = 180
STOP_LIMIT_SECONDS = 60
ADDRESS = re.compile(r"^status page: (http://127\.0\.0\.1:\d+/)$")


def processes_mentioning(text):
    """Live processes whose command line holds `text`."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            arguments = (entry / "cmdline").read_bytes()
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state != "Z" and text.encode() in arguments:
            found.append(int(entry.name))
    return found


class RunLocalTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="korvane-run-local-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.addCleanup(self.kill_leftovers)
        env = dict(os.environ, KORVANE_BUILD_DIR=BUILD_DIR, KORVANE_RUN_DIR=self.work,
                   KORVANE_PREBUILT="1", KORVANE_MINER_ARGS="--threads 1")
        self.output = open(os.path.join(self.work, "run-local.stdout"), "wb")
        self.addCleanup(self.output.close)
        self.run_local = subprocess.Popen([str(REPO / "scripts" / "run-local")], cwd=REPO, env=env,
                                          stdin=subprocess.DEVNULL, stdout=self.output,
                                          stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(self.run_local.stderr.close)
        self.errors = b""

    def kill_leftovers(self):
        if self.run_local.poll() is None:
            os.killpg(self.run_local.pid, signal.SIGKILL)
            self.run_local.wait()
        for pid in processes_mentioning(self.work):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def read_errors_until(self, pattern, limit_seconds):
        """The first match of `pattern` in a line run-local writes to standard
        error; None when it ends or the limit passes first."""
        deadline = time.monotonic() + limit_seconds
        stream = self.run_local.stderr
        while time.monotonic() < deadline:
            for line in self.errors.decode(errors="replace").splitlines():
                match = pattern.match(line)
                if match:
                    return match
            ready, _, _ = select.select([stream], [], [], deadline - time.monotonic())
            if not ready:
                break
            chunk = os.read(stream.fileno(), 65536)
            if not chunk:
                break
            self.errors += chunk
        return None

    def test_the_printed_status_page_answers_and_ctrl_c_stops_everything(self):
        match = self.read_errors_until(ADDRESS, START_LIMIT_SECONDS)
        self.assertIsNotNone(match, "no status page address; run-local said:\n" + self.errors.decode())
        with urllib.request.urlopen(match.group(1) + "api/summary", timeout=30) as answer:
            self.assertEqual(answer.status, 200)
            summary = json.load(answer)
        self.assertEqual(summary["miner"]["name"], "local-miner")
        self.assertEqual(summary["miner"]["worker"], "local-worker")
        if VERSION:
            self.assertEqual(summary["miner"]["version"], VERSION)

        os.killpg(self.run_local.pid, signal.SIGINT)
        self.assertEqual(self.run_local.wait(timeout=STOP_LIMIT_SECONDS), 0, self.errors.decode())
        deadline = time.monotonic() + STOP_LIMIT_SECONDS
        while processes_mentioning(self.work) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(processes_mentioning(self.work), [], "processes of the run are left")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
