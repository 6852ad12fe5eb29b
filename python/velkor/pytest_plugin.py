# SPDX-License-Identifier: MIT
"""velkor's pytest plugin, registered through the pytest11 entry point of the
wheel and of the Debian package under its module's name, so that -p
velkor.pytest_plugin (as from a checkout) or pytest_plugins naming it
loads it once.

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
from typing import Deque, Dict, Generator, Iterator, List, Optional

import pytest

import velkor

_WATCHES = pytest.StashKey[Dict[str, "_Watch"]]()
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
    watches: Dict[str, _Watch] = {}
    config.stash[_WATCHES] = watches
    config.pluginmanager.register(_Reports(watches), "velkor-reports")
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
            with open(os.path.join(self._directory, _artifact_name(self._item) + ".vdump"), "wb") as out:
                dump(out)

    def keep_records(self) -> None:
        """The records the recorder took or drained, once it has them all."""
        if self._directory is None or self.kept:
            return
        self._recorder.write_json_lines(os.path.join(self._directory, _artifact_name(self._item) + ".jsonl"))
        self.kept = True


class _Watch:
    """One test that uses the fixture, from its setup to its last report."""

    def __init__(self, item: pytest.Item, recorder: Recorder) -> None:
        self.recorder = recorder
        self.artifacts = _Artifacts(item, recorder)
        self.shown = item.config.getoption("velkor_frames")
        self.failed: Dict[str, bool] = {}

    def report(self, report: pytest.TestReport) -> None:
        """Shows the records in the first failed report of the test."""
        first = not any(self.failed.values())
        self.failed[str(report.when)] = report.failed
        if not (report.failed and first):
            return
        if report.when != "teardown":
            # The fixture's teardown has not run yet: the store still holds
            # what the test did not take.
            self.artifacts.keep_store()
            self.recorder.drain()
            self.artifacts.keep_records()
        report.sections.append(("velkor frames", self.recorder.report(self.shown)))




@pytest.fixture
def velkor_recorder(request: pytest.FixtureRequest) -> Generator[Recorder, None, None]:
    """An empty store with recording on for the test; afterwards the
    recording switch as it was, and the store empty again."""
    item = request.node
    config = request.config
    recorder = Recorder(config.getoption("velkor_frames"), config.getoption("velkor_artifacts") is not None)
    watch = _Watch(item, recorder)
    was_recording = velkor.status().recording
    velkor.clear_frames()
    velkor.enable_storage(True)
    config.stash[_WATCHES][item.nodeid] = watch
    try:
        yield recorder
        marker = item.get_closest_marker("velkor")
        no_drops = bool(marker is not None and marker.kwargs.get("no_drops", False))
        dropped = recorder.dropped + velkor.status().dropped
        failing = watch.failed.get("call", False) or (no_drops and dropped > 0)
        if failing:
            watch.artifacts.keep_store()
        recorder.drain()
        if failing:
            watch.artifacts.keep_records()
    finally:
        velkor.enable_storage(was_recording)
        velkor.clear_frames()
    if no_drops and recorder.dropped:
        pytest.fail(f"velkor: {recorder.dropped} frame(s) dropped during the test (no_drops=True)", pytrace=False)


class _Reports:
    """Hands each report of a watched test to its watch as it is made:
    before the next phase of the test runs, and long before the terminal
    shows the failures."""

    def __init__(self, watches: Dict[str, _Watch]) -> None:
        self._watches = watches

    def pytest_runtest_logreport(self, report: pytest.TestReport) -> None:
        watch = self._watches.get(report.nodeid)
        if watch is not None:
            watch.report(report)
            if report.when == "teardown":
                del self._watches[report.nodeid]
