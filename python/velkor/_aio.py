# SPDX-License-Identifier: MIT
"""arecords(): records() for asyncio, imported only when it is first used,
so that `import velkor` does not import asyncio.

Each iterator has one helper thread. The thread only waits, in the library,
in slices of 25 ms, when the iterator asks it to, and hands each outcome to
the event loop with call_soon_threadsafe. The take itself runs on the loop,
where it takes a few milliseconds at most and cannot be cut in two by a
cancellation: every record taken is handed out. Cancelling the waiting task
returns at once; the thread sees it at the end of its slice, and the loop's
shutdown of async generators, which asyncio.run() awaits, waits for that, so
that asyncio.run() returns with no velkor thread left. Producers see nothing of
this: their store does what it did.
"""

import asyncio
import queue
import threading
from typing import Any, AsyncGenerator, Optional, Set, Union, cast

from ._records import Item, Stream, wait_for_stream

_SLICE_MS = 25

# What waits for the threads of cancelled iterators to end.
_keepers: Set[AsyncGenerator[None, None]] = set()

_Outcome = Union[str, BaseException]


def _settle(future: "asyncio.Future[str]", outcome: _Outcome) -> None:
    # Runs on the loop; a cancelled wait's future is done already.
    if future.done():
        return
    if isinstance(outcome, BaseException):
        future.set_exception(outcome)
    else:
        future.set_result(outcome)


class _Waiter:
    """The helper thread of one iterator, and the loop's side of it."""

    def __init__(self, loop: asyncio.AbstractEventLoop, stream: Stream) -> None:
        self._loop = loop
        self._stream = stream
        self._asks: "queue.SimpleQueue[Optional[asyncio.Future[str]]]" = queue.SimpleQueue()
        self._stopping = threading.Event()
        self.finished: "asyncio.Future[str]" = loop.create_future()
        self._thread = threading.Thread(target=self._run, name="velkor-arecords", daemon=True)
        self._thread.start()

    def wait(self) -> "asyncio.Future[str]":
        """A future of the next wait's outcome: "" when the minimum is there,
        else the library's reason ("timed out", "recording switched off", ...)."""
        future: "asyncio.Future[str]" = self._loop.create_future()
        self._asks.put(future)
        return future

    def stop(self) -> None:
        self._stopping.set()
        self._asks.put(None)

    async def ended(self) -> None:
        """Waits, without blocking the loop, until the thread has ended."""
        cancelled: Optional[asyncio.CancelledError] = None
        while not self.finished.done():
            try:
                await asyncio.shield(self.finished)
            except asyncio.CancelledError as cancel:
                # A cancel while the thread ends: it still waits, for at most
                # one slice, so that no thread outlives the loop; then the
                # cancel goes on.
                cancelled = cancel
        # Handing over `finished` was the thread's last step.
        self._thread.join()
        if cancelled is not None:
            raise cancelled

    def _post(self, future: "asyncio.Future[str]", outcome: _Outcome) -> None:
        try:
            self._loop.call_soon_threadsafe(_settle, future, outcome)
        except RuntimeError:
            pass  # the loop is closed: nobody waits any more

    def _run(self) -> None:
        try:
            while True:
                future = self._asks.get()
                if future is None or self._stopping.is_set():
                    return
                try:
                    outcome: _Outcome = self._wait()
                except BaseException as failure:  # out of memory
                    outcome = failure
                if self._stopping.is_set():
                    return
                self._post(future, outcome)
        finally:
            self._post(self.finished, "")

    def _wait(self) -> str:
        # The stream's switch is looked at here, on the thread that waits,
        # between the wait that marks the instant and the wait proper (see
        # wait_for_stream); the loop awaits the outcome meanwhile.
        return wait_for_stream(self._stream, _SLICE_MS, self._stopping)


async def _until_ended(waiter: _Waiter) -> AsyncGenerator[None, None]:
    try:
        yield
    finally:
        await waiter.ended()


def _keep_until_ended(waiter: _Waiter) -> None:
    """Leaves the end of a cancelled iterator's thread to the loop, as an
    async generator begun and left at its first yield: the loop's
    shutdown_asyncgens() (which asyncio.run() awaits) closes it, and so
    waits for the thread, for at most one slice."""
    keeper = _until_ended(waiter)
    try:
        cast(Any, keeper.asend(None)).send(None)  # registers it with the loop
    except StopIteration:
        pass
    _keepers.add(keeper)
    waiter.finished.add_done_callback(lambda _: _keepers.discard(keeper))


async def follow(stream: Stream) -> AsyncGenerator[Item, None]:
    """The async generator behind velkor.arecords()."""
    loop = asyncio.get_running_loop()
    waiter: Optional[_Waiter] = None
    try:
        while True:
            while stream.items:
                yield stream.items.popleft()
            if stream.ended:
                break
            if waiter is None:
                waiter = _Waiter(loop, stream)
            outcome = await waiter.wait()
            stream.after_wait(outcome)
    except (GeneratorExit, Exception):
        # Closed (aclose(), the loop's shutdown) at a yield, where the thread
        # does not wait, or a failure: the thread ends at once.
        if waiter is not None:
            waiter.stop()
            await waiter.ended()
        raise
    except BaseException:
        # Cancelled (or KeyboardInterrupt) while the thread waits: return at
        # once, and leave the end of its slice to the loop.
        if waiter is not None:
            waiter.stop()
            _keep_until_ended(waiter)
        raise
    if waiter is not None:
        waiter.stop()
        await waiter.ended()
