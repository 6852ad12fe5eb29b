# SPDX-License-Identifier: MIT
"""velkor from Python, through ctypes and the library's C functions.

The library is loaded on import: from the path in the environment variable
VELKOR_LIBRARY when it is set; else, for a module that CMake installed, from
the path of the library it was installed with; else the module's own copy
(a wheel's, in velkor/_libs/); else "libvelkor.so.3" from the loader's
search path. When it cannot be loaded, the import raises ImportError naming
what was tried.

The library's diagnostic lines (a proxy that failed to load or unload) go
to logging.getLogger("velkor") at WARNING level: with logging unconfigured,
Python's last-resort handler prints them on stderr.

Every list the library hands out is copied into Python bytes and then
released with velkor_free_frames. A failure the library reports (-1, a null
list) raises VelkorError with the library's reason (velkor_last_error).
ctypes releases the GIL for every call, so threads store and read at once.

    import velkor
    with velkor.recording():
        velkor.store(velkor.FRAME_KIND, 0, b"SRC|TYPE|payload")
        frames, dropped = velkor.take_frames()   # [b"payload"], 0
"""

import atexit
import contextlib
import ctypes
import logging
import math
import operator
import os
import time
from dataclasses import dataclass
from typing import Any, AsyncIterator, Iterator, List, Optional, Tuple, Union

from ._signals import SignalHold

__all__ = [
    "VelkorError",
    "Status",
    "FRAME_KIND",
    "FRAME_CODE",
    "MAX_RECORD",
    "KEEP_FIRST",
    "KEEP_LATEST",
    "set_retention",
    "store",
    "enable_storage",
    "recording",
    "get_frames",
    "take_frames",
    "wait_frames",
    "clear_frames",
    "initialize",
    "uninitialize",
    "last_error",
    "status",
    "version",
    "get_include",
    "Record",
    "Dropped",
    "take_records",
    "records",
    "arecords",
    "DumpHeader",
    "DumpError",
    "dump",
    "install_crash_dump",
    "remove_crash_dump",
    "read_dump",
]

# A record is a frame when its kind is FRAME_KIND or its code is FRAME_CODE.
FRAME_KIND = 3
FRAME_CODE = 100
# A record is at most this long.
MAX_RECORD = 32767
# The retention policies (set_retention): the first frames, or the latest.
KEEP_FIRST = 0
KEEP_LATEST = 1

# The library this module was installed with; the install writes its path here.
_INSTALLED_LIBRARY: Optional[str] = None
# A wheel's own copy of the library, with what it needs beside it.
_BUNDLED_LIBRARY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_libs", "libvelkor.so.3")

# A proxy's path: anything os.fsencode() takes.
_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1
_UINT32_MAX = 2**32 - 1
# A wait is made of library calls of at most this long, so that the
# interpreter runs its signal handlers (Ctrl-C) in between.
_WAIT_SLICE_MS = 100
# The reasons of velkor_wait_frames() that are not "the wait was ended".
_TIMED_OUT = "timed out"
_OUT_OF_MEMORY = "out of memory"


class VelkorError(Exception):
    """A call that the library reported as failed, with the library's reason."""

    def __init__(self, call: str, reason: str) -> None:
        super().__init__(f"{call}: {reason}" if reason else f"{call} failed")
        self.call = call
        self.reason = reason


class _Frame(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("length", ctypes.c_size_t)]


class _Frames(ctypes.Structure):
    _fields_ = [("count", ctypes.c_size_t), ("frames", ctypes.POINTER(_Frame))]


class _Status(ctypes.Structure):
    _fields_ = [
        ("stored", ctypes.c_uint32),
        ("capacity", ctypes.c_uint32),
        ("dropped", ctypes.c_uint64),
        ("recording", ctypes.c_bool),
        ("overflowed", ctypes.c_bool),
        ("forwarding", ctypes.c_bool),
        ("proxy_loaded", ctypes.c_bool),
        ("proxy_ready", ctypes.c_bool),
    ]


@dataclass(frozen=True)
class Status:
    """One consistent snapshot of the library's state (VelkorStatus)."""

    stored: int
    capacity: int
    dropped: int
    recording: bool
    overflowed: bool
    forwarding: bool
    proxy_loaded: bool
    proxy_ready: bool


_frames_p = ctypes.POINTER(_Frames)
# void (*handler)(const char* line, void* context)
_DiagnosticHandler = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)
_SIGNATURES = {
    "velkor_store": (ctypes.c_int, [ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p, ctypes.c_size_t]),
    "velkor_get_status": (None, [ctypes.POINTER(_Status)]),
    "velkor_enable_storage": (ctypes.c_int, [ctypes.c_bool]),
    "velkor_get_frames": (_frames_p, []),
    "velkor_take_frames": (_frames_p, [ctypes.POINTER(ctypes.c_uint64)]),
    "velkor_wait_frames": (ctypes.c_bool, [ctypes.c_uint32, ctypes.c_uint32]),
    "velkor_free_frames": (None, [_frames_p]),
    "velkor_clear_frames": (ctypes.c_int, []),
    "velkor_set_retention": (ctypes.c_int, [ctypes.c_uint32, ctypes.c_int]),
    "velkor_initialize": (ctypes.c_bool, [ctypes.c_bool, ctypes.c_char_p]),
    "velkor_uninitialize": (None, []),
    "velkor_last_error": (ctypes.c_char_p, []),
    "velkor_version": (ctypes.c_char_p, []),
    "velkor_set_diagnostic_handler": (None, [_DiagnosticHandler, ctypes.c_void_p]),
    "velkor_dump": (ctypes.c_int, [ctypes.c_int]),
    "velkor_install_crash_dump": (ctypes.c_int, [ctypes.c_char_p]),
    "velkor_remove_crash_dump": (None, []),
}


def _library_path() -> Tuple[str, str]:
    """The library to load, and where that choice came from."""
    selected = os.environ.get("VELKOR_LIBRARY")
    if selected:
        return selected, "VELKOR_LIBRARY"
    if _INSTALLED_LIBRARY:
        return _INSTALLED_LIBRARY, "the library this module was installed with"
    if os.path.exists(_BUNDLED_LIBRARY):
        return _BUNDLED_LIBRARY, "the module's own copy"
    return "libvelkor.so.3", "the loader's search path"


def _load() -> Tuple[ctypes.CDLL, str]:
    path, origin = _library_path()
    hint = "set VELKOR_LIBRARY to the path of libvelkor.so.3 to select one"
    try:
        lib = ctypes.CDLL(path)
    except OSError as failure:
        raise ImportError(f"velkor: cannot load {path} ({origin}): {failure}; {hint}") from failure
    missing = [name for name in _SIGNATURES if not hasattr(lib, name)]
    if missing:
        raise ImportError(
            f"velkor: {path} ({origin}) lacks {', '.join(missing)}; it is older than this module; {hint}")
    for name, (restype, argtypes) in _SIGNATURES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib, path


_lib: ctypes.CDLL
library_path: str
_lib, library_path = _load()

_logger = logging.getLogger("velkor")


def _log_diagnostic(line: bytes, _context: Optional[int]) -> None:
    # Called by the library on the thread whose call caused the line.
    _logger.warning("%s", line.decode("utf-8", "replace").rstrip("\n"))


# Kept alive for as long as the library may call it; taken back at exit,
# before the interpreter goes.
_diagnostic_handler = _DiagnosticHandler(_log_diagnostic)
_lib.velkor_set_diagnostic_handler(_diagnostic_handler, None)
atexit.register(_lib.velkor_set_diagnostic_handler, _DiagnosticHandler(0), None)  # a null handler


def last_error() -> str:
    """The reason for this thread's most recent failed call, or "" when its
    last call that can fail succeeded. After initialize() returns False, it
    says why no proxy is ready."""
    reason: bytes = _lib.velkor_last_error()
    return reason.decode("utf-8", "replace")


def _check(result: int, call: str) -> None:
    if result != 0:
        raise VelkorError(call, last_error())


def _copy_and_free(frames: Any, call: str) -> List[bytes]:
    """The bytes of every frame of a list, which is then released."""
    if not frames:
        raise VelkorError(call, last_error())
    try:
        array = frames.contents
        return [ctypes.string_at(array.frames[i].data, array.frames[i].length) for i in range(array.count)]
    finally:
        _lib.velkor_free_frames(frames)


def _int32(value: Any, name: str) -> int:
    number = operator.index(value)  # TypeError for a float, a str, None
    if not _INT32_MIN <= number <= _INT32_MAX:
        raise OverflowError(f"{name} {number} is outside the 32-bit signed range")
    return number


def store(kind: int, code: int, data: Union[str, bytes, bytearray, memoryview]) -> None:
    """Hands one record to the library: a frame when kind is FRAME_KIND or
    code is FRAME_CODE. data is a str (stored as UTF-8) or a bytes-like
    object (bytes, bytearray, memoryview, array.array, ...); kind and code
    are 32-bit signed integers."""
    kind, code = _int32(kind, "kind"), _int32(code, "code")
    if isinstance(data, str):
        data = data.encode("utf-8")
    elif not isinstance(data, bytes):
        try:
            data = memoryview(data).tobytes()  # TypeError for an int: bytes(5) would be five zero bytes
        except TypeError:
            raise TypeError(f"a record is a str or a bytes-like object, not {type(data).__name__}") from None
    if len(data) > MAX_RECORD:
        raise ValueError(f"a record is at most {MAX_RECORD} bytes, not {len(data)}")
    _check(_lib.velkor_store(kind, code, data, len(data)), "velkor_store")


def _switch(value: Any, name: str) -> bool:
    """A switch: a bool, or the int 0 or 1; anything else (a str such as
    "off", None, a float) raises rather than being taken by its truth value."""
    if isinstance(value, bool):
        return value
    number = operator.index(value)  # TypeError for a str, None, a float
    if number not in (0, 1):
        raise ValueError(f"{name} is a bool (or 0 or 1), not {number}")
    return number == 1


def enable_storage(on: bool) -> None:
    """Switches recording on or off."""
    _check(_lib.velkor_enable_storage(_switch(on, "on")), "velkor_enable_storage")


@contextlib.contextmanager
def recording() -> Iterator[None]:
    """Switches recording on for the block, then back to what it was."""
    previous = status().recording
    enable_storage(True)
    try:
        yield
    finally:
        enable_storage(previous)


def get_frames() -> List[bytes]:
    """A copy of the stored frames, in arrival order; they stay in the store."""
    return _copy_and_free(_lib.velkor_get_frames(), "velkor_get_frames")


def take_frames(timeout: Optional[float] = 0.0) -> Tuple[List[bytes], int]:
    """The stored frames, removed from the store, and the number of frames
    dropped for lack of room since the store was last emptied.

    With a `timeout`, first waits up to that many seconds (None: as long as
    it takes) for at least one frame, as wait_frames(1, timeout) does, with
    recording off too, as queue.Queue.get(timeout=...) blocks; then takes
    whatever is there, which may be nothing. The default, 0, takes at once.
    ctypes releases the GIL while the library waits.

    A signal whose Python handler raises (KeyboardInterrupt for Ctrl-C, a
    SIGALRM timeout) and that comes while the frames are being taken and
    copied is held back until they are copied and the library's list is
    released (velkor._signals), and its exception is then raised with the
    frames on it, as its `frames` and `dropped` attributes; one that comes
    before the take leaves them in the store. When the take fails, a signal
    held meanwhile is delivered all the same, its exception with the failure
    as its __cause__. Whatever a handler raises, every handler is the one
    the take found when it returns."""
    if timeout != 0:
        wait_frames(1, timeout)
    dropped = ctypes.c_uint64(0)
    hold = SignalHold("frames")
    hold.begin()
    try:
        frames = _copy_and_free(_lib.velkor_take_frames(ctypes.byref(dropped)), "velkor_take_frames")
    except BaseException as failure:
        hold.finish(None, 0, failure)
        raise
    hold.finish(frames, dropped.value)
    return frames, dropped.value


def wait_frames(minimum: int = 1, timeout: Optional[float] = None) -> bool:
    """Waits until the store holds at least `minimum` frames, or is
    overflowed, and returns True (at once when that holds already, and for a
    minimum of 0); then take them with take_frames(). With recording off it
    waits too, until recording is switched on and the frames come.

    Returns False when `timeout` seconds pass first (None: no timeout), when
    the wait is ended (recording switched off, forwarding to a ready proxy
    switched on, the library shut down), and at once when forwarding to a
    ready proxy is on, the call comes from inside a proxy's code, or the
    library has shut down. last_error() then says which: "timed out", or
    why the wait was ended ("recording switched off", "forwarding to a
    proxy", "called from proxy code", "the library has shut down"). A clear
    or a take makes it wait for frames stored after it. A failure (out of
    memory) raises VelkorError.

    ctypes releases the GIL during the library call, so other Python threads
    (producers among them) run while this one waits. The wait is made of
    calls of at most 0.1 s, so that Ctrl-C still interrupts it; each slice
    continues the one before it in the library, so that a switch-off between
    two slices ends the wait too. Each call starts afresh: a switch-off that
    came before it, between two calls, does not end it."""
    minimum = operator.index(minimum)  # TypeError for a float, a str, None
    if not 0 <= minimum <= _UINT32_MAX:
        raise OverflowError(f"minimum {minimum} is outside the 32-bit unsigned range")
    if timeout is not None and not timeout >= 0:
        raise ValueError(f"timeout must be None or at least 0, not {timeout}")
    deadline = None if timeout is None or math.isinf(timeout) else time.monotonic() + timeout
    # Each call starts afresh: a wait for no frames, which returns at once,
    # ends what the library would otherwise continue of this thread's last
    # timed-out wait. A refusal (forwarding, proxy code, shutdown) comes here.
    if not _lib.velkor_wait_frames(0, 0):
        reason = last_error()
        if reason == _OUT_OF_MEMORY:
            raise VelkorError("velkor_wait_frames", reason)
        return False
    while True:
        if deadline is None:
            slice_ms = _WAIT_SLICE_MS
        else:
            slice_ms = max(0, min(_WAIT_SLICE_MS, math.ceil((deadline - time.monotonic()) * 1000)))
        if _lib.velkor_wait_frames(minimum, slice_ms):
            return True
        reason = last_error()
        if reason == _OUT_OF_MEMORY:
            raise VelkorError("velkor_wait_frames", reason)
        # Only a slice that timed out goes on; any other reason ended the wait.
        if reason != _TIMED_OUT or slice_ms == 0 or (deadline is not None and time.monotonic() >= deadline):
            return False


def clear_frames() -> None:
    """Empties the store and clears the overflow mark and the drop count."""
    _check(_lib.velkor_clear_frames(), "velkor_clear_frames")


def initialize(forward: bool, path: Optional[_Path] = None) -> bool:
    """Sets forwarding and, with a path, binds the proxy library there;
    True when a proxy is bound with all its entry points. When False,
    last_error() says why. A path with a NUL in it raises ValueError, as
    Python's own path functions do."""
    switch = _switch(forward, "forward")
    encoded = None if path is None else os.fsencode(path)
    if encoded is not None and b"\0" in encoded:
        raise ValueError("embedded null byte")
    return bool(_lib.velkor_initialize(switch, encoded))


def uninitialize() -> None:
    """Unloads a bound proxy; the client operations act locally again."""
    _lib.velkor_uninitialize()
    reason = last_error()
    if reason:
        raise VelkorError("velkor_uninitialize", reason)


def set_retention(capacity: int, policy: int = KEEP_FIRST) -> None:
    """Keeps `capacity` frames (1 to 1048576), the first ones (KEEP_FIRST,
    the default) or the latest ones (KEEP_LATEST, each older frame pushed
    out counted as dropped). It takes effect at the next take or clear, or
    at once when the store is empty; status().capacity reports the capacity
    in force. Raises ValueError for a capacity or policy out of range."""
    if not isinstance(capacity, int) or not 1 <= capacity <= 1048576:
        raise ValueError(f"capacity {capacity!r} outside 1 to 1048576")
    if policy not in (KEEP_FIRST, KEEP_LATEST):
        raise ValueError(f"policy {policy!r} is neither KEEP_FIRST nor KEEP_LATEST")
    _check(_lib.velkor_set_retention(capacity, policy), "velkor_set_retention")


def status() -> Status:
    """The library's state, as one snapshot."""
    raw = _Status()
    _lib.velkor_get_status(ctypes.byref(raw))
    return Status(*(getattr(raw, name) for name, _ in _Status._fields_))


def version() -> str:
    """The version of the library that is loaded, e.g. "3.0.1"."""
    text: bytes = _lib.velkor_version()
    return text.decode("ascii")


# The module is the library's face: its version is the loaded library's.
__version__ = version()


def get_include() -> str:
    """The folder of velkor's C headers (velkor.h, velkor_proxy.h, ...) that
    came with this package, for a C extension's include path. A wheel holds
    them; with the Debian packages they are in /usr/include (libvelkor-dev)."""
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "include")
    if not os.path.isfile(os.path.join(folder, "velkor.h")):
        raise FileNotFoundError(f"velkor's C headers are not in {folder}: they come with the wheel; "
                                "with the Debian packages, install libvelkor-dev (/usr/include)")
    return folder


# Records, and iterating over them; asyncio only once arecords() is called.
from ._records import Dropped, Record, records, take_records  # noqa: E402


def arecords(timeout: Optional[float] = None, minimum: int = 1) -> AsyncIterator[Union[Record, Dropped]]:
    """records() for asyncio: `async for record in velkor.arecords()`, with
    the same items and the same ending rules. The event loop never blocks:
    one helper thread per iterator waits in the library, in short slices,
    and hands each outcome to the loop. Cancelling the task that waits ends
    the wait at once, and the helper thread within 25 ms; asyncio.run()
    returns with no velkor thread left."""
    from ._aio import follow
    from ._records import Stream
    return follow(Stream(minimum, timeout))


# Dumps (_dump.py): writing them, the crash handler, and reading them back as records.
from ._dump import DumpError, DumpHeader, dump, install_crash_dump, read_dump, remove_crash_dump  # noqa: E402
