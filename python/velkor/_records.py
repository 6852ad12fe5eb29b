# SPDX-License-Identifier: MIT
"""Records: frames with their sequence number, time and thread, taken from
the store (take_records) or followed as they come (records(), and the
stream that arecords() in velkor._aio shares)."""

import collections
import ctypes
import math
import operator
import struct
import threading
import time
from dataclasses import dataclass
from typing import Deque, Generator, List, NamedTuple, Optional, Tuple, Union

from . import (_OUT_OF_MEMORY, _TIMED_OUT, _UINT32_MAX, _WAIT_SLICE_MS, VelkorError, _lib, last_error, library_path,
               status, wait_frames)
from ._signals import SignalHold


class Record(NamedTuple):
    """One frame as the store kept it. Immutable; compares, hashes and
    unpacks as the tuple (data, sequence, time_ns, thread)."""

    data: bytes
    """The frame's bytes, exactly as stored."""
    sequence: int
    """Counts every frame offered while recording is on, dropped ones too,
    from 0 at the library's load: the gap to the record before is exactly
    the frames dropped in between."""
    time_ns: int
    """When it was stored, in nanoseconds of CLOCK_MONOTONIC (the clock of
    time.monotonic_ns())."""
    thread: int
    """The OS thread id of its producer (threading.get_native_id()).

    A frame handed out by a proxy (forwarding on) carries 0 in sequence,
    time_ns and thread."""


@dataclass(frozen=True)
class Dropped:
    """In a stream of records, where `count` frames were dropped for lack of
    room."""

    count: int


# What records() and arecords() hand out.
Item = Union[Record, Dropped]


class _RecordEntry(ctypes.Structure):
    _fields_ = [
        ("data", ctypes.c_void_p),
        ("length", ctypes.c_size_t),
        ("sequence", ctypes.c_uint64),
        ("time_ns", ctypes.c_uint64),
        ("thread", ctypes.c_uint64),
    ]


class _Records(ctypes.Structure):
    _fields_ = [("count", ctypes.c_size_t), ("records", ctypes.c_void_p)]


# The entries are read as one block and unpacked in C: much cheaper than a
# ctypes attribute read per field.
_ENTRY = struct.Struct("@PNQQQ")
if _ENTRY.size != ctypes.sizeof(_RecordEntry):
    raise ImportError(f"velkor: a VelkorRecord is {ctypes.sizeof(_RecordEntry)} bytes, not {_ENTRY.size}")

_records_p = ctypes.POINTER(_Records)
if not (hasattr(_lib, "velkor_take_records") and hasattr(_lib, "velkor_free_records")):
    raise ImportError(f"velkor: {library_path} lacks velkor_take_records; it is older than this module; "
                      "set VELKOR_LIBRARY to the path of libvelkor.so.3 to select one")
_take_records = _lib.velkor_take_records
_take_records.restype = _records_p
_take_records.argtypes = [ctypes.POINTER(ctypes.c_uint64)]
_free_records = _lib.velkor_free_records
_free_records.restype = None
_free_records.argtypes = [_records_p]


def _convert(records: "ctypes._Pointer[_Records]") -> List[Record]:
    """The records of a list from velkor_take_records, as Record objects."""
    listing = records.contents
    if listing.count == 0:
        return []
    table = ctypes.string_at(listing.records, listing.count * _ENTRY.size)
    read = ctypes.string_at
    make = tuple.__new__  # Record(...) without its Python-level __new__
    return [make(Record, (read(data, length), sequence, time_ns, thread))
            for data, length, sequence, time_ns, thread in _ENTRY.iter_unpack(table)]


def _take_now() -> Tuple[List[Record], int]:
    """One take, at once: the records and the drop count."""
    dropped = ctypes.c_uint64(0)
    hold = SignalHold("records")
    hold.begin()
    try:
        taken = _take_records(ctypes.byref(dropped))
        if not taken:
            raise VelkorError("velkor_take_records", last_error())
        try:
            records = _convert(taken)
        finally:
            _free_records(taken)
    except BaseException as failure:
        hold.finish(None, 0, failure)
        raise
    hold.finish(records, dropped.value)
    return records, dropped.value


def take_records(timeout: Optional[float] = 0.0) -> Tuple[List[Record], int]:
    """The stored frames as records, removed from the store, and the number
    of frames dropped for lack of room since the store was last emptied:
    take_frames() with each frame's sequence number, time and thread.

    With a `timeout`, first waits up to that many seconds (None: as long as
    it takes) for at least one frame, as take_frames() does. A signal whose
    Python handler raises (Ctrl-C, a SIGALRM timeout) and that comes while
    the records are being taken is held back until they are copied and the
    library's list is released; its exception then carries them, as its
    `records` and `dropped` attributes. One that comes before the take
    leaves them in the store."""
    if timeout != 0:
        wait_frames(1, timeout)
    return _take_now()


# The reasons that end a wait and leave the local frames to take: the last
# ones stored before recording was switched off.
_TAKE_AFTER = ("", "timed out", "recording switched off")


class Stream:
    """What records() and arecords() share: the argument checks, the items
    of the last take still to hand out, where its drops fall, and whether
    the stream has ended. The waiting is theirs."""

    def __init__(self, minimum: int, timeout: Optional[float]) -> None:
        minimum = operator.index(minimum)
        if not 0 <= minimum <= _UINT32_MAX:
            raise OverflowError(f"minimum {minimum} is outside the 32-bit unsigned range")
        if minimum == 0:
            raise ValueError("a stream waits for at least 1 frame at a time, not 0")
        if timeout is not None and not timeout >= 0:
            raise ValueError(f"timeout must be None or at least 0, not {timeout}")
        self.minimum = minimum
        self.timeout = None if timeout is None or math.isinf(timeout) else float(timeout)
        self.items: Deque[Item] = collections.deque()
        self.ended = False
        self._last_sequence: Optional[int] = None
        # A stream begun before recording is switched on waits for it; once
        # recording has been on, a switch-off ends it.
        self._seen_on = status().recording

    def switched_off(self) -> bool:
        """Whether recording has been switched off since it was on, looked
        at between two waits (where no wait watches the switch)."""
        if status().recording:
            self._seen_on = True
            return False
        return self._seen_on

    def after_wait(self, outcome: str) -> None:
        """Takes what a wait's outcome leaves to take, and decides whether
        the stream ends. `outcome` is "" when the minimum is there, else the
        wait's reason: "timed out", or why the wait was ended."""
        if outcome in _TAKE_AFTER:
            records, dropped = _take_now()
            self._queue(records, dropped)
        if outcome == "":
            self._seen_on = True
        elif outcome != "timed out" or not self.items:
            # A timeout with frames that had not reached the minimum hands
            # them out and waits again; one with nothing new ends the stream.
            self.ended = True

    def _queue(self, records: List[Record], dropped: int) -> None:
        if dropped:
            marker = Dropped(dropped)
            last = self._last_sequence
            if records and last is not None and records[0].sequence - last - 1 >= dropped:
                # The gap is before these records: older frames were pushed
                # out (the store keeps the latest).
                self.items.append(marker)
                self.items.extend(records)
            else:
                # The store kept these and dropped what came after them.
                self.items.extend(records)
                self.items.append(marker)
        else:
            self.items.extend(records)
        if records:
            self._last_sequence = records[-1].sequence


def wait_for_stream(stream: Stream, slice_ms: int, stopping: Optional[threading.Event] = None) -> str:
    """One wait of a stream, in slices of `slice_ms`: "" once the minimum is
    there, else the reason ("timed out", or why the wait was ended).

    A wait for the minimum with no time to wait comes first: the library
    continues a wait that follows a timed-out one on the same thread, so
    from that instant on a switch-off ends the wait proper, even one that
    comes before the wait proper has begun. Only then is the switch looked
    at, so that no switch-off falls between the look and the wait."""
    if _lib.velkor_wait_frames(stream.minimum, 0):
        return ""
    reason = last_error()
    if reason == _OUT_OF_MEMORY:
        raise VelkorError("velkor_wait_frames", reason)
    if reason != _TIMED_OUT:
        return reason
    if stream.switched_off():
        return "recording switched off"
    deadline = None if stream.timeout is None else time.monotonic() + stream.timeout
    while stopping is None or not stopping.is_set():
        if deadline is None:
            ms = slice_ms
        else:
            ms = max(0, min(slice_ms, math.ceil((deadline - time.monotonic()) * 1000)))
        if ms == 0:
            return _TIMED_OUT
        if _lib.velkor_wait_frames(stream.minimum, ms):
            return ""
        reason = last_error()
        if reason == _OUT_OF_MEMORY:
            raise VelkorError("velkor_wait_frames", reason)
        # Only a slice that timed out goes on; any other reason ended the wait.
        if reason != _TIMED_OUT or (deadline is not None and time.monotonic() >= deadline):
            return reason
    return ""


def _follow(stream: Stream) -> Generator[Item, None, None]:
    while True:
        while stream.items:
            yield stream.items.popleft()
        if stream.ended:
            return
        stream.after_wait(wait_for_stream(stream, _WAIT_SLICE_MS))


def records(timeout: Optional[float] = None, minimum: int = 1) -> Generator[Item, None, None]:
    """Follows the store: waits for at least `minimum` frames, takes them and
    yields them as Record objects one by one, in order, and again. Where
    frames were dropped for lack of room it yields Dropped(count) in their
    place.

    It ends when recording is switched off (after yielding the frames
    stored before the switch-off), when forwarding to a ready proxy is
    switched on, when the library shuts down, and once `timeout` seconds
    (None: no limit) pass with nothing new. A timeout with fewer frames than
    `minimum` yields them and waits again. It waits with recording off too,
    until recording is switched on.

    Ctrl-C while it waits raises KeyboardInterrupt within 0.2 s and leaves
    the frames in the store; one during a take raises it with the taken
    records as its `records` attribute, as take_records() does. The records
    of a take that the loop leaves before they are yielded (break, an
    exception in its body) are gone from the store."""
    return _follow(Stream(minimum, timeout))
