# SPDX-License-Identifier: MIT
"""Holding back Python's signal handlers while a take's records are in flight.

Python runs a signal handler in the main thread, between two bytecodes, so a
handler that raises (KeyboardInterrupt, a SIGALRM timeout, SIGTERM turned
into SystemExit) can land after the library has removed the records from
the store and before the caller holds them: they would be lost. SignalHold
swaps every Python-level handler for one that only notes the signal, for
the few microseconds of the take and the copy; deliver() then runs the real
handlers of the signals that came, and puts the records on the exception
that one of them raises.
"""

import signal
import threading
from types import FrameType
from typing import Any, Callable, Dict, List, Optional

_Handler = Callable[[int, Optional[FrameType]], Any]

# Looked up once: signal.valid_signals() costs some 40 microseconds a call.
_SIGNALS = tuple(sorted(signal.valid_signals()))


def attach(exception: BaseException, records: Optional[List[Any]], dropped: int) -> None:
    """Puts taken records on the exception that ends the take, so that the
    caller that catches it still gets them."""
    if records is not None:
        setattr(exception, "records", records)
        setattr(exception, "dropped", dropped)


class SignalHold:
    """A context manager for the take itself, then deliver() with what it
    took. Outside the main thread no handler runs, and nothing is held."""

    def __init__(self) -> None:
        self._saved: Dict[int, _Handler] = {}
        self._came: List[int] = []
        # An exception that a handler raised as the handlers were put back.
        self._late: Optional[BaseException] = None

    def __enter__(self) -> "SignalHold":
        if threading.current_thread() is not threading.main_thread():
            return self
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
        return self

    def _note(self, number: int, _frame: Optional[FrameType]) -> None:
        if number not in self._came:
            self._came.append(number)

    def _restore(self) -> None:
        for number, handler in self._saved.items():
            while True:
                try:
                    signal.signal(number, handler)
                    break
                except BaseException as raised:
                    # A signal whose own handler is back already came and its
                    # handler raised before this one was put back: put it back
                    # all the same, and raise that exception once all are back.
                    if self._late is None:
                        self._late = raised

    def __exit__(self, failure_type: object, failure: object, _traceback: object) -> None:
        self._restore()
        if failure is not None:
            # The take failed: the signals that came are still delivered,
            # with the failure as their exception's context.
            self.deliver(None, 0)

    def deliver(self, records: Optional[List[Any]], dropped: int) -> None:
        """Runs the handlers of the signals that came during the hold, in the
        order they came. The first exception that one of them raises (or that
        a handler raised while the handlers were put back) is raised with the
        records on it as its `records` and `dropped` attributes."""
        raised = self._late
        for number in self._came:
            try:
                self._saved[number](number, None)
            except BaseException as exception:
                if raised is None:
                    raised = exception
        self._came = []
        self._late = None
        if raised is not None:
            attach(raised, records, dropped)
            raise raised
