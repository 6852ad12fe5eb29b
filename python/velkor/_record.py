# SPDX-License-Identifier: MIT
"""velkor.Record: one frame with its metadata, as the library recorded it."""

from dataclasses import dataclass


@dataclass(frozen=True)
class Record:
    """One frame: its bytes, its sequence number (counting every frame
    offered while recording was on, drops included), the time it was stored
    (CLOCK_MONOTONIC nanoseconds) and the OS thread id of its producer."""

    data: bytes
    sequence: int
    time_ns: int
    thread: int
