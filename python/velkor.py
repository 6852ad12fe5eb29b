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
import os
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
