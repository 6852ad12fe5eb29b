# SPDX-License-Identifier: MIT
"""Python: a dump of the stored frames, read back as records."""
import os
import tempfile
import threading

import velkor

with velkor.recording():
    velkor.store(velkor.FRAME_KIND, 0, b"SRC|TYPE|first")
    velkor.store(velkor.FRAME_KIND, 0, b"SRC|TYPE|second")
    path = os.path.join(tempfile.mkdtemp(), "now.vdump")
    with open(path, "wb") as file:
        print(velkor.dump(file), "frames written")  # 2 frames written

header, records = velkor.read_dump(path)
print(header.complete, header.stored, header.dropped, header.left_out)  # True 2 0 0
for record in records:  # velkor.Record(data, sequence, time_ns, thread)
    mine = record.thread == threading.get_native_id()
    print(record.data, mine, header.wall_time_ns(record) > 0)  # b'first' True True
