"""velkor from Python, through ctypes and the library's C functions.

The library is loaded on import: from the path in the environment variable
VELKOR_LIBRARY when it is set, else "libvelkor.so.3" from the loader's search
path. Every list the library hands out is copied into Python bytes and then
released with velkor_free_frames. A failure the library reports (-1 or a null
list) raises VelkorError.

    import velkor
    velkor.enable_storage(True)
    velkor.store(3, 0, b"SRC|TYPE|payload")
    frames, dropped = velkor.take_frames()   # [b"payload"], 0
"""

import ctypes
import math
import os
import time
from dataclasses import dataclass
from typing import List, Optional, Tuple

__all__ = [
    "VelkorError",
    "Status",
    "store",
    "enable_storage",
    "get_frames",
    "take_frames",
    "clear_frames",
    "initialize",
    "uninitialize",
    "status",
    "version",
]

# A record is at most this long: store() takes its length as an int16_t.
MAX_RECORD = 32767


class VelkorError(Exception):
    """A call that the library reported as failed."""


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


def _load() -> ctypes.CDLL:
    lib = ctypes.CDLL(os.environ.get("VELKOR_LIBRARY") or "libvelkor.so.3")
    frames_p = ctypes.POINTER(_Frames)
    signatures = {
        "store": (None, [ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p, ctypes.c_int16]),
        "velkor_get_status": (None, [ctypes.POINTER(_Status)]),
        "velkor_enable_storage": (ctypes.c_int, [ctypes.c_bool]),
        "velkor_get_frames": (frames_p, []),
        "velkor_take_frames": (frames_p, [ctypes.POINTER(ctypes.c_uint64)]),
        "velkor_free_frames": (None, [frames_p]),
        "velkor_clear_frames": (ctypes.c_int, []),
        "velkor_initialize": (ctypes.c_bool, [ctypes.c_bool, ctypes.c_char_p]),
        "velkor_uninitialize": (None, []),
        "velkor_version": (ctypes.c_char_p, []),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


_lib = _load()


def _check(result: int, call: str) -> None:
    if result != 0:
        raise VelkorError(f"{call} failed")


def _copy_and_free(frames, call: str) -> List[bytes]:
    """The bytes of every frame of a list, which is then released."""
    if not frames:
        raise VelkorError(f"{call} failed")
    try:
        array = frames.contents
        return [ctypes.string_at(array.frames[i].data, array.frames[i].length) for i in range(array.count)]
    finally:
        _lib.velkor_free_frames(frames)


def store(kind: int, code: int, data: bytes) -> None:
    """Hands one record to the library (a frame when kind is 3 or code is 100)."""
    data = bytes(data)
    if len(data) > MAX_RECORD:
        raise ValueError(f"a record is at most {MAX_RECORD} bytes, not {len(data)}")
    _lib.store(kind, code, data, len(data))


def enable_storage(on: bool) -> None:
    """Switches recording on or off."""
    _check(_lib.velkor_enable_storage(on), "velkor_enable_storage")


def get_frames() -> List[bytes]:
    """A copy of the stored frames, in arrival order; they stay in the store."""
    return _copy_and_free(_lib.velkor_get_frames(), "velkor_get_frames")


def take_frames() -> Tuple[List[bytes], int]:
    """The stored frames, removed from the store, and the number of frames
    dropped for lack of room since the store was last emptied."""
    dropped = ctypes.c_uint64(0)
    frames = _copy_and_free(_lib.velkor_take_frames(ctypes.byref(dropped)), "velkor_take_frames")
    return frames, dropped.value


def clear_frames() -> None:
    """Empties the store and clears the overflow mark and the drop count."""
    _check(_lib.velkor_clear_frames(), "velkor_clear_frames")


def initialize(forward: bool, path: Optional[str] = None) -> bool:
    """Sets forwarding and, with a path, binds the proxy library there;
    True when a proxy is bound with all its entry points."""
    return bool(_lib.velkor_initialize(forward, None if path is None else os.fsencode(path)))


def uninitialize() -> None:
    """Unloads a bound proxy; the client operations act locally again."""
    _lib.velkor_uninitialize()


def status() -> Status:
    """The library's state, as one snapshot."""
    raw = _Status()
    _lib.velkor_get_status(ctypes.byref(raw))
    return Status(*(getattr(raw, name) for name, _ in _Status._fields_))


def version() -> str:
    """The version of the library that is loaded, e.g. "3.0.1"."""
    return _lib.velkor_version().decode("ascii")


# ---- Waiting for frames ----------------------------------------------------
#
# A wait is made of slices of at most _WAIT_SLICE_MS, so that the interpreter
# runs its signal handlers (Ctrl-C) in between, however long the timeout.

_lib.velkor_wait_frames.restype = ctypes.c_bool
_lib.velkor_wait_frames.argtypes = [ctypes.c_uint32, ctypes.c_uint32]
_WAIT_SLICE_MS = 100
_UINT32_MAX = 0xFFFFFFFF
__all__.append("wait_frames")


def wait_frames(minimum: int = 1, timeout: Optional[float] = None) -> bool:
    """Waits until the store holds at least `minimum` frames, or is
    overflowed, and returns True (at once when that holds already, and for a
    minimum of 0); then take them with take_frames().

    Returns False when `timeout` seconds pass first (None: no timeout), and
    at once when nothing more can come: recording is off, forwarding to a
    ready proxy is on, the call comes from inside a proxy's code, or the
    library has shut down. A switch-off, forwarding switched on or the
    shutdown ends every wait with False; a clear or a take makes it wait for
    frames stored after it.

    ctypes releases the interpreter lock during the library call, so other
    Python threads (producers among them) run while this one waits.
    """
    if not 0 <= minimum <= _UINT32_MAX:
        raise ValueError(f"minimum must be from 0 to {_UINT32_MAX}, not {minimum}")
    if timeout is not None and not timeout >= 0:
        raise ValueError(f"timeout must be None or at least 0, not {timeout}")
    deadline = None if timeout is None or math.isinf(timeout) else time.monotonic() + timeout
    while True:
        if deadline is None:
            slice_ms = _WAIT_SLICE_MS
        else:
            slice_ms = max(0, min(_WAIT_SLICE_MS, math.ceil((deadline - time.monotonic()) * 1000)))
        started = time.monotonic()
        if _lib.velkor_wait_frames(minimum, slice_ms):
            return True
        # A slice that timed out lasted at least slice_ms; a false that comes
        # much sooner is the library's answer (refused, or let go).
        if slice_ms == 0 or (time.monotonic() - started) * 1000 < slice_ms / 2:
            return False


# take_frames() as defined above, which takes at once.
_take_frames_at_once = take_frames


def take_frames(timeout: Optional[float] = 0.0) -> Tuple[List[bytes], int]:
    """The stored frames, removed from the store, and the number of frames
    dropped for lack of room since the store was last emptied.

    With a `timeout`, first waits up to that many seconds (None: as long as
    it takes) for at least one frame, as wait_frames(1, timeout) does; then
    takes whatever is there, which may be nothing. The default, 0, takes at
    once. ctypes releases the interpreter lock while the library waits.
    """
    if timeout is None or timeout > 0:
        wait_frames(1, timeout)
    elif timeout < 0:
        raise ValueError(f"timeout must be None or at least 0, not {timeout}")
    return _take_frames_at_once()
