# SPDX-License-Identifier: MIT
"""velkor.arecords() in an asyncio program: the loop goes on while it waits,
and a cancelled consumer leaves nothing behind."""
import asyncio
import threading

import velkor


async def consume(seen: list[bytes]) -> None:
    async for item in velkor.arecords():
        if isinstance(item, velkor.Record):
            seen.append(item.data)


async def main() -> None:
    seen: list[bytes] = []
    consumer = asyncio.create_task(consume(seen))
    velkor.store(velkor.FRAME_KIND, 0, "SRC|TYPE|hello")
    await asyncio.sleep(0.5)  # the loop runs other tasks meanwhile
    consumer.cancel()  # ends the wait at once
    print(seen)  # [b'hello']


velkor.enable_storage(True)
asyncio.run(main())  # returns at once, with no velkor thread left
print([thread.name for thread in threading.enumerate()])  # ['MainThread']
