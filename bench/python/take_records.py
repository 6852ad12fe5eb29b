#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What a take of records costs from Python against a take of frames: a
full store (10000 frames) taken with velkor.take_frames() and with
velkor.take_records(), alternated, each timed many times; prints the
medians and their ratio.

Usage: bench/python/take_records.py [ROUNDS]   (make bench-python)
The package and the library come from PYTHONPATH and VELKOR_LIBRARY, as
for the tests.
"""

import statistics
import sys
import time
from typing import Callable, List, Sized, Tuple

import velkor


def fill(count: int) -> None:
    velkor.clear_frames()
    for i in range(count):
        velkor.store(velkor.FRAME_KIND, 0, b"SRC|TYPE|frame number %d" % i)


def timed(take: Callable[[], Tuple[Sized, int]], count: int) -> float:
    fill(count)
    started = time.perf_counter_ns()
    taken, _ = take()
    took = time.perf_counter_ns() - started
    assert len(taken) == count
    return took / 1e6


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 51
    count = velkor.status().capacity
    velkor.enable_storage(True)
    frames: List[float] = []
    records: List[float] = []
    for _ in range(rounds):
        frames.append(timed(velkor.take_frames, count))
        records.append(timed(velkor.take_records, count))
    frame_ms, record_ms = statistics.median(frames), statistics.median(records)
    print(f"take of {count} from Python, median of {rounds} rounds each (alternated):")
    print(f"  take_frames()   {frame_ms:7.3f} ms  ({frame_ms * 1e6 / count:5.0f} ns a frame)")
    print(f"  take_records()  {record_ms:7.3f} ms  ({record_ms * 1e6 / count:5.0f} ns a record)")
    print(f"  take_records / take_frames: {record_ms / frame_ms:.2f}")


if __name__ == "__main__":
    main()
