# SPDX-License-Identifier: MIT
# Stores frames from the C extension's threads and takes them in Python:
# every frame arrives once, each thread's in its order. velkor is imported
# first, so the extension's libvelkor.so.3 is the library already loaded.
import sys

import velkor
import frames_from_c

THREADS, FRAMES = 8, 1000
with velkor.recording():
    frames_from_c.produce(THREADS, FRAMES)
    frames, dropped = velkor.take_frames()
assert dropped == 0, f"{dropped} frames dropped"
assert len(frames) == THREADS * FRAMES, f"{len(frames)} frames, not {THREADS * FRAMES}"
seen = [0] * THREADS
for frame in frames:
    thread, index = (int(part) for part in frame.decode().split(":"))
    assert index == seen[thread], f"thread {thread}: frame {index} where {seen[thread]} was due"
    seen[thread] += 1
print(f"{len(frames)} frames from {THREADS} C threads, each thread's in order; headers from {velkor.get_include()}")
sys.exit(0)
