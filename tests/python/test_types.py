# SPDX-License-Identifier: MIT
"""The package's type hints (PEP 561) under mypy --strict: the Python
programs that the documentation shows pass, and wrong calls are reported,
each on its line."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import velkor

pytest.importorskip("mypy", reason="mypy checks the types (scripts/install-deps lint)")

ROOT = Path(__file__).resolve().parents[2]
MARKER = re.compile(r"^<!--\s*example:\s*(\S+\.py)\s*-->\s*$", re.MULTILINE)

# Each line is a wrong use that mypy must report there, with its code.
WRONG = """\
import velkor

velkor.store(velkor.FRAME_KIND, 0, 5)  # arg-type
one: velkor.Record = velkor.take_records()  # assignment
velkor.records(timeout="1")  # arg-type
for item in velkor.records():
    print(item.data)  # union-attr
velkor.take_records()[0][0].data = b"y"  # misc
velkor.Dropped(3).count = 4  # misc
velkor.arecords(minimum=1.5)  # arg-type
"""


def mypy(*files, cwd):
    environment = dict(os.environ)
    package_dir = str(Path(velkor.__file__).resolve().parent.parent)
    if "-packages" not in package_dir:
        environment["MYPYPATH"] = package_dir  # a checkout: python/
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir=/dev/null",
                           "--python-executable", sys.executable, "--show-error-codes", *map(str, files)],
                          cwd=cwd, env=environment, capture_output=True, text=True, timeout=300)


def test_the_documented_programs_pass_and_wrong_calls_are_reported(tmp_path):
    examples = sorted({ROOT / name for document in (ROOT / "docs").glob("*.md")
                       for name in MARKER.findall(document.read_text())} |
                      {ROOT / "examples" / "quickstart" / "client.py"})
    assert any(path.name == "test_sends_frames.py" for path in examples)
    accepted = mypy(*examples, cwd=tmp_path)
    assert accepted.returncode == 0, accepted.stdout + accepted.stderr

    wrong = tmp_path / "wrong.py"
    wrong.write_text(WRONG)
    rejected = mypy(wrong, cwd=tmp_path)
    assert rejected.returncode == 1, rejected.stdout + rejected.stderr
    reported = set(re.findall(r"^wrong\.py:(\d+): error: .*\[([a-z-]+)\]$", rejected.stdout, re.MULTILINE))
    expected = {(str(number), line.rsplit("# ", 1)[1])
                for number, line in enumerate(WRONG.splitlines(), 1) if "  # " in line}
    assert expected <= reported, rejected.stdout
