#!/usr/bin/env python3
"""scripts/check_includes.py on small trees of rooms: what it must find and what it must let be.
Usage: check_includes_cases.py CHECK-INCLUDES-SCRIPT"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None
# Seven rooms of the real floors, each padded to the same number of lines, so that no room holds
# more than a sixth unless a case says so.
ROOMS = ["errors", "pgsql", "data", "platform", "session", "auth", "grades"]
LINES = 40


def tree(root, files, lines=None):
    """Fills root as a src/ of the rooms with files {path: text} and filler lines up to each
    room's count."""
    counts = dict.fromkeys(ROOMS, LINES)
    counts.update(lines or {})
    used = dict.fromkeys(ROOMS, 0)
    for path, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as f:
            f.write(text)
        used[path.split("/")[0]] += text.count("\n")
    for room in ROOMS:
        os.makedirs(os.path.join(root, room), exist_ok=True)
        with open(os.path.join(root, room, "Filler.h"), "w", encoding="utf-8") as f:
            f.write("// filler\n" * (counts[room] - used[room]))


def inc(*targets):
    return "".join(f'#include "{t}"\n' for t in targets)


class CheckIncludes(unittest.TestCase):
    def run_check(self, files, lines=None):
        with tempfile.TemporaryDirectory(prefix="rooms-") as root:
            tree(root, files, lines)
            result = subprocess.run([sys.executable, SCRIPT, root], capture_output=True,
                                    text=True, check=False)
        return result.returncode, result.stdout

    CASES = [
        # name, files, lines, fault expected in the output (None: the tree is sound)
        ("sound", {"data/A.h": "", "data/A.cpp": inc("data/A.h", "pgsql/P.h"),
                   "pgsql/P.h": "", "pgsql/P.cpp": inc("pgsql/P.h", "errors/E.h"),
                   "errors/E.h": ""}, None, None),
        # A Connection that makes record sets which call back into it.
        ("two sources call each other",
         {"data/A.h": "", "data/A.cpp": inc("data/A.h", "data/B.h"),
          "data/B.h": "", "data/B.cpp": inc("data/B.h", "data/A.h")},
         None, "call circle in data: data/A -> data/B -> data/A"),
        ("a header of one calls into the other",
         {"data/A.h": inc("data/B.h"), "data/A.cpp": inc("data/A.h"),
          "data/B.h": "", "data/B.cpp": inc("data/B.h", "data/A.h")},
         None, "call circle in data: data/A -> data/B -> data/A"),
        ("through a header without a source",
         {"data/A.h": "", "data/A.cpp": inc("data/A.h", "data/Shared.h"),
          "data/Shared.h": inc("data/B.h"),
          "data/B.h": "", "data/B.cpp": inc("data/B.h", "data/A.h")},
         None, "call circle in data: data/A -> data/B -> data/A"),
        ("three in a ring",
         {"data/A.h": "", "data/A.cpp": inc("data/A.h", "data/B.h"),
          "data/B.h": "", "data/B.cpp": inc("data/B.h", "data/C.h"),
          "data/C.h": "", "data/C.cpp": inc("data/C.h", "data/A.h")},
         None, "call circle in data: data/A -> data/B -> data/C -> data/A"),
        # Shared declarations that use their implementer's types are no call back.
        ("a header of steps over its implementer's types",
         {"data/A.h": "", "data/A.cpp": inc("data/A.h", "data/Steps.h"),
          "data/Steps.h": inc("data/A.h")}, None, None),
        ("rooms apart are the floors' business",
         {"data/A.h": "", "data/A.cpp": inc("data/A.h", "pgsql/P.h"),
          "pgsql/P.h": "", "pgsql/P.cpp": inc("pgsql/P.h", "data/A.h")},
         None, "pgsql/P.cpp includes data/A.h: data is not below pgsql"),
        # libpq stays in the server's room, included directly or through its header.
        ("libpq outside its room",
         {"data/A.h": "", "data/A.cpp": inc("data/A.h") + "#include <libpq-fe.h>\n"},
         None, "data/A.cpp includes libpq-fe.h: only pgsql speaks libpq"),
        ("libpq's header of the server room outside it",
         {"data/A.h": "", "data/A.cpp": inc("data/A.h", "pgsql/Libpq.h"), "pgsql/Libpq.h": ""},
         None, "data/A.cpp includes pgsql/Libpq.h: only pgsql speaks libpq"),
        ("libpq in its room",
         {"pgsql/P.h": "", "pgsql/P.cpp": inc("pgsql/P.h") + "#include <libpq-fe.h>\n",
          "data/A.h": "", "data/A.cpp": inc("data/A.h", "pgsql/P.h")}, None, None),
        ("a room above a sixth", {}, {"data": 60}, "data holds 60 of the program's 300 lines"),
        ("a room at a sixth", {}, {"data": 48}, None),
    ]

    def test_cases(self):
        for name, files, lines, fault in self.CASES:
            with self.subTest(name):
                code, out = self.run_check(files, lines)
                if fault is None:
                    self.assertEqual(code, 0, out)
                else:
                    self.assertEqual(code, 1, out)
                    self.assertIn(fault, out)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
