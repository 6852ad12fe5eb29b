# SPDX-License-Identifier: MIT
"""The pytest plugin (velkor.pytest_plugin), run on test projects of its own
through pytester, each in a pytest of its own (a subprocess)."""

import json
import re

import pytest

import velkor

pytest_plugins = ["pytester"]


def run(pytester, *arguments):
    # Installed (the wheel, the Debian package), pytest loads the plugin
    # through its entry point as well, under the same name: once.
    return pytester.runpytest_subprocess("-p", "velkor.pytest_plugin", "-p", "no:cacheprovider", *arguments)


CONFTEST = """
import velkor

def pytest_sessionstart(session):
    velkor.enable_storage(False)  # the fixture switches it on, and back off
"""

# A system under test that sends frames, and the tests of it.
PROJECT = """
import threading
import pytest
import velkor

def send(*texts):
    for text in texts:
        velkor.store(velkor.FRAME_KIND, 0, text)

def test_passes_and_leaves_frames_behind(velkor_recorder):
    sender = threading.Thread(target=send, args=("SRC|T|one", "SRC|T|two"))
    sender.start()
    assert [record.data for record in velkor_recorder.wait(2, timeout=5)] == [b"one", b"two"]
    sender.join()
    send("SRC|T|left in the store")

def test_starts_with_an_empty_store_and_recording_on(velkor_recorder):
    assert velkor.status().recording
    assert velkor_recorder.take() == []

def test_without_the_fixture_finds_the_switch_as_it_was():
    assert (velkor.status().recording, velkor.status().stored) == (False, 0)

def test_fails_and_shows_its_frames(velkor_recorder):
    send(*["SRC|T|shown %d" % i for i in range(60)])
    assert len(velkor_recorder.wait(60, timeout=5)) == 60
    send("SRC|T|still stored")
    assert False, "the system sent the wrong frames"

@pytest.mark.velkor(no_drops=True)
def test_overflows(velkor_recorder):
    send(*["SRC|T|%d" % i for i in range(velkor.status().capacity + 5)])

@pytest.mark.velkor(no_drops=True)
def test_keeps_up(velkor_recorder):
    send("SRC|T|a")
    assert len(velkor_recorder.take()) == 1

def test_overflows_unwatched(velkor_recorder):
    send(*["SRC|T|%d" % i for i in range(velkor.status().capacity + 5)])
"""


@pytest.fixture
def project(pytester):
    pytester.makeconftest(CONFTEST)
    pytester.makepyfile(test_system=PROJECT)
    return pytester


def sections(output):
    return [i for i, line in enumerate(output) if re.fullmatch(r"-+ velkor frames -+", line)]


def test_only_failing_tests_show_the_section_and_no_frame_leaks(project):
    result = run(project, "-rf")
    result.assert_outcomes(passed=6, failed=1, errors=1)
    output = result.outlines
    shown = sections(output)
    assert len(shown) == 2, "\n".join(output)
    headers = {i: found.group(1) for i, line in enumerate(output)
               for found in [re.fullmatch(r"_{3,} (.+?) _{3,}", line)] if found}
    owners = [headers[max(i for i in headers if i < at)] for at in shown]
    assert sorted(owners) == ["ERROR at teardown of test_overflows", "test_fails_and_shows_its_frames"]
    at = shown[owners.index("test_fails_and_shows_its_frames")]
    section = output[at + 1:at + 52]
    assert section[0] == "61 record(s) taken or still stored, 0 dropped; the last 50:"
    assert re.fullmatch(r"#\d+ \+\d+\.\d{6}s thread \d+: b'shown 11'", section[1])
    assert section[50].endswith(": b'still stored'")
    assert not any("shown 10'" in line for line in section)


def test_the_number_of_records_shown_is_an_option(project):
    result = run(project, "--velkor-frames=2", "-k", "shows_its_frames")
    section = result.outlines[sections(result.outlines)[0] + 1:]
    assert section[0] == "61 record(s) taken or still stored, 0 dropped; the last 2:"
    assert section[1].endswith(": b'shown 59'") and section[2].endswith(": b'still stored'")


def test_no_drops_fails_an_overflowing_test_at_teardown_with_the_count(project):
    result = run(project, "-k", "overflows or keeps_up")
    result.assert_outcomes(passed=3, errors=1)
    result.stdout.fnmatch_lines(["*ERROR at teardown of test_overflows*",
                                 "*velkor: 5 frame(s) dropped during the test (no_drops=True)*"])
    assert "ERROR at teardown of test_keeps_up" not in result.stdout.str()


def test_artifacts_are_kept_for_failed_tests_only(project, tmp_path):
    artifacts = tmp_path / "artifacts"
    result = run(project, f"--velkor-artifacts={artifacts}")
    result.assert_outcomes(passed=6, failed=1, errors=1)
    kept = sorted(path.name for path in artifacts.iterdir())
    names = ["test_system.py_test_fails_and_shows_its_frames", "test_system.py_test_overflows"]
    dumps = [name + ".vdump" for name in names] if hasattr(velkor, "dump") else []
    assert kept == sorted([name + ".jsonl" for name in names] + dumps)
    lines = [json.loads(line) for line in (artifacts / (names[0] + ".jsonl")).read_text().splitlines()]
    assert [line["data"] for line in lines] == ["shown %d" % i for i in range(60)] + ["still stored"]
    assert all(set(line) == {"sequence", "time_ns", "thread", "data"} for line in lines)
    if dumps:
        # The dump holds what the store held as the test failed.
        _, records = velkor.read_dump(str(artifacts / dumps[0]))
        assert [record.data for record in records] == [b"still stored"]
