# SPDX-License-Identifier: MIT
"""Holding back Python's signal handlers while a take is in flight.

Python runs a signal handler in the main thread, between two bytecodes, so a
handler that raises (KeyboardInterrupt, a SIGALRM timeout, SIGTERM turned
into SystemExit) can land after the library has removed the frames from the
store and before the caller holds them: they would be lost. SignalHold
swaps every Python-level handler for one that only notes the signal, for
the few microseconds of the take and the copy; deliver() then runs the real
handlers of the signals that came, and puts what was taken on the exception
that one of them raises.
"""

import signal
import threading
from types import FrameType
from typing import Any, Callable, Dict, List, Optional

_Handler = Callable[[int, Optional[FrameType]], Any]

# Looked up once: signal.valid_signals() costs some 40 microseconds a call.
_SIGNALS = tuple(sorted(signal.valid_signals()))


class SignalHold:
    """begin() before the take, then finish() with what it took, or with the
    failure that ended it. `name` is the attribute that carries the taken
    items on an exception ("frames", "records"); `dropped` carries the drop
    count. Outside the main thread no Python handler runs, and nothing is
    held."""

    def __init__(self, name: str) -> None:
        self._name = name
        self._saved: Dict[int, _Handler] = {}
        self._came: List[int] = []
        self._note = self._noted  # one bound method, to know it again

    def begin(self) -> None:
        if threading.current_thread() is not threading.main_thread():
            return
        try:
            for number in _SIGNALS:
                try:
                    handler = signal.getsignal(number)
                except (OSError, ValueError):
                    continue
                if callable(handler):
                    # signal.signal() first runs the handlers of signals that
                    # came before: one that raises ends the take before it begins.
                    signal.signal(number, self._note)
                    self._saved[number] = handler
        except BaseException:
            self._restore()
            raise

    def _noted(self, number: int, _frame: Optional[FrameType]) -> None:
        if number not in self._came:
            self._came.append(number)

    def finish(self, taken: Optional[List[Any]], dropped: int, failure: Optional[BaseException] = None) -> None:
        """Runs the handlers of the signals that came, in the order they
        came, while the others are still held (a signal that one of them
        raises comes in turn), then puts every handler back. Raises the
        first exception that a handler raised, with what was taken on it,
        and with `failure` (a take that failed) as its cause. Python keeps
        one exception: a second handler that raises too has run, and its
        exception is dropped."""
        raised: Optional[BaseException] = None
        while True:
            while self._came:
                number = self._came.pop(0)
                try:
                    self._saved[number](number, None)
                except BaseException as exception:
                    raised = exception if raised is None else raised
            late = self._restore()
            raised = late if raised is None else raised
            # Putting the handlers back runs those of signals that came last
            # (one that a handler raised, say): held ones are run now.
            if not self._came:
                break
        self._saved = {}
        if raised is None:
            return
        if taken is not None:
            setattr(raised, self._name, taken)
            setattr(raised, "dropped", dropped)
        if failure is not None:
            raise raised from failure
        raise raised

    def _restore(self) -> Optional[BaseException]:
        """Puts back every handler that is still held (a handler that set
        another meanwhile keeps it); returns the first exception that a
        handler raised meanwhile: signal.signal() first runs the handlers of
        signals that came, and those already put back run for real."""
        late: Optional[BaseException] = None
        for number, handler in self._saved.items():
            while signal.getsignal(number) is self._note:
                try:
                    signal.signal(number, handler)
                except BaseException as raised:
                    late = raised if late is None else late
        return late
