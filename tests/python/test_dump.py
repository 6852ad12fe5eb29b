# SPDX-License-Identifier: MIT
"""Dumps from Python: velkor.read_dump() and the velkor-dump reader on files
written by the format's own encoder (dump_encoder.py), cut at every byte and
damaged; velkor.dump() and velkor.install_crash_dump() against the library.

VELKOR_DUMP_TOOL names the built velkor-dump (tests/python/CMakeLists.txt);
without it the reader's tests are skipped."""

import json
import os
import signal
import subprocess
import sys

import pytest

import dump_encoder as enc
import velkor

TOOL = os.environ.get("VELKOR_DUMP_TOOL")
needs_tool = pytest.mark.skipif(not TOOL, reason="VELKOR_DUMP_TOOL is not set")

WHOLE = enc.dump(enc.SAMPLE, dropped=3, overflowed=True, policy=1, left_out=2)
RECORDS = [velkor.Record(f.data, f.sequence, f.time_ns, f.thread) for f in enc.SAMPLE]


@pytest.fixture
def write(tmp_path):
    """Writes bytes to a file of the test's folder and returns its path."""
    count = [0]

    def written(data):
        count[0] += 1
        path = tmp_path / f"dump{count[0]}.vdump"
        path.write_bytes(data)
        return str(path)

    return written


def test_read_dump_gives_the_header_with_its_counts_and_the_records_in_order(write):
    header, records = velkor.read_dump(write(WHOLE))
    assert list(records) == RECORDS
    assert (header.version, header.process, header.cause, header.cause_code) == (1, 4711, "call", 0)
    assert (header.monotonic_origin_ns, header.realtime_origin_ns) == (5_000_000_000, 1_798_873_110_123_456_789)
    assert header.complete and header.problem is None
    assert (header.stored, header.capacity, header.dropped, header.frames, header.left_out) == (5, 10000, 3, 3, 2)
    assert (header.overflowed, header.recording, header.policy) == (True, True, "keep-latest")
    assert header.wall_time_ns(RECORDS[0]) == 1_798_873_110_123_456_789 + 100
    with pytest.raises(AttributeError):
        RECORDS[0].data = b"changed"  # records are immutable


def test_a_file_cut_at_any_byte_reads_as_a_prefix_with_a_note(write):
    ends = []
    offset = 64
    for frame in enc.SAMPLE:
        offset += len(enc.frame_entry(frame))
        ends.append(offset)
    for size in range(len(WHOLE)):
        path = write(WHOLE[:size])
        if size < 64:
            with pytest.raises(velkor.DumpError, match="cut"):
                velkor.read_dump(path)
            continue
        header, records = velkor.read_dump(path)
        assert not header.complete and header.problem.startswith("cut"), size
        assert header.stored is None
        assert list(records) == RECORDS[:sum(1 for end in ends if end <= size)], size


@pytest.mark.parametrize("data, problem", [
    (b"GIF89a" + bytes(100), "not a velkor dump"),
    (enc.header(version=2), "version 2 is later than this reader knows (1)"),
    (WHOLE[:16] + bytes([WHOLE[16] ^ 1]) + WHOLE[17:], "damaged header: its checksum does not match"),
])
def test_a_file_that_is_not_a_readable_dump_raises(write, data, problem):
    with pytest.raises(velkor.DumpError, match=problem.replace("(", r"\(").replace(")", r"\)")):
        velkor.read_dump(write(data))


@pytest.mark.parametrize("data, frames, problem", [
    (WHOLE[:80] + bytes([WHOLE[80] ^ 1]) + WHOLE[81:], 0, "damaged entry 1 at byte 64: its checksum does not match"),
    (enc.header() + enc.frame_entry(enc.SAMPLE[0]) + enc.entry(9, b""), 1, "damaged entry 2 at byte 114: unknown entry"),
    (WHOLE + b"x", 3, "damaged: 1 bytes after the closing entry"),
    (enc.header() + enc.frame_entry(enc.SAMPLE[0]) + enc.end_entry(2), 1, "damaged: the closing entry counts 2"),
])
def test_damage_after_the_header_keeps_the_frames_before_it(write, data, frames, problem):
    header, records = velkor.read_dump(write(data))
    assert not header.complete and header.problem.startswith(problem), header.problem
    assert list(records) == RECORDS[:frames]


def run_tool(*arguments):
    return subprocess.run([TOOL, *arguments], capture_output=True, timeout=60)


@needs_tool
def test_the_reader_prints_the_header_then_one_line_per_frame(write):
    result = run_tool(write(WHOLE))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.decode().splitlines()
    assert lines[1] == "  version 1, process 4711, written by velkor_dump()"
    assert lines[2] == "  clock origin: monotonic 5000000000 ns = 2027-01-02T06:58:30.123456789Z"
    assert lines[3] == "  status: 5 stored, capacity 10000, 3 dropped, overflowed, recording on, keep-latest"
    assert lines[4] == "  frames: 3 written, 2 left out"
    assert lines[5:] == [
        '#1 2027-01-02T06:58:30.123456889Z thread 101 "SRC|TYPE|first"',
        '#2 2027-01-02T06:58:30.123457789Z thread 102 "two\\x00bytes\\n\\"quoted\\" \\\\ \\xFF\\xFE"',
        '#4 2027-01-02T06:58:30.123458789Z thread 101 ""',
    ]


@needs_tool
def test_the_reader_gives_json_lines_whose_data_gives_the_bytes_back(write):
    result = run_tool("--json", write(WHOLE))
    assert result.returncode == 0, result.stderr
    header, *frames = [json.loads(line) for line in result.stdout.decode().splitlines()]
    assert header["type"] == "header" and header["ending"] == "complete" and header["process"] == 4711
    assert (header["stored"], header["dropped"], header["left_out"], header["policy"]) == (5, 3, 2, "keep-latest")
    assert [(f["sequence"], f["time_ns"], f["thread"], f["data"].encode("latin-1")) for f in frames] == [
        (r.sequence, r.time_ns, r.thread, r.data) for r in RECORDS]


@needs_tool
def test_the_reader_gives_a_chrome_trace_with_one_track_per_thread(write):
    result = run_tool("--chrome-trace", write(WHOLE))
    assert result.returncode == 0, result.stderr
    events = json.loads(result.stdout)["traceEvents"]
    instants = [e for e in events if e["ph"] == "i"]
    assert [(e["tid"], e["args"]["sequence"], e["args"]["bytes"].encode("latin-1")) for e in instants] == [
        (r.thread, r.sequence, r.data) for r in RECORDS]
    assert all(e["pid"] == 4711 and e["s"] == "t" for e in instants)
    assert instants[0]["ts"] == 5_000_000.1  # microseconds
    named = {e["tid"]: e["args"]["name"] for e in events if e["ph"] == "M" and e["name"] == "thread_name"}
    assert named == {101: "thread 101", 102: "thread 102"}


@needs_tool
@pytest.mark.parametrize("data, message", [
    (WHOLE[:150], "cut after 1 frames, inside entry 2 at byte 114"),
    (enc.header(version=3), "version 3 is later than this reader knows (1)"),
    (b"\x00" * 200, "not a velkor dump"),
    (WHOLE[:70] + bytes([WHOLE[70] ^ 4]) + WHOLE[71:], "damaged entry 1 at byte 64: a frame entry of"),
])
def test_the_reader_says_what_is_wrong_and_exits_nonzero(write, data, message):
    path = write(data)
    for option in ([], ["--json"], ["--chrome-trace"]):
        result = run_tool(*option, path)
        assert result.returncode == 1
        assert result.stderr.decode().startswith(f"velkor-dump: {path}: {message}"), result.stderr
    missing = run_tool(path + ".missing")
    assert missing.returncode == 1 and b"cannot open" in missing.stderr
    assert run_tool("--bogus", path).returncode == 2
    assert run_tool().returncode == 2


@pytest.fixture
def empty_store():
    """Local recording on and an empty store, as test_velkor.py's tests start."""
    velkor.uninitialize()
    velkor.initialize(False)
    velkor.clear_frames()
    velkor.enable_storage(True)
    yield


def test_dump_writes_the_stored_frames_to_a_file_object_or_a_descriptor(tmp_path, empty_store):
    for i in range(5):
        velkor.store(velkor.FRAME_KIND, 0, b"frame %d" % i)
    stored = velkor.get_frames()
    with open(tmp_path / "a.vdump", "wb") as file:
        file.write(b"")  # a buffered object is flushed first
        assert velkor.dump(file) == 5
    fd = os.open(tmp_path / "b.vdump", os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        assert velkor.dump(fd) == 5
    finally:
        os.close(fd)
    for name in ("a.vdump", "b.vdump"):
        header, records = velkor.read_dump(tmp_path / name)
        records = list(records)
        assert header.complete and header.process == os.getpid() and header.stored == 5
        assert [r.data for r in records] == stored
        assert all(r.thread == threading_id() for r in records)
    with pytest.raises(OSError) as failure:
        velkor.dump(os.open(os.devnull, os.O_RDONLY))
    assert failure.value.errno == 9  # EBADF: not open for writing


def threading_id():
    return __import__("threading").get_native_id()


def test_install_crash_dump_refuses_a_path_it_cannot_write_with_the_reason():
    with pytest.raises(velkor.VelkorError, match="cannot write into the folder of /nonexistent-folder/c."):
        velkor.install_crash_dump("/nonexistent-folder/c.%p")


def test_a_python_process_that_aborts_leaves_a_dump_and_dies_of_sigabrt(tmp_path):
    program = (
        "import os, velkor\n"
        "velkor.enable_storage(True)\n"
        "for i in range(3): velkor.store(velkor.FRAME_KIND, 0, b'before the crash %d' % i)\n"
        f"velkor.install_crash_dump({str(tmp_path / 'crash.%p.vdump')!r})\n"
        "os.abort()\n")
    child = subprocess.run([sys.executable, "-c", program], capture_output=True, timeout=60)
    assert child.returncode == -signal.SIGABRT, child.stderr
    (path,) = tmp_path.glob("crash.*.vdump")
    header, records = velkor.read_dump(path)
    assert header.complete and header.cause == "signal" and header.cause_code == signal.SIGABRT
    assert [r.data for r in records] == [b"before the crash %d" % i for i in range(3)]


@pytest.mark.parametrize("faulthandler_first", [True, False])
def test_faulthandler_still_runs_with_the_crash_dump(tmp_path, faulthandler_first):
    install = f"velkor.install_crash_dump({str(tmp_path / 'crash.%p.vdump')!r})\n"
    program = (
        "import faulthandler, os, velkor\n"
        "velkor.enable_storage(True)\n"
        "velkor.store(velkor.FRAME_KIND, 0, b'last words')\n"
        + ("faulthandler.enable()\n" + install if faulthandler_first else install + "faulthandler.enable()\n")
        + "os.abort()\n")
    child = subprocess.run([sys.executable, "-c", program], capture_output=True, timeout=60)
    assert child.returncode == -signal.SIGABRT, child.stderr
    assert b"Fatal Python error: Aborted" in child.stderr
    (path,) = tmp_path.glob("crash.*.vdump")
    header, records = velkor.read_dump(path)
    assert header.complete and [r.data for r in records] == [b"last words"]
