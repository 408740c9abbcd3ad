#!/usr/bin/env python3
"""scripts/check-links on the pages in fixture/: it reports exactly the broken
links, by file and line, and nothing in code or on a page whose links hold."""

import subprocess
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
CHECKER = HERE.parent.parent / "scripts" / "check-links"
FIXTURE = HERE / "fixture"

# file, line, target, reason: every broken link of the fixture.
BROKEN = [
    ("guide/topic.md", 5, "picture.svg", "no such file"),
    ("index.md", 27, "guide/missing.md", "no such file"),
    ("index.md", 28, "guide/topic.md#no-such-heading", "no heading makes this anchor"),
    ("index.md", 29, "guide/topic.md#setup-2", "no heading makes this anchor"),
    ("index.md", 30, "#broken-link", "no heading makes this anchor"),
    ("index.md", 31, "pictures/missing.svg", "no such file"),
    ("index.md", 32, "guide/topic.md#not-a-heading-it-is-in-a-code-block",
     "no heading makes this anchor"),
    ("index.md", 33, "picture.svg#top", "an anchor into a file that is not Markdown"),
    ("index.md", 34, "../../../../outside.md", "outside the repository"),
    ("index.md", 35, "/README.md", "absolute path (write it relative to the page)"),
    ("index.md", 38, "guide/gone.md", "no such file"),
    ("index.md", 46, "guide/absent.md", "no such file"),
]


def check_links(*arguments):
    return subprocess.run([sys.executable, str(CHECKER), *arguments], cwd=FIXTURE,
                          capture_output=True, text=True, timeout=60)


class CheckLinksTest(unittest.TestCase):
    def test_reports_each_broken_link_by_file_and_line(self):
        result = check_links(".")
        expected = [f"{file}:{line}: {target}: {reason}" for file, line, target, reason in BROKEN]
        self.assertEqual(sorted(result.stdout.splitlines()), sorted(expected))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "")

    def test_a_page_whose_links_hold_passes(self):
        result = check_links("guide/clean.md")
        self.assertEqual((result.returncode, result.stdout), (0, ""))

    def test_a_path_that_does_not_exist_is_a_usage_error(self):
        result = check_links("no-such-page.md")
        self.assertEqual(result.returncode, 2)
        self.assertIn("no-such-page.md: no such file or folder", result.stderr)


if __name__ == "__main__":
    unittest.main()
