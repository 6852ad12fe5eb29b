# SPDX-License-Identifier: MIT
"""The Python module (python/velkor/) against the built library, or against
an installed wheel (tests/wheel runs it so).

Run by ctest (tests/python/CMakeLists.txt), which sets VELKOR_LIBRARY to the
library, VELKOR_TEST_PROXY to the test proxy and PYTHONPATH to python/. The
tests share one process, so each starts from the state `fresh` gives
(conftest.py).
"""

import array
import ctypes
import functools
import logging
import os
import pathlib
import signal
import subprocess
import sys
import threading
import time

import pytest

import velkor

from conftest import CAPACITY, PROXY_PATH


@pytest.mark.parametrize(
    "kind, code, record, stored",
    [
        (3, 0, b"SRC|TYPE|payload", b"payload"),
        (0, 100, b"ALERT|door open", b"ALERT|door open"),
        (3, 0, b"a||b|c", b"c"),
        (3, 0, b"\0a\0b\0", b"\0a\0b\0"),
        (3, 0, b"S|T|x\0y", b"x\0y"),
        (3, 0, b"", b""),
        (1, 1, b"a|b|c", None),
    ],
)
def test_a_record_reads_back_as_stored(kind, code, record, stored):
    velkor.store(kind, code, record)
    expected = [] if stored is None else [stored]
    assert velkor.get_frames() == expected
    assert velkor.get_frames() == expected, "a get leaves the frames in the store"
    assert velkor.take_frames() == (expected, 0)
    assert velkor.get_frames() == []


def test_take_reports_the_drops_since_the_store_was_emptied():
    for i in range(CAPACITY + 7):
        velkor.store(3, 0, b"frame %d" % i)
    assert velkor.status() == velkor.Status(
        stored=CAPACITY, capacity=CAPACITY, dropped=7, recording=True, overflowed=True,
        forwarding=False, proxy_loaded=False, proxy_ready=False)
    frames, dropped = velkor.take_frames()
    assert (len(frames), frames[0], frames[-1], dropped) == (CAPACITY, b"frame 0", b"frame 9999", 7)
    assert velkor.take_frames() == ([], 0)


@pytest.mark.parametrize("policy, kept", [(velkor.KEEP_FIRST, [b"frame 0", b"frame 1", b"frame 2"]),
                                          (velkor.KEEP_LATEST, [b"frame 7", b"frame 8", b"frame 9"])])
def test_retention_keeps_the_window_of_its_policy(policy, kept):
    try:
        velkor.set_retention(3, policy)  # the store is empty: at once
        assert velkor.status().capacity == 3
        for i in range(10):
            velkor.store(3, 0, b"frame %d" % i)
        assert velkor.take_frames() == (kept, 7)
    finally:
        velkor.set_retention(CAPACITY, velkor.KEEP_FIRST)
    assert velkor.status().capacity == CAPACITY


@pytest.mark.parametrize("capacity, policy", [(0, velkor.KEEP_FIRST), (1048577, velkor.KEEP_FIRST), (7, 5)])
def test_retention_out_of_range_is_refused(capacity, policy):
    with pytest.raises(ValueError):
        velkor.set_retention(capacity, policy)
    assert velkor.status().capacity == CAPACITY


def test_record_longer_than_an_int16_is_refused():
    with pytest.raises(ValueError):
        velkor.store(3, 0, b"x" * (velkor.MAX_RECORD + 1))
    velkor.store(3, 0, b"x" * velkor.MAX_RECORD)
    assert velkor.get_frames() == [b"x" * velkor.MAX_RECORD]


def test_version():
    assert velkor.version() == velkor.__version__ == "3.0.1"


@pytest.mark.parametrize(
    "data, stored",
    [
        (b"S|T|x", b"x"),
        (bytearray(b"S|T|x"), b"x"),
        (memoryview(b"S|T|x"), b"x"),
        (memoryview(bytearray(b"..S|T|x"))[2:], b"x"),
        (memoryview(b"S.|.T.|.x")[::2], b"x"),  # not contiguous
        (array.array("B", b"S|T|x"), b"x"),
        ("S|T|gr\u00fc\u00dfe \u2603", "gr\u00fc\u00dfe \u2603".encode("utf-8")),
        ("", b""),
    ],
    ids=["bytes", "bytearray", "memoryview", "memoryview-slice", "memoryview-strided", "array", "str", "empty-str"],
)
def test_store_takes_text_and_bytes_like_data(data, stored):
    velkor.store(velkor.FRAME_KIND, 0, data)
    assert velkor.get_frames() == [stored]


def test_text_is_measured_in_utf8_bytes():
    velkor.store(velkor.FRAME_KIND, 0, "\u00e9" * (velkor.MAX_RECORD // 2))
    with pytest.raises(ValueError):
        velkor.store(velkor.FRAME_KIND, 0, "\u00e9" * (velkor.MAX_RECORD // 2 + 1))
    with pytest.raises(UnicodeEncodeError):
        velkor.store(velkor.FRAME_KIND, 0, "lone \udc80 surrogate")
    assert velkor.get_frames() == ["\u00e9".encode("utf-8") * (velkor.MAX_RECORD // 2)]


@pytest.mark.parametrize(
    "kind, code, data, error",
    [
        (3, 0, 5, TypeError),  # bytes(5) would be five zero bytes
        (3, 0, None, TypeError),
        (3, 0, [104, 105], TypeError),
        (3.0, 0, b"x", TypeError),
        ("3", 0, b"x", TypeError),
        (2**32 + 3, 0, b"x", OverflowError),  # would wrap to 3
        (2**31, 0, b"x", OverflowError),
        (-(2**31) - 1, 0, b"x", OverflowError),
        (0, 2**32 + 100, b"x", OverflowError),  # would wrap to 100
        (0, -(2**31) - 1, b"x", OverflowError),
    ],
)
def test_store_refuses_what_is_not_a_record(kind, code, data, error):
    with pytest.raises(error):
        velkor.store(kind, code, data)
    assert velkor.get_frames() == []


def test_store_takes_the_whole_32_bit_range():
    velkor.store(-(2**31), 2**31 - 1, b"not a frame")
    velkor.store(velkor.FRAME_KIND, -(2**31), b"a frame")
    velkor.store(2**31 - 1, velkor.FRAME_CODE, b"a frame too")
    assert velkor.get_frames() == [b"a frame", b"a frame too"]


@pytest.mark.parametrize("before", [False, True])
def test_recording_switches_on_and_restores_the_switch(before):
    velkor.enable_storage(before)
    with velkor.recording():
        assert velkor.status().recording
        velkor.store(3, 0, b"inside")
    assert velkor.status().recording == before
    velkor.store(3, 0, b"after")
    assert velkor.get_frames() == [b"inside", b"after"] if before else [b"inside"]


def test_recording_restores_the_switch_when_the_block_raises():
    velkor.enable_storage(False)
    with pytest.raises(KeyError):
        with velkor.recording():
            raise KeyError("from the block")
    assert not velkor.status().recording


@pytest.mark.parametrize(
    "forward, path, reason",
    [
        (True, "/nonexistent/velkor-proxy.so",
         "Cannot load library: /nonexistent/velkor-proxy.so: cannot open shared object file"),
        (True, "", "Cannot load library: empty path"),
        (False, None, "no proxy is bound, and no library path was given"),
    ],
)
def test_failing_initialize_leaves_its_reason_for_this_thread(forward, path, reason):
    assert not velkor.initialize(forward, path)
    assert velkor.last_error().startswith(reason)
    seen_elsewhere = []
    thread = threading.Thread(target=lambda: seen_elsewhere.append(velkor.last_error()))
    thread.start()
    thread.join()
    assert seen_elsewhere == [""], "the reason belongs to the thread that failed"
    velkor.clear_frames()
    assert velkor.last_error() == "", "a call that succeeds empties the reason"


@pytest.mark.parametrize(
    "path",
    [PROXY_PATH + "\0.other", (PROXY_PATH + "\0").encode(), pathlib.Path(PROXY_PATH + "\0")],
    ids=["str", "bytes", "path"],
)
def test_a_path_with_a_nul_is_refused_not_cut(path):
    with pytest.raises(ValueError, match="null byte"):
        velkor.initialize(True, path)
    assert not velkor.status().proxy_loaded, "the path was cut at the NUL and bound"


@pytest.mark.parametrize(
    "call",
    [lambda flag: velkor.enable_storage(flag), lambda flag: velkor.initialize(flag),
     lambda flag: velkor.initialize(flag, MISSING_PROXY)],
    ids=["enable_storage", "initialize", "initialize-with-path"],
)
@pytest.mark.parametrize("flag", ["off", b"", None, 0.0, 2])
def test_a_switch_is_a_bool_not_anything_with_a_truth_value(call, flag):
    before = velkor.status()
    with pytest.raises((TypeError, ValueError)):
        call(flag)
    assert velkor.status() == before


@pytest.mark.parametrize(
    "library, names",
    [
        ("/nonexistent/libvelkor.so.3", ["/nonexistent/libvelkor.so.3", "cannot open shared object file"]),
        (PROXY_PATH, [PROXY_PATH, "lacks velkor_store"]),
    ],
    ids=["missing", "not-velkor"],
)
def test_import_says_which_library_failed_and_how_to_select_one(library, names):
    environment = dict(os.environ, VELKOR_LIBRARY=library)
    result = subprocess.run([sys.executable, "-c", "import velkor"], env=environment,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode != 0
    last_line = result.stderr.strip().splitlines()[-1]
    assert last_line.startswith("ImportError: ")
    for name in names + ["VELKOR_LIBRARY"]:
        assert name in last_line


MISSING_PROXY = "/nonexistent/velkor_no_such_proxy.so"
LOADING_LINE = ("Ostrelo proxy loading failure: Cannot load library: " + MISSING_PROXY
                + ": cannot open shared object file: No such file or directory")


def test_diagnostic_lines_go_to_the_velkor_logger_on_the_calling_thread(caplog):
    caplog.set_level(logging.WARNING, logger="velkor")
    results = []
    thread = threading.Thread(target=lambda: results.append(velkor.initialize(True, MISSING_PROXY)))
    thread.start()
    thread.join()
    assert results == [False]
    records = [record for record in caplog.records if record.name == "velkor"]
    assert [(record.levelno, record.getMessage()) for record in records] == [(logging.WARNING, LOADING_LINE)]
    assert records[0].thread == thread.ident


def test_diagnostic_lines_reach_stderr_when_logging_is_not_configured():
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONWARNINGS"}
    # Python's sys.stderr is pointed at stdout: a line seen there came
    # through Python's logging (its last-resort handler), not file descriptor 2.
    code = f"import sys, velkor; sys.stderr = sys.stdout; print(velkor.initialize(True, {MISSING_PROXY!r}))"
    result = subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == LOADING_LINE + "\nFalse\n"
    assert result.stderr == ""


def test_every_frame_is_taken_once_or_counted_as_dropped():
    producers, per_producer = 4, 6000  # more than the store holds
    done = threading.Event()

    def produce(producer):
        for i in range(per_producer):
            velkor.store(3, 0, b"SRC|T|%d:%d" % (producer, i))

    threads = [threading.Thread(target=produce, args=(p,)) for p in range(producers)]
    received, dropped = [], 0

    def take():
        nonlocal dropped
        frames, lost = velkor.take_frames()
        received.extend(frames)
        dropped += lost

    def client_loop():
        while not done.is_set():
            take()

    client = threading.Thread(target=client_loop)
    client.start()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    done.set()
    client.join()
    take()

    assert len(received) == len(set(received)), "a frame was received twice"
    assert len(received) + dropped == producers * per_producer
    last = {}
    for frame in received:
        producer, index = map(int, frame.split(b":"))
        assert 0 <= producer < producers and 0 <= index < per_producer
        assert index > last.get(producer, -1), "frames of one producer out of order"
        last[producer] = index


def test_frames_are_forwarded_from_the_proxy(proxy):
    state = velkor.status()
    assert (state.proxy_loaded, state.proxy_ready, state.forwarding) == (True, True, True)
    velkor.store(3, 0, b"local")
    assert velkor.get_frames() == [b"p1", b"p3"]
    clears = proxy.test_proxy_count(b"clearFrames")
    assert velkor.take_frames() == ([b"p1", b"p3"], 0)
    assert proxy.test_proxy_count(b"clearFrames") == clears + 1
    assert proxy.test_proxy_count(b"liveLists") == 0

    assert velkor.initialize(False), "the proxy stays bound with forwarding off"
    assert not velkor.status().forwarding
    velkor.store(3, 0, b"local")
    assert velkor.get_frames() == [b"local"], "forwarding off: the local frames again"


@pytest.mark.parametrize(
    "entry_point, call",
    [
        (b"enableStorage", lambda: velkor.enable_storage(True)),
        (b"clearFrames", velkor.clear_frames),
        (b"getFrames", velkor.get_frames),
        (b"getFrames", velkor.take_frames),
        (b"clearFrames", velkor.take_frames),
    ],
)
def test_proxy_failure_raises_and_the_call_works_again(proxy, entry_point, call):
    proxy.test_proxy_throw_from(entry_point)
    with pytest.raises(velkor.VelkorError) as failure:
        call()
    reason = "test proxy: %s failed" % entry_point.decode()
    assert (failure.value.reason, velkor.last_error()) == (reason, reason)
    assert reason in str(failure.value)
    proxy.test_proxy_throw_from(None)
    call()
    assert velkor.last_error() == ""


def test_failed_take_leaves_the_drop_count_and_the_proxy_uncleared(proxy):
    for i in range(CAPACITY + 3):
        velkor.store(3, 0, b"frame %d" % i)
    clears = proxy.test_proxy_count(b"clearFrames")
    proxy.test_proxy_throw_from(b"getFrames")
    with pytest.raises(velkor.VelkorError):
        velkor.take_frames()
    proxy.test_proxy_throw_from(None)
    state = velkor.status()
    assert (state.dropped, state.overflowed) == (3, True)
    assert proxy.test_proxy_count(b"clearFrames") == clears
    assert velkor.take_frames() == ([b"p1", b"p3"], 3)


# ---- Waiting for frames ----------------------------------------------------

LONG = 30.0  # a wait that must end early ends well before this


def store_later(*records, delay=0.1):
    """Stores the records on another thread after `delay` seconds."""
    def run():
        time.sleep(delay)
        for record in records:
            velkor.store(3, 0, record)
    thread = threading.Thread(target=run)
    thread.start()
    return thread


@pytest.mark.parametrize(
    "setup, minimum, timeout, expected, ends_early",
    [
        (lambda: velkor.store(3, 0, b"one"), 1, LONG, True, True),
        (lambda: None, 0, LONG, True, True),
        (lambda: None, 1, 0.2, False, False),
        (lambda: velkor.enable_storage(False), 1, 0.2, False, False),
        (lambda: velkor.initialize(True, PROXY_PATH), 1, None, False, True),
    ],
    ids=["already-satisfied", "minimum-0", "timeout", "recording-off-waits", "forwarding-on"],
)
def test_wait_frames_returns(setup, minimum, timeout, expected, ends_early):
    setup()
    started = time.monotonic()
    assert velkor.wait_frames(minimum, timeout) is expected
    took = time.monotonic() - started
    if ends_early:
        assert took < LONG / 2
    else:
        assert took >= timeout


def test_wait_without_timeout_returns_when_the_frames_come():
    producer = store_later(b"a", b"b", b"c")
    assert velkor.wait_frames(3)
    producer.join()
    assert velkor.take_frames() == ([b"a", b"b", b"c"], 0)


def test_wait_ends_with_false_when_recording_is_switched_off():
    switch = threading.Timer(0.1, velkor.enable_storage, args=(False,))
    switch.start()
    started = time.monotonic()
    assert velkor.wait_frames(1) is False
    assert time.monotonic() - started < LONG / 2
    switch.join()


def test_a_switch_off_late_in_a_slice_ends_the_wait():
    """One recording() block ends and the next begins while a slice runs."""
    def off_and_on():
        velkor.enable_storage(False)
        velkor.enable_storage(True)
    switch = threading.Timer(0.08, off_and_on)
    switch.start()
    started = time.monotonic()
    assert velkor.wait_frames(1, 5.0) is False
    assert velkor.last_error() == "recording switched off"
    assert time.monotonic() - started < 2.5, "the switch-off was taken for a timeout"
    switch.join()


def test_a_consumer_started_before_recording_blocks_instead_of_spinning():
    velkor.enable_storage(False)
    producer = threading.Timer(0.6, lambda: (velkor.enable_storage(True), velkor.store(3, 0, b"first")))
    producer.start()
    calls, taken = 0, []
    while not taken:
        calls += 1
        taken, _ = velkor.take_frames(timeout=0.25)
    producer.join()
    assert taken == [b"first"]
    assert calls <= 5, f"{calls} takes in about 0.6 s"


@pytest.fixture
def sigint_handler():
    """Sets the SIGINT handler a test relies on, whatever the runner inherited
    (a shell's background job, nohup and many CI services start with SIGINT
    ignored, and Python then installs no KeyboardInterrupt handler), and
    restores the one it found."""
    previous = signal.getsignal(signal.SIGINT)
    yield lambda handler: signal.signal(signal.SIGINT, handler)
    signal.signal(signal.SIGINT, previous)


def ctrl_c_as_the_take_finishes(monkeypatch):
    copy = velkor._copy_and_free

    def copy_then_ctrl_c(frames, call):
        copied = copy(frames, call)
        os.kill(os.getpid(), signal.SIGINT)
        return copied

    monkeypatch.setattr(velkor, "_copy_and_free", copy_then_ctrl_c)


def test_ctrl_c_during_a_take_hands_over_the_taken_frames(monkeypatch, sigint_handler):
    sigint_handler(signal.default_int_handler)
    for record in (b"a", b"b"):
        velkor.store(3, 0, record)
    ctrl_c_as_the_take_finishes(monkeypatch)
    with pytest.raises(KeyboardInterrupt) as interrupt:
        velkor.take_frames()
    assert interrupt.value.frames == [b"a", b"b"]
    assert interrupt.value.dropped == 0
    assert velkor.status().stored == 0
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_an_ignored_sigint_stays_ignored_during_a_take(monkeypatch, sigint_handler):
    sigint_handler(signal.SIG_IGN)
    for record in (b"a", b"b"):
        velkor.store(3, 0, record)
    ctrl_c_as_the_take_finishes(monkeypatch)
    assert velkor.take_frames() == ([b"a", b"b"], 0)
    assert signal.getsignal(signal.SIGINT) is signal.SIG_IGN
    assert velkor.status().stored == 0


class Alarm(Exception):
    pass


# Signals above SIGALRM, highest first; each one's handler raises the next.
CHAIN = [signal.SIGWINCH, signal.SIGPROF, signal.SIGVTALRM, signal.SIGXFSZ, signal.SIGXCPU, signal.SIGURG]


@pytest.fixture
def alarm_after_the_copy(monkeypatch):
    """Arms a SIGALRM handler that raises Alarm at the n-th point, after a
    take's frames are copied, where Python runs signal handlers: the copy
    raises the first of n - 1 signals whose handlers (C functions, which
    run no Python code) each raise the next, lower signal, which Python
    runs at its next such point, and the last raises SIGALRM."""
    raise_signal = ctypes.CDLL(None)["raise"]
    raise_signal.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.py_object]  # (signal, signum, frame)
    previous = {number: signal.getsignal(number) for number in CHAIN + [signal.SIGALRM]}

    def on_alarm(signum, frame):
        raise Alarm()

    signal.signal(signal.SIGALRM, on_alarm)
    copy = velkor._copy_and_free
    points = [1]

    def copy_then_raise(frames, call):
        copied = copy(frames, call)
        chain = CHAIN[:points[0] - 1] + [signal.SIGALRM]
        for number, following in zip(chain, chain[1:]):
            signal.signal(number, functools.partial(raise_signal, following))
        raise_signal(chain[0], 0, None)
        return copied

    monkeypatch.setattr(velkor, "_copy_and_free", copy_then_raise)
    yield points
    for number, handler in previous.items():
        signal.signal(number, handler)


def test_another_signals_handler_raising_during_a_take_leaves_sigint_as_it_was(alarm_after_the_copy,
                                                                               sigint_handler):
    sigint_handler(signal.default_int_handler)
    sigint = signal.getsignal(signal.SIGINT)
    for point in range(1, len(CHAIN) + 2):
        alarm_after_the_copy[0] = point
        velkor.store(3, 0, b"frame")
        raised = False
        try:
            velkor.take_frames()
            for _ in range(len(CHAIN) + 2):  # where an alarm that comes after the take is raised
                pass
        except Alarm:
            raised = True
        assert raised
        assert signal.getsignal(signal.SIGINT) is sigint, f"SIGINT left held by an alarm at point {point}"
    with pytest.raises(KeyboardInterrupt):
        os.kill(os.getpid(), signal.SIGINT)


def test_ctrl_c_held_during_a_failed_take_is_raised_with_the_failure_chained(proxy, monkeypatch, sigint_handler):
    sigint_handler(signal.default_int_handler)
    proxy.test_proxy_throw_from(b"getFrames")
    copy = velkor._copy_and_free

    def ctrl_c_then_copy(frames, call):
        os.kill(os.getpid(), signal.SIGINT)  # held: the take is under way
        return copy(frames, call)

    monkeypatch.setattr(velkor, "_copy_and_free", ctrl_c_then_copy)
    with pytest.raises(KeyboardInterrupt) as interrupt:
        velkor.take_frames()
    failure = interrupt.value.__cause__
    assert isinstance(failure, velkor.VelkorError)
    assert failure.reason == "test proxy: getFrames failed"
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_each_wait_call_starts_afresh():
    """A switch-off and on between two calls ends neither; only the slices
    of one call continue each other."""
    assert velkor.wait_frames(1, 0.01) is False
    assert velkor.last_error() == "timed out"
    switch = threading.Thread(target=lambda: (velkor.enable_storage(False), velkor.enable_storage(True)))
    switch.start()
    switch.join()
    assert velkor.wait_frames(1, 0.05) is False
    assert velkor.last_error() == "timed out", "the switch-off before this call ended it"


def test_take_frames_waits_up_to_its_timeout():
    producer = store_later(b"late")
    assert velkor.take_frames(timeout=LONG) == ([b"late"], 0)
    producer.join()
    started = time.monotonic()
    assert velkor.take_frames(timeout=0.2) == ([], 0)
    assert time.monotonic() - started >= 0.2


def test_wait_rejects_what_the_library_cannot_take():
    with pytest.raises(OverflowError):
        velkor.wait_frames(-1)
    with pytest.raises(TypeError):
        velkor.wait_frames(1.5)
    with pytest.raises(ValueError):
        velkor.wait_frames(1, -0.5)
    with pytest.raises(ValueError):
        velkor.take_frames(timeout=-0.5)


class Interrupted(Exception):
    pass


def test_a_wait_without_timeout_lets_signal_handlers_run():
    """Ctrl-C reaches a waiting program: the handler runs between slices."""
    def interrupt(signum, frame):
        raise Interrupted()

    # Should the wait not give way, a switch-off ends it after a while.
    give_up = threading.Timer(20.0, velkor.enable_storage, args=(False,))
    previous = signal.signal(signal.SIGALRM, interrupt)
    give_up.start()
    try:
        started = time.monotonic()
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        with pytest.raises(Interrupted):
            velkor.wait_frames(10)
        assert time.monotonic() - started < 10, "the handler ran only once the wait had ended"
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        give_up.cancel()
        give_up.join()
