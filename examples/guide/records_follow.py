# SPDX-License-Identifier: MIT
"""Following the store: a consumer loop over velkor.records() while a
producer thread stores, to the end of recording."""
import threading

import velkor


def producer() -> None:
    for i in range(1000):
        velkor.store(velkor.FRAME_KIND, 0, f"SRC|TYPE|reading {i}")
    velkor.enable_storage(False)  # ends the consumer's loop


velkor.enable_storage(True)
thread = threading.Thread(target=producer)
thread.start()
count, lost = 0, 0
for item in velkor.records(timeout=10):  # ends on the switch-off, or after 10 s with nothing new
    if isinstance(item, velkor.Dropped):
        lost += item.count  # frames the store had no room for, here in the stream
    else:
        count += 1
        last = item.data
thread.join()
print(count, lost, last)  # 1000 0 b'reading 999'
