# SPDX-License-Identifier: MIT
"""Dumps from Python: velkor.dump(), velkor.install_crash_dump(),
velkor.remove_crash_dump() and velkor.read_dump() (docs/crash-dumps.md; the
file's layout: docs/dump-format.md)."""

import ctypes
import os
import struct
from dataclasses import dataclass
from typing import IO, Any, Iterator, List, Optional, Tuple, Union

from ._records import Record


def _crc32(data: bytes) -> int:
    # zlib is imported when a dump is first read: importing velkor loads no
    # shared library of Python's beyond what Python has loaded already.
    import zlib

    return zlib.crc32(data)


_MAGIC = b"VELKDUMP"
_VERSION = 1
_HEADER_SIZE = 64
_FRAME, _END = 1, 2
_FRAME_METADATA = 24
_MAX_FRAME = 32767
_END_BODY = 40
_CAUSES = {0: "call", 1: "signal", 2: "exception"}

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class DumpError(ValueError):
    """A file that is not a dump this module can read: not a velkor dump, a
    later version, or a damaged header."""


@dataclass(frozen=True)
class DumpHeader:
    """A dump's header and, from its closing entry, the store's counts.

    `complete` is False when the file was cut (a crash during the dump, a
    failed write) or is damaged after its header; `problem` then says what
    and where, the records are those before it, and the counts are None."""

    version: int
    process: int
    monotonic_origin_ns: int
    realtime_origin_ns: int
    cause: str  # "call" (velkor.dump()), "signal" or "exception"
    cause_code: int  # the signal number or the exception code
    complete: bool
    problem: Optional[str]
    stored: Optional[int] = None
    capacity: Optional[int] = None
    dropped: Optional[int] = None
    overflowed: Optional[bool] = None
    recording: Optional[bool] = None
    policy: Optional[str] = None  # "keep-first" or "keep-latest"
    frames: Optional[int] = None
    left_out: Optional[int] = None

    def wall_time_ns(self, record: Record) -> int:
        """A record's time on the wall clock, in nanoseconds since 1970 UTC."""
        return self.realtime_origin_ns + (record.time_ns - self.monotonic_origin_ns)


def _header(data: bytes) -> Tuple[int, int, int, int, int, int]:
    if not data:
        raise DumpError("cut: the file is empty")
    if not _MAGIC.startswith(data[:8]):
        raise DumpError('not a velkor dump: it does not start with "VELKDUMP"')
    if len(data) >= 12:
        (version,) = struct.unpack_from("<I", data, 8)
        if version > _VERSION:
            raise DumpError(f"version {version} is later than this reader knows ({_VERSION})")
        if version == 0:
            raise DumpError("damaged header: version 0")
    if len(data) >= 16 and struct.unpack_from("<I", data, 12)[0] != _HEADER_SIZE:
        raise DumpError(f"damaged header: a header size of {struct.unpack_from('<I', data, 12)[0]} bytes, not 64")
    if len(data) < _HEADER_SIZE:
        raise DumpError(f"cut inside the header, after {len(data)} of its 64 bytes: no frames")
    if struct.unpack_from("<I", data, 60)[0] != _crc32(data[:60]):
        raise DumpError("damaged header: its checksum does not match")
    version, _, process, monotonic, realtime, cause, code = struct.unpack_from("<IIQQQII", data, 8)
    return version, process, monotonic, realtime, cause, code


def _entries(data: bytes) -> Tuple[List[Record], Optional[Tuple[int, ...]], Optional[str]]:
    """The frames, the closing entry's fields and the problem, if any."""
    records: List[Record] = []
    offset = _HEADER_SIZE
    while True:
        left = len(data) - offset
        entry = f"entry {len(records) + 1} at byte {offset}"
        if left == 0:
            return records, None, f"cut after {len(records)} frames: the file ends before its closing entry"
        if left < 8:
            return records, None, f"cut after {len(records)} frames, inside {entry}"
        kind, length = struct.unpack_from("<II", data, offset)
        if kind == _FRAME:
            if length < _FRAME_METADATA or length - _FRAME_METADATA > _MAX_FRAME:
                return records, None, (f"damaged {entry}: a frame entry of {length} bytes "
                                       f"(a frame holds at most {_MAX_FRAME})")
        elif kind == _END:
            if length != _END_BODY:
                return records, None, f"damaged {entry}: a closing entry of {length} bytes, not {_END_BODY}"
        else:
            return records, None, f"damaged {entry}: unknown entry kind {kind}"
        if left < 8 + length + 4:
            return records, None, f"cut after {len(records)} frames, inside {entry}"
        body = offset + 8
        if struct.unpack_from("<I", data, body + length)[0] != _crc32(data[offset:body + length]):
            return records, None, f"damaged {entry}: its checksum does not match"
        offset = body + length + 4
        if kind == _END:
            counts = struct.unpack_from("<QQQIIII", data, body)
            if counts[0] != len(records):
                return records, None, (f"damaged: the closing entry counts {counts[0]} frames, "
                                       f"the file holds {len(records)}")
            if offset != len(data):
                return records, None, f"damaged: {len(data) - offset} bytes after the closing entry at byte {offset}"
            return records, counts, None
        sequence, time_ns, thread = struct.unpack_from("<QQQ", data, body)
        records.append(Record(data[body + _FRAME_METADATA:body + length], sequence, time_ns, thread))


def read_dump(path: _Path) -> Tuple[DumpHeader, Iterator[Record]]:
    """Reads the dump file at `path`: its header (with the store's counts)
    and an iterator of its frames as velkor.Record, in the store's order.

    A cut or damaged file still gives the frames before the problem, with
    header.complete False and header.problem saying what is wrong. A file
    that is not a dump, of a later version, or whose header is cut or
    damaged raises DumpError."""
    with open(os.fsdecode(path), "rb") as file:
        data = file.read()
    version, process, monotonic, realtime, cause, code = _header(data)
    records, counts, problem = _entries(data)
    fields: dict[str, Any] = {}
    if counts is not None:
        frames, left_out, dropped, stored, capacity, policy, flags = counts
        fields = dict(stored=stored, capacity=capacity, dropped=dropped, overflowed=bool(flags & 2),
                      recording=bool(flags & 1), policy="keep-latest" if policy == 1 else "keep-first",
                      frames=frames, left_out=left_out)
    header = DumpHeader(version, process, monotonic, realtime, _CAUSES.get(cause, "unknown"), code,
                        problem is None, problem, **fields)
    return header, iter(records)


def _dump_with_errno() -> Any:
    """velkor_dump through a second handle on the library, one with which
    ctypes keeps each call's errno."""
    from . import library_path

    global _errno_library
    if _errno_library is None:
        library = ctypes.CDLL(library_path, use_errno=True)
        library.velkor_dump.argtypes = [ctypes.c_int]
        library.velkor_dump.restype = ctypes.c_int
        _errno_library = library
    return _errno_library.velkor_dump


_errno_library: Optional[ctypes.CDLL] = None


def dump(file: Union[int, IO[Any]]) -> int:
    """Writes the frames that the store holds now, with their metadata, to
    `file` (a descriptor, or a file object with fileno(), which is flushed
    first), and removes nothing. Returns the number of frames written; a
    failed write raises OSError with its errno."""
    if isinstance(file, int):
        fd = file
    else:
        file.flush()
        fd = file.fileno()
    written: int = _dump_with_errno()(fd)
    if written < 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error))
    return written


def install_crash_dump(path: _Path) -> None:
    """Writes a dump to `path` ("%p" is replaced by the process id) when the
    process crashes (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT), then hands
    the signal on to the handler installed before. A path that cannot be
    written raises velkor.VelkorError with the library's reason."""
    from . import VelkorError, _lib, last_error

    if _lib.velkor_install_crash_dump(os.fsencode(path)) != 0:
        raise VelkorError("velkor_install_crash_dump", last_error())


def remove_crash_dump() -> None:
    """Puts back the handlers that install_crash_dump() replaced."""
    from . import _lib

    _lib.velkor_remove_crash_dump()
