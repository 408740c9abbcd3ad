#!/usr/bin/env python3
"""The manual pages against the programs: every option and environment
variable that `miner --help` lists has an entry of its own (a tagged
paragraph) in miner.1, and so has every option and variable of
`korvane-solver --help` in korvane-solver.1; both pages render without a
warning.

Usage: man_pages_test.py MINER KORVANE_SOLVER MAN_FOLDER
"""

import re
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

MINER, SOLVER, MAN_FOLDER = sys.argv[1:4]
VARIABLE = re.compile(r"\b[A-Z][A-Z0-9]*_[A-Z0-9_]+\b")


def help_text(program):
    result = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result
    return result.stdout


def section(text, title):
    """The lines after `title` up to the next blank line."""
    lines = text.splitlines()
    start = lines.index(title) + 1
    end = lines.index("", start)
    return lines[start:end]


def entry_names(line):
    """"  -h, --help   Show ..." gives ["-h", "--help"]: the names before the
    description, which starts after two blanks."""
    left = re.split(r"\s{2,}", line.strip())[0]
    return [word.rstrip(",") for word in left.split() if word.startswith("-")] or [left.split()[0]]


def warnings_of(page):
    """What groff says of the page, with every warning on, and its status."""
    result = subprocess.run(["groff", "-man", "-ww", "-z", page], capture_output=True, text=True,
                            timeout=60)
    return result.returncode, result.stderr


def entry_tags(page):
    """The names in the tags of the page's tagged paragraphs (.TP): each
    option or variable the page gives an entry of its own."""
    lines = Path(page).read_text().splitlines()
    names = set()
    for tag in (lines[i + 1] for i, line in enumerate(lines[:-1]) if line.startswith(".TP")):
        text = re.sub(r"^\.[BIR]{1,2}\s+", "", tag).replace("\\-", "-").replace('"', " ")
        names.update(word.rstrip(",") for word in text.split())
    return names


class ManPagesTest(unittest.TestCase):
    def check_page(self, page, names):
        path = str(Path(MAN_FOLDER) / page)
        self.assertEqual(warnings_of(path), (0, ""), page)
        documented = entry_tags(path)
        missing = [name for name in names if name not in documented]
        self.assertEqual(missing, [], f"{page} has no entry for these")

    def test_miner_page_has_every_option_and_variable_of_its_help(self):
        help = help_text(MINER)
        options = [name for line in section(help, "Command-line Options:") for name in entry_names(line)]
        variables = [entry_names(line)[0] for line in section(help, "Environment Variables:")]
        self.assertIn("--version", options)
        self.assertIn("NODE_URL", variables)
        self.check_page("miner.1", options + variables)

    def test_solver_page_has_every_option_and_variable_of_its_help(self):
        help = help_text(SOLVER)
        options = sorted(set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", help)))
        variables = sorted(set(VARIABLE.findall(help)))
        self.assertIn("--benchmark", options)
        self.assertIn("SOL_SEED", variables)
        self.check_page("korvane-solver.1", options + variables)

    @unittest.skipUnless(shutil.which("man"), "man is not installed")
    def test_man_renders_both_pages_without_a_warning(self):
        for page in ("miner.1", "korvane-solver.1"):
            result = subprocess.run(["man", "--warnings", "-l", str(Path(MAN_FOLDER) / page)],
                                    capture_output=True, text=True, timeout=60,
                                    env={"PATH": "/usr/bin:/bin", "MANWIDTH": "80", "LANG": "C.UTF-8"})
            self.assertEqual((result.returncode, result.stderr), (0, ""), page)
            self.assertIn("NAME", result.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
