# SPDX-License-Identifier: MIT
"""What the Python tests share: the state each test starts from, and the
test proxy."""

import ctypes
import os

import pytest

import velkor

CAPACITY = 10000
PROXY_PATH = os.environ["VELKOR_TEST_PROXY"]


@pytest.fixture(autouse=True)
def fresh():
    """Local recording on, an empty store, no proxy bound, forwarding off."""
    velkor.uninitialize()
    velkor.initialize(False)
    velkor.clear_frames()
    velkor.enable_storage(True)
    yield


@pytest.fixture
def proxy():
    """The test proxy bound with forwarding on, handing out p1, (null), p3;
    its C controls are reached through ctypes."""
    assert velkor.initialize(True, PROXY_PATH)
    controls = ctypes.CDLL(PROXY_PATH)
    controls.test_proxy_reset.argtypes = []
    controls.test_proxy_add_entry.argtypes = [ctypes.c_char_p]
    controls.test_proxy_throw_from.argtypes = [ctypes.c_char_p]
    controls.test_proxy_count.argtypes = [ctypes.c_char_p]
    controls.test_proxy_count.restype = ctypes.c_int32
    controls.test_proxy_reset()
    for entry in (b"p1", None, b"p3"):
        controls.test_proxy_add_entry(entry)
    yield controls
    controls.test_proxy_throw_from(None)
    velkor.uninitialize()
