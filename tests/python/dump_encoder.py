# SPDX-License-Identifier: MIT
"""Writes dump files as docs/dump-format.md lays them out, independently of
the library's writer: the tests check the readers against it, and
fuzz/make_dump_seeds.py writes the fuzzer's seeds with it."""

import struct
import zlib
from typing import Iterable, List, NamedTuple

MAGIC = b"VELKDUMP"
FRAME, END = 1, 2


class Frame(NamedTuple):
    sequence: int
    time_ns: int
    thread: int
    data: bytes


def header(process: int = 4711, monotonic: int = 5_000_000_000, realtime: int = 1_798_873_110_123_456_789,
           cause: int = 0, code: int = 0, version: int = 1) -> bytes:
    body = MAGIC + struct.pack("<IIQQQII", version, 64, process, monotonic, realtime, cause, code) + bytes(12)
    return body + struct.pack("<I", zlib.crc32(body))


def entry(kind: int, body: bytes) -> bytes:
    head = struct.pack("<II", kind, len(body)) + body
    return head + struct.pack("<I", zlib.crc32(head))


def frame_entry(frame: Frame) -> bytes:
    return entry(FRAME, struct.pack("<QQQ", frame.sequence, frame.time_ns, frame.thread) + frame.data)


def end_entry(frames: int, left_out: int = 0, dropped: int = 0, stored: int = -1, capacity: int = 10000,
              policy: int = 0, recording: bool = True, overflowed: bool = False) -> bytes:
    stored = frames + left_out if stored < 0 else stored
    flags = (1 if recording else 0) | (2 if overflowed else 0)
    return entry(END, struct.pack("<QQQIIII", frames, left_out, dropped, stored, capacity, policy, flags))


def dump(frames: Iterable[Frame], **counts: int) -> bytes:
    listed: List[Frame] = list(frames)
    return header() + b"".join(frame_entry(f) for f in listed) + end_entry(len(listed), **counts)


SAMPLE = [
    Frame(1, 5_000_000_100, 101, b"SRC|TYPE|first"),
    Frame(2, 5_000_001_000, 102, b"two\x00bytes\n\"quoted\" \\ \xff\xfe"),
    Frame(4, 5_000_002_000, 101, b""),
]
