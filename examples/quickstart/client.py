# SPDX-License-Identifier: MIT
"""A Python client: stores a record and takes the frames back."""
import velkor

with velkor.recording():  # recording on for the block, then as it was
    velkor.store(velkor.FRAME_KIND, 0, b"SRC|TYPE|hello from Python")
    frames, dropped = velkor.take_frames()  # read and empty the store at once
print(frames, dropped)  # [b'hello from Python'] 0
print(velkor.status().stored, velkor.version())  # 0 3.0.1
assert frames == [b"hello from Python"]
