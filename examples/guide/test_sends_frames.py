# SPDX-License-Identifier: MIT
"""The usual test of a system that sends frames, with the fixture of velkor's
pytest plugin (pytest loads it by itself when velkor is installed)."""
import threading

import pytest

import velkor
from velkor.pytest_plugin import Recorder


class Door:
    """The system under test: it sends a frame on each move, from a thread."""

    def move(self, *states: str) -> threading.Thread:
        def run() -> None:
            for state in states:
                velkor.store(velkor.FRAME_KIND, 0, f"DOOR|STATE|{state}")
        sender = threading.Thread(target=run)
        sender.start()
        return sender


def test_the_door_reports_each_move(velkor_recorder: Recorder) -> None:
    Door().move("opening", "open", "closing")
    records = velkor_recorder.wait(3, timeout=5)  # the three frames, or fewer after 5 s
    assert [record.data for record in records] == [b"opening", b"open", b"closing"]


@pytest.mark.velkor(no_drops=True)  # fails at teardown if the store overflowed
def test_the_door_sends_nothing_when_still(velkor_recorder: Recorder) -> None:
    assert velkor_recorder.take(timeout=0.2) == []
