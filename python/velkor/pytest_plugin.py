# SPDX-License-Identifier: MIT
"""velkor's pytest plugin, registered as "velkor" through the pytest11 entry
point of the wheel and of the Debian package (in a checkout: -p
velkor.pytest_plugin).

- The fixture `velkor_recorder` clears the store and switches recording on
  before the test, and afterwards switches recording back to what it was
  and clears the store, so no frame leaks from one test into the next.
- A test that fails shows the section "velkor frames": the last records
  that the recorder handed to it and those still stored (50; set with
  --velkor-frames=N).
- --velkor-artifacts=DIR keeps, for each failed test that used the fixture,
  a dump of the store named after the test (velkor.dump where the library
  has it, read back by velkor.read_dump) and the records of the section as
  JSON Lines.
- @pytest.mark.velkor(no_drops=True) fails the test at teardown when frames
  were dropped during it, with the count.
"""

import collections
import json
import os
import re
import time
from typing import Any, Deque, Dict, Generator, Iterator, List, Optional

import pytest

import velkor

_RECORDER = pytest.StashKey["Recorder"]()
_REPORTS = pytest.StashKey[Dict[str, pytest.TestReport]]()
_DEFAULT_FRAMES = 50
# The fixture's waits end after this long unless told otherwise, so that a
# test whose system under test stays silent fails instead of hanging.
_DEFAULT_TIMEOUT = 10.0


class Recorder:
    """The fixture's face: takes from the store, and remembers what it took
    (and what was still stored when the test ended) for the report."""

    def __init__(self, shown: int, keep_all: bool) -> None:
        self.dropped = 0
        """Frames dropped for lack of room during the test, so far."""
        self.started_ns = time.monotonic_ns()
        self._seen: Deque[velkor.Record] = collections.deque(maxlen=None if keep_all else max(shown, 1))
        self._count = 0

    def _note(self, records: List[velkor.Record], dropped: int) -> List[velkor.Record]:
        self._seen.extend(records)
        self._count += len(records)
        self.dropped += dropped
        return records

    def take(self, timeout: Optional[float] = 0.0) -> List[velkor.Record]:
        """velkor.take_records(timeout), the records alone; drops add to
        `dropped`."""
        records, dropped = velkor.take_records(timeout)
        return self._note(records, dropped)

    def wait(self, minimum: int = 1, timeout: Optional[float] = _DEFAULT_TIMEOUT) -> List[velkor.Record]:
        """Takes records until at least `minimum` have come, and returns them
        all: fewer when `timeout` seconds (None: no limit) pass first or
        recording is switched off."""
        deadline = None if timeout is None else time.monotonic() + timeout
        taken: List[velkor.Record] = []
        while len(taken) < minimum:
            left = None if deadline is None else max(0.0, deadline - time.monotonic())
            came = velkor.wait_frames(minimum - len(taken), left)
            taken += self.take()
            if not came:
                break
        return taken

    def records(self, timeout: Optional[float] = _DEFAULT_TIMEOUT,
                minimum: int = 1) -> Iterator[velkor.Record]:
        """velkor.records(timeout, minimum), the records alone; drops add to
        `dropped`."""
        for item in velkor.records(timeout, minimum):
            if isinstance(item, velkor.Dropped):
                self.dropped += item.count
            else:
                self._note([item], 0)
                yield item

    def drain(self) -> None:
        """Takes what is still stored, for the report."""
        self.take()

    def report(self, shown: int) -> str:
        """The text of the section "velkor frames"."""
        seen = list(self._seen)[-shown:] if shown > 0 else []
        lines = [f"{self._count} record(s) taken or still stored, {self.dropped} dropped; "
                 f"the last {len(seen)}:"]
        for record in seen:
            lines.append(f"#{record.sequence} +{(record.time_ns - self.started_ns) / 1e9:.6f}s "
                         f"thread {record.thread}: {record.data!r}")
        return "\n".join(lines)

    def write_json_lines(self, path: str) -> None:
        """Every record the recorder remembers, one JSON object a line; data
        as text, bytes that are not UTF-8 as \\udcXX escapes (surrogateescape)."""
        with open(path, "w", encoding="utf-8") as out:
            for record in self._seen:
                out.write(json.dumps({"sequence": record.sequence, "time_ns": record.time_ns,
                                      "thread": record.thread,
                                      "data": record.data.decode("utf-8", "surrogateescape")}) + "\n")


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("velkor", "velkor frames")
    group.addoption("--velkor-frames", type=int, default=_DEFAULT_FRAMES, metavar="N",
                    help=f"records shown for a failed test that used velkor_recorder (default {_DEFAULT_FRAMES})")
    group.addoption("--velkor-artifacts", default=None, metavar="DIR",
                    help="keep a dump of the store for each failed test that used velkor_recorder, in DIR")


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers", "velkor(no_drops=False): with no_drops=True, fail the test at teardown when frames "
                   "were dropped during it")


def _artifact_name(item: pytest.Item) -> str:
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", item.nodeid).strip("_")


class _Artifacts:
    """What --velkor-artifacts keeps for a failed test, kept once."""

    def __init__(self, item: pytest.Item, recorder: Recorder) -> None:
        self._item = item
        self._recorder = recorder
        self._directory: Optional[str] = item.config.getoption("velkor_artifacts")
        self.kept = False

    def keep_store(self) -> None:
        """The dump of the store, before the recorder takes the rest."""
        if self._directory is None or self.kept:
            return
        os.makedirs(self._directory, exist_ok=True)
        dump = getattr(velkor, "dump", None)
        if dump is not None:
            with open(os.path.join(self._directory, _artifact_name(self._item) + ".velkor"), "wb") as out:
                dump(out)

    def keep_records(self) -> None:
        """The records the recorder took or drained, once it has them all."""
        if self._directory is None or self.kept:
            return
        self._recorder.write_json_lines(os.path.join(self._directory, _artifact_name(self._item) + ".jsonl"))
        self.kept = True


def _failed(item: pytest.Item, when: str) -> bool:
    empty: Dict[str, pytest.TestReport] = {}
    report = item.stash.get(_REPORTS, empty).get(when)
    return report is not None and report.failed


@pytest.fixture
def velkor_recorder(request: pytest.FixtureRequest) -> Generator[Recorder, None, None]:
    """An empty store with recording on for the test; afterwards the
    recording switch as it was, and the store empty again."""
    item = request.node
    config = request.config
    recorder = Recorder(config.getoption("velkor_frames"), config.getoption("velkor_artifacts") is not None)
    artifacts = _Artifacts(item, recorder)
    was_recording = velkor.status().recording
    velkor.clear_frames()
    velkor.enable_storage(True)
    item.stash[_RECORDER] = recorder
    item.stash[_ARTIFACTS] = artifacts
    try:
        yield recorder
        marker = item.get_closest_marker("velkor")
        no_drops = bool(marker is not None and marker.kwargs.get("no_drops", False))
        dropped = recorder.dropped + velkor.status().dropped
        failing = _failed(item, "call") or (no_drops and dropped > 0)
        if failing:
            artifacts.keep_store()
        recorder.drain()
        if failing:
            artifacts.keep_records()
    finally:
        velkor.enable_storage(was_recording)
        velkor.clear_frames()
    if no_drops and recorder.dropped:
        pytest.fail(f"velkor: {recorder.dropped} frame(s) dropped during the test (no_drops=True)", pytrace=False)


_ARTIFACTS = pytest.StashKey[_Artifacts]()


@pytest.hookimpl(hookwrapper=True)  # type: ignore[misc]  # pluggy's decorator is untyped
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo[None]) -> Generator[None, Any, None]:
    outcome = yield
    report: pytest.TestReport = outcome.get_result()
    empty: Dict[str, pytest.TestReport] = {}
    reports = item.stash.setdefault(_REPORTS, empty)
    shown_before = any(earlier.failed for earlier in reports.values())
    reports[str(report.when)] = report
    recorder = item.stash.get(_RECORDER, None)
    if recorder is None or not report.failed or shown_before:
        return
    if report.when != "teardown":
        # The fixture's teardown has not run yet: the store still holds what
        # the test did not take.
        artifacts = item.stash[_ARTIFACTS]
        artifacts.keep_store()
        recorder.drain()
        artifacts.keep_records()
    report.sections.append(("velkor frames", recorder.report(item.config.getoption("velkor_frames"))))
