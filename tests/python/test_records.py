# SPDX-License-Identifier: MIT
"""Records (take_records), following the store (records(), arecords()), and
signals during their waits and takes."""

import asyncio
import ctypes
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import velkor
import velkor._records
import velkor._signals
from conftest import CAPACITY, PROXY_PATH


LONG = 30.0  # a wait that must end early ends well before this


def native_ids_of(threads):
    return {thread.native_id for thread in threads}


def test_a_record_carries_its_bytes_sequence_time_and_thread():
    before = time.monotonic_ns()
    velkor.store(3, 0, b"S|T|first")
    velkor.store(3, 0, "S|T|zweite \u00e4")
    after = time.monotonic_ns()
    records, dropped = velkor.take_records()
    assert dropped == 0
    assert [record.data for record in records] == [b"first", "zweite \u00e4".encode()]
    assert records[1].sequence == records[0].sequence + 1
    assert all(before <= record.time_ns <= after for record in records)
    assert records[0].time_ns <= records[1].time_ns
    assert {record.thread for record in records} == {threading.get_native_id()}
    assert velkor.take_records() == ([], 0)


def test_a_record_is_immutable_and_typed():
    velkor.store(3, 0, b"x")
    (record,), _ = velkor.take_records()
    assert isinstance(record, velkor.Record)
    assert (type(record.data), type(record.sequence), type(record.time_ns), type(record.thread)) == (bytes, int, int, int)
    with pytest.raises(AttributeError):
        record.data = b"y"
    data, sequence, time_ns, thread = record
    assert velkor.Record(data, sequence, time_ns, thread) == record
    with pytest.raises(AttributeError):
        velkor.Dropped(3).count = 4


def test_take_records_reports_drops_and_the_sequence_gap_shows_them():
    for i in range(CAPACITY + 7):
        velkor.store(3, 0, b"%d" % i)
    records, dropped = velkor.take_records()
    assert (len(records), dropped) == (CAPACITY, 7)
    assert [r.sequence - records[0].sequence for r in records] == list(range(CAPACITY))
    velkor.store(3, 0, b"after")
    (after,), dropped = velkor.take_records()
    assert dropped == 0
    assert after.sequence - records[-1].sequence - 1 == 7, "the gap is the frames dropped between them"


def test_a_proxys_frames_come_as_records_without_metadata(proxy):
    velkor.store(3, 0, b"local")
    assert velkor.take_records() == ([velkor.Record(b"p1", 0, 0, 0), velkor.Record(b"p3", 0, 0, 0)], 0)


def test_take_records_waits_up_to_its_timeout():
    producer = threading.Timer(0.1, velkor.store, args=(3, 0, b"late"))
    producer.start()
    records, _ = velkor.take_records(timeout=LONG)
    producer.join()
    assert [record.data for record in records] == [b"late"]
    started = time.monotonic()
    assert velkor.take_records(timeout=0.2) == ([], 0)
    assert time.monotonic() - started >= 0.2


# ---- Following the store: records() and arecords() --------------------------

def follow_sync(timeout=None, minimum=1, each=None):
    items = []
    for item in velkor.records(timeout=timeout, minimum=minimum):
        items.append(item)
        if each:
            each(item)
    return items


def follow_async(timeout=None, minimum=1, each=None):
    async def run():
        items = []
        async for item in velkor.arecords(timeout=timeout, minimum=minimum):
            items.append(item)
            if each:
                each(item)
        return items
    return asyncio.run(run())


FOLLOWERS = pytest.mark.parametrize("follow", [follow_sync, follow_async], ids=["records", "arecords"])


def velkor_threads():
    return [thread.name for thread in threading.enumerate() if thread.name.startswith("velkor")]


@FOLLOWERS
def test_records_from_producer_threads_come_in_order(follow):
    producers, per_producer = 4, 250
    start = threading.Barrier(producers)

    def produce(producer):
        start.wait()
        for i in range(per_producer):
            velkor.store(3, 0, b"%d:%d" % (producer, i))
            if i % 50 == 0:
                time.sleep(0.001)  # so that the follower takes more than once

    threads = [threading.Thread(target=produce, args=(p,)) for p in range(producers)]
    for thread in threads:
        thread.start()
    stop = threading.Thread(target=lambda: ([t.join() for t in threads], velkor.enable_storage(False)))
    stop.start()
    items = follow()
    stop.join()

    assert all(isinstance(item, velkor.Record) for item in items), "no drop"
    assert len(items) == producers * per_producer
    sequences = [record.sequence for record in items]
    assert sequences == sorted(sequences) and len(set(sequences)) == len(sequences)
    last = {}
    for record in items:
        producer, index = map(int, record.data.split(b":"))
        assert index == last.get(producer, -1) + 1, "a producer's frames out of order, or one missing"
        last[producer] = index
    assert {record.thread for record in items} == native_ids_of(threads)
    assert velkor_threads() == []


def store_then(*actions, delay=0.1):
    """Runs each action on another thread, `delay` seconds apart."""
    def run():
        for action in actions:
            time.sleep(delay)
            action()
    thread = threading.Thread(target=run)
    thread.start()
    return thread


def stores(*records):
    return lambda: [velkor.store(3, 0, record) for record in records]


def switch(on):
    return lambda: velkor.enable_storage(on)


def forward():
    assert velkor.initialize(True, PROXY_PATH)


# Each row: what happens meanwhile, the arguments, the data yielded (drop
# markers as ints), and the least time the stream must last.
ENDINGS = [
    pytest.param(lambda: None, [], dict(timeout=0.3), [], 0.3, id="timeout-with-nothing-new"),
    pytest.param(lambda: velkor.store(3, 0, b"there"), [stores(b"late")], dict(timeout=0.5),
                 [b"there", b"late"], 0.6, id="timeout-restarts-with-each-record"),
    pytest.param(lambda: None, [stores(b"a", b"b"), switch(False)], dict(),
                 [b"a", b"b"], 0.2, id="recording-switched-off-yields-the-rest"),
    pytest.param(lambda: velkor.store(3, 0, b"a"), [stores(b"b"), switch(False)], dict(minimum=5),
                 [b"a", b"b"], 0.2, id="switched-off-below-the-minimum-yields-the-rest"),
    pytest.param(lambda: None, [forward], dict(), [], 0.1, id="forwarding-switched-on"),
    pytest.param(lambda: velkor.enable_storage(False), [switch(True), stores(b"a"), switch(False)], dict(),
                 [b"a"], 0.3, id="recording-off-at-the-start-waits"),
    pytest.param(lambda: velkor.store(3, 0, b"a"), [stores(b"b")], dict(minimum=5, timeout=0.4),
                 [b"a", b"b"], 0.4, id="timeout-below-the-minimum-yields-and-waits-again"),
    pytest.param(lambda: [velkor.store(3, 0, b"%d" % i) for i in range(CAPACITY + 3)], [switch(False)], dict(),
                 [b"0", b"9999", 3], 0.1, id="drops-marked-after-the-records-kept"),
]


@FOLLOWERS
@pytest.mark.parametrize("before, meanwhile, arguments, expected, lasts", ENDINGS)
def test_ending_rules(follow, before, meanwhile, arguments, expected, lasts):
    before()
    started = time.monotonic()  # before the actions' first delay begins
    actions = store_then(*meanwhile)
    items = follow(**arguments)
    took = time.monotonic() - started
    actions.join()
    shown = [item.count if isinstance(item, velkor.Dropped) else item.data for item in items]
    if len(shown) > 3:
        shown = [shown[0], shown[-2], shown[-1]]
    assert shown == expected
    assert lasts <= took < LONG / 2
    assert velkor_threads() == []


@FOLLOWERS
def test_a_switch_off_while_the_loop_body_runs_ends_the_stream(follow):
    """No wait watches the switch while the consumer works on a record."""
    velkor.store(3, 0, b"one")
    items = follow(each=lambda item: velkor.enable_storage(False))
    assert [item.data for item in items] == [b"one"]


@FOLLOWERS
def test_a_switch_off_right_after_the_stream_looks_at_the_switch_ends_it(follow, monkeypatch):
    """Another thread switches recording off between the stream's look at
    the switch (with nothing left to take) and its wait: the wait sees it,
    and the stream ends."""
    look = velkor._records.Stream.switched_off

    def look_then_switch_off(stream):
        answer = look(stream)
        if not answer and velkor.status().stored == 0:
            off = threading.Thread(target=velkor.enable_storage, args=(False,))
            off.start()
            off.join()
        return answer

    monkeypatch.setattr(velkor._records.Stream, "switched_off", look_then_switch_off)
    velkor.store(3, 0, b"one")
    items = []
    follower = threading.Thread(target=lambda: items.extend(follow()), daemon=True)
    follower.start()
    follower.join(LONG)
    if follower.is_alive():
        velkor.enable_storage(False)  # let the hanging follower go
        follower.join(LONG)
        pytest.fail("the stream missed the switch-off and went on waiting")
    assert [item.data for item in items] == [b"one"]


@FOLLOWERS
def test_a_drop_marker_comes_where_the_frames_were_lost(follow):
    velkor.store(3, 0, b"first")

    def react(item):
        if isinstance(item, velkor.Dropped):
            velkor.store(3, 0, b"after the drops")
        elif item.data == b"first":
            for i in range(CAPACITY + 2):
                velkor.store(3, 0, b"%d" % i)
        elif item.data == b"after the drops":
            velkor.enable_storage(False)

    items = follow(each=react)
    shown = [item.count if isinstance(item, velkor.Dropped) else item.data for item in items]
    assert shown[:2] == [b"first", b"0"]
    assert shown[-3:] == [b"9999", 2, b"after the drops"]
    assert len(items) == 1 + CAPACITY + 1 + 1


KEEP_FIRST, KEEP_LATEST = 0, 1  # VELKOR_KEEP_FIRST, VELKOR_KEEP_LATEST


@pytest.fixture
def keep_latest_10():
    """A store that keeps the latest 10 frames (it is empty: at once)."""
    velkor._lib.velkor_set_retention.argtypes = [ctypes.c_uint32, ctypes.c_int]
    assert velkor._lib.velkor_set_retention(10, KEEP_LATEST) == 0
    yield
    velkor.clear_frames()
    assert velkor._lib.velkor_set_retention(CAPACITY, KEEP_FIRST) == 0


@FOLLOWERS
def test_a_drop_marker_comes_before_the_records_that_pushed_the_frames_out(follow, keep_latest_10):
    velkor.store(3, 0, b"first")

    def react(item):
        if isinstance(item, velkor.Record) and item.data == b"first":
            for i in range(15):
                velkor.store(3, 0, b"%d" % i)
        elif isinstance(item, velkor.Record) and item.data == b"14":
            velkor.enable_storage(False)

    items = follow(each=react)
    shown = [item.count if isinstance(item, velkor.Dropped) else item.data for item in items]
    assert shown == [b"first", 5] + [b"%d" % i for i in range(5, 15)]


def test_stream_arguments_are_checked_at_the_call():
    for call in (velkor.records, velkor.arecords):
        with pytest.raises(OverflowError):
            call(minimum=-1)
        with pytest.raises(ValueError):
            call(minimum=0)  # it would take nothing, over and over
        with pytest.raises(TypeError):
            call(minimum=1.5)
        with pytest.raises(ValueError):
            call(timeout=-1)


def test_records_is_a_generator():
    stream = velkor.records(timeout=0)
    assert next(stream, None) is None
    assert isinstance(velkor.records(), type(x for x in ()))


# ---- Signals during the wait and during the take ----------------------------

class Alarm(Exception):
    pass


def raise_alarm(signum, frame):
    raise Alarm()


@pytest.fixture
def handlers():
    """Ctrl-C raises KeyboardInterrupt and SIGALRM raises Alarm, whatever
    the process was started with (CI may start it with SIGINT ignored)."""
    previous = {number: signal.signal(number, handler)
                for number, handler in ((signal.SIGINT, signal.default_int_handler), (signal.SIGALRM, raise_alarm))}
    yield {signal.SIGINT: KeyboardInterrupt, signal.SIGALRM: Alarm}
    signal.setitimer(signal.ITIMER_REAL, 0)
    for number, handler in previous.items():
        signal.signal(number, handler)


SIGNALS = pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGALRM], ids=["SIGINT", "SIGALRM"])
# Each row: how the store is left before the wait, the wait, and what the
# store holds after the signal.
WAITS = pytest.mark.parametrize("before, wait, left", [
    (stores(b"a", b"b"), lambda: next(velkor.records(minimum=5)), [b"a", b"b"]),
    (stores(b"a", b"b"), lambda: asyncio.run(first_of(velkor.arecords(minimum=5))), [b"a", b"b"]),
    (switch(False), lambda: velkor.take_records(timeout=None), []),
], ids=["records-below-the-minimum", "arecords-below-the-minimum", "take_records-recording-off"])


async def first_of(stream):
    async for item in stream:
        return item


@SIGNALS
@WAITS
def test_a_signal_during_the_wait_gets_through_and_leaves_the_frames(handlers, signum, before, wait, left):
    before()
    # Should the wait not give way, a switch-off ends it after a while.
    give_up = threading.Timer(20.0, velkor.enable_storage, args=(False,))
    give_up.start()
    sent = []
    sender = threading.Timer(0.2, lambda: (sent.append(time.monotonic()), os.kill(os.getpid(), signum)))
    sender.start()
    try:
        with pytest.raises(handlers[signum]):
            wait()
        arrived = time.monotonic()
    finally:
        give_up.cancel()
        sender.join()
    assert arrived - sent[0] < 2.0, "the handler ran only once the wait had ended"
    velkor.enable_storage(True)
    assert [record.data for record in velkor.take_records()[0]] == left
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert signal.getsignal(signal.SIGALRM) is raise_alarm
    assert velkor_threads() == []


@SIGNALS
@pytest.mark.parametrize("take", [
    lambda: velkor.take_records(),
    lambda: next(velkor.records()),
], ids=["take_records", "records"])
def test_a_signal_during_the_take_is_raised_with_the_taken_records(handlers, monkeypatch, signum, take):
    for record in (b"a", b"b", b"c"):
        velkor.store(3, 0, record)
    convert = velkor._records._convert

    def convert_with_a_signal(records):
        half = convert(records)
        signal.raise_signal(signum)  # its handler would run here, mid-take
        return half

    monkeypatch.setattr(velkor._records, "_convert", convert_with_a_signal)
    with pytest.raises(handlers[signum]) as raised:
        take()
    assert [record.data for record in raised.value.records] == [b"a", b"b", b"c"]
    assert raised.value.dropped == 0
    assert velkor.status().stored == 0
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert signal.getsignal(signal.SIGALRM) is raise_alarm


def test_a_signal_during_a_failed_take_is_raised_with_the_failure(handlers, monkeypatch):
    velkor.store(3, 0, b"a")

    def failing_convert(records):
        signal.raise_signal(signal.SIGINT)
        raise MemoryError()

    monkeypatch.setattr(velkor._records, "_convert", failing_convert)
    with pytest.raises(KeyboardInterrupt) as raised:
        velkor.take_records()
    assert isinstance(raised.value.__context__, MemoryError)
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_a_ctrl_c_as_the_handlers_go_back_leaves_every_handler_back(handlers, monkeypatch):
    """Ctrl-C comes once SIGINT's own handler is back, and runs as the next
    handler (SIGALRM's) is put back."""
    velkor.store(3, 0, b"a")
    put_back = signal.signal
    sent = []

    def put_back_then_ctrl_c(number, handler):
        previous = put_back(number, handler)
        if number == signal.SIGINT and handler is signal.default_int_handler and not sent:
            sent.append(number)
            os.kill(os.getpid(), signal.SIGINT)
        return previous

    monkeypatch.setattr(signal, "signal", put_back_then_ctrl_c)
    with pytest.raises(KeyboardInterrupt) as raised:
        velkor.take_records()
    monkeypatch.undo()
    assert sent, "SIGINT's handler was not held"
    assert [record.data for record in raised.value.records] == [b"a"]
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert signal.getsignal(signal.SIGALRM) is raise_alarm


# ---- asyncio ------------------------------------------------------------------

def test_cancelling_arecords_100_times_leaves_no_thread_and_asyncio_run_returns_at_once():
    latencies = []

    async def main():
        for _ in range(100):
            waiting = asyncio.ensure_future(velkor.arecords().__anext__())
            await asyncio.sleep(0.002)  # its thread waits now
            cancelled = time.monotonic()
            waiting.cancel()
            with pytest.raises(asyncio.CancelledError):
                await waiting
            latencies.append(time.monotonic() - cancelled)
        # A new iterator works after all that.
        velkor.store(3, 0, b"again")
        async for record in velkor.arecords(timeout=LONG):
            return record

    started = time.monotonic()
    record = asyncio.run(main())
    ended = time.monotonic()
    assert record.data == b"again"
    assert max(latencies) < 0.1, f"a cancel took {max(latencies):.3f} s to end the wait"
    assert velkor_threads() == []
    print(f"100 cancels and asyncio.run(): {ended - started:.3f} s")


def test_asyncio_run_returns_at_once_when_its_task_is_cancelled_mid_wait():
    async def main():
        consumer = asyncio.ensure_future(wait_forever())
        await asyncio.sleep(0.1)
        return consumer  # asyncio.run() cancels it as it ends

    async def wait_forever():
        async for _ in velkor.arecords():
            pass

    ending = []

    async def timed_main():
        task = await main()
        ending.append(time.monotonic())
        return task

    asyncio.run(timed_main())
    assert time.monotonic() - ending[0] < 0.5
    assert velkor_threads() == []


def test_the_loop_runs_while_arecords_waits():
    ticks = []

    async def main():
        async def tick():
            while True:
                ticks.append(time.monotonic())
                await asyncio.sleep(0.01)
        ticker = asyncio.ensure_future(tick())
        items = [item async for item in velkor.arecords(timeout=0.5)]
        ticker.cancel()
        return items

    assert asyncio.run(main()) == []
    assert len(ticks) >= 10, f"the loop ran {len(ticks)} times in 0.5 s"
    assert max(b - a for a, b in zip(ticks, ticks[1:])) < 0.25, "the loop was held up"


CHILD = r"""
import sys, threading, time, velkor
print("asyncio" in sys.modules)
import asyncio
velkor.enable_storage(True)

async def left_waiting():
    stream = velkor.arecords()
    velkor.store(3, 0, b"one")
    velkor.store(3, 0, b"two")
    print((await stream.__anext__()).data)   # left suspended with a record in hand
    consumer = asyncio.ensure_future(velkor.arecords().__anext__())
    await asyncio.sleep(0.05)
    consumer.cancel()                          # cancelled mid-wait, and not awaited

started = time.monotonic()
asyncio.run(left_waiting())
print(time.monotonic() - started < 1.0, [t.name for t in threading.enumerate()])
"""


def test_import_velkor_does_not_import_asyncio():
    code = "import sys, velkor; print('asyncio' in sys.modules)"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert (result.stdout, result.stderr) == ("False\n", "")


def test_no_event_loop_is_closed_message_and_no_thread_left():
    environment = dict(os.environ, PYTHONWARNINGS="default", PYTHONASYNCIODEBUG="1")
    result = subprocess.run([sys.executable, "-c", CHILD], env=environment, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "False\nb'one'\nTrue ['MainThread']\n"
    assert result.stderr == ""
