# SPDX-License-Identifier: MIT
"""Records: each frame with its sequence number, time and producer thread."""
import threading
import time

import velkor

with velkor.recording():
    velkor.store(velkor.FRAME_KIND, 0, "SRC|TYPE|text is stored as UTF-8")
    velkor.store(velkor.FRAME_KIND, 0, b"SRC|TYPE|bytes as they are")
    records, dropped = velkor.take_records()

first, second = records
print(first.data, second.data, dropped)
print(second.sequence - first.sequence)  # 1: no frame was dropped between them
print(first.thread == threading.get_native_id())  # stored by this thread
print(0 <= time.monotonic_ns() - first.time_ns < 10**9)  # stored under a second ago
