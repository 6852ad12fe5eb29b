#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the dump reader fuzzer's seed corpus (fuzz/dump_corpus): a whole
dump, a cut one, and one of each kind of damage, from the encoder of the
Python tests (tests/python/dump_encoder.py)."""
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "python"))
import dump_encoder as enc  # noqa: E402

whole = enc.dump(enc.SAMPLE, dropped=3, overflowed=True, policy=1)
seeds = {
    "whole": whole,
    "empty_store": enc.dump([]),
    "cut_in_frame": whole[:100],
    "cut_before_end": whole[: len(whole) - 52],
    "later_version": enc.header(version=2),
    "bad_frame_checksum": whole[:80] + bytes([whole[80] ^ 1]) + whole[81:],
    "unknown_kind": enc.header() + enc.entry(9, b"x"),
    "count_mismatch": enc.header() + enc.frame_entry(enc.SAMPLE[0]) + enc.end_entry(2),
    "signal_cause": enc.header(cause=1, code=11) + enc.end_entry(0),
}
folder = ROOT / "fuzz" / "dump_corpus"
folder.mkdir(exist_ok=True)
for name, data in seeds.items():
    (folder / name).write_bytes(data)
