#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the API fuzzer's seed corpus (fuzz/api_corpus): one input for each
road through the API that a seed should open. The format is in api_ops.h."""
import pathlib

STORE, FILL, ENABLE, C_ENABLE, GET, C_GET, TAKE, C_TAKE, CLEAR, C_CLEAR = range(10)
STATUS, C_STATUS, INIT, C_INIT, UNINIT, C_UNINIT, SET_LIST, PLAN = range(10, 18)
C_STORE, WAIT, HELD_GET, C_TAKE_RECORDS, SET_RETENTION = range(18, 23)
# set-retention's byte: the capacity's index, keep latest, an unknown policy.
CAPACITY_7, CAPACITY_DEFAULT, CAPACITY_0, CAPACITY_TOO_LARGE = 3, 4, 0, 6
KEEP_LATEST, UNKNOWN_POLICY = 8, 16
A, B, I = range(3)
NULL, EMPTY, PATH_A, PATH_B, PATH_I, MISSING = range(6)
ENABLE_EP, GET_EP, DESTROY_EP, CLEAR_EP = range(4)


def store(text):
    data = text.encode()
    return [STORE, 0, len(data)] + list(data)


def c_store(text, kind=None, code=None):
    """velkor_store() of the text; a kind or code of its own is one signed byte."""
    data = text.encode()
    header = (1 if kind is not None else 0) | (4 if code is not None else 0)
    numbers = [n & 0xFF for n in (kind, code) if n is not None]
    return [C_STORE, header] + numbers + [len(data)] + list(data)


def c_store_null(length):
    return [C_STORE, 2 << 5, length]


def c_store_long(pick, null=False, pattern=b"ab|", kind=None):
    """velkor_store() of 32767, 32768 or 70000 bytes (pick 0, 1, 2): the
    pattern repeated, or a null pointer."""
    header = 0x80 | ((2 if null else 1) << 5) | (1 if kind is not None else 0)
    out = [C_STORE, header] + ([kind & 0xFF] if kind is not None else []) + [pick]
    if not null:
        out += [len(pattern) - 1] + list(pattern)
    return out


def wait(minimum):
    """velkor_wait_frames(minimum, 0) for a minimum that the selector can give."""
    if minimum == 0:
        return [WAIT, 0]
    if minimum < 64:
        return [WAIT, (minimum << 2) | 1]
    if 9997 <= minimum <= 10003:
        return [WAIT, ((minimum - 9997) << 2) | 2]
    return [WAIT, ([10001, 65536, 0x7FFFFFFF, 0xFFFFFFFF].index(minimum) << 2) | 3]


def init(path, forward=True, c=False):
    return [C_INIT if c else INIT, (path << 1) | int(forward)]


def set_list(proxy, entries, null_list=False, count=None):
    shape = len(entries) | (8 if null_list else 0) | (16 if count is not None else 0)
    out = [SET_LIST, proxy, shape]
    if count is not None:
        out.append(count + 2)
    for entry in entries:
        if entry is None:
            out += [1]
        else:
            data = entry.encode()
            out += [len(data) << 1] + list(data)
    return out


def plan(proxy, entry, callback=(), throw=False):
    assert len(callback) <= 3
    out = [PLAN, proxy, entry | (4 if throw else 0) | (len(callback) << 3)]
    for op in callback:
        out += op
    return out


def plan_code(proxy, unload, callback=()):
    """A plan for the proxy's load code, or its unload code."""
    assert len(callback) <= 3
    out = [PLAN, proxy, 32 | int(unload) | (len(callback) << 3)]
    for op in callback:
        out += op
    return out


def seq(*ops):
    return bytes(b for op in ops for b in op)


SEEDS = {
    "local": seq([ENABLE, 1], store("a|b|c"), store("x"), [GET], [TAKE], [STATUS], store("|||"), [C_GET],
                 [C_TAKE, 0], [CLEAR], [C_STATUS, 0]),
    "forwarded": seq(set_list(A, ["p1", "p2"]), init(PATH_A), [ENABLE, 1], store("local"), [GET], [C_GET],
                     [TAKE], [C_TAKE, 0], [CLEAR], [C_CLEAR], [STATUS], [UNINIT], [GET], [STATUS]),
    "unbind_in_getframes": seq(set_list(A, ["p"]), plan(A, GET_EP, [[UNINIT], [C_STATUS, 0]]), init(PATH_A),
                               [GET], [STATUS], [GET]),
    "rebind_in_callback": seq(set_list(B, ["b"]), plan(A, GET_EP, [[UNINIT], init(PATH_B)]), init(PATH_A), [TAKE],
                              [STATUS], [GET]),
    "throws": seq(plan(A, GET_EP, throw=True), plan(A, CLEAR_EP, throw=True), plan(A, DESTROY_EP, throw=True),
                  plan(A, ENABLE_EP, throw=True), set_list(A, ["q"]), init(PATH_A), [GET], [TAKE], [C_GET],
                  [C_ENABLE, 1], [C_TAKE, 1], [STATUS]),
    "unbind_then_throw": seq(plan(A, CLEAR_EP, [[UNINIT]], throw=True), init(PATH_A), [CLEAR], [STATUS],
                             [UNINIT], [STATUS], init(PATH_A), [GET]),
    "reentry": seq(set_list(A, ["r"]), plan(A, GET_EP, [[GET], [C_TAKE, 0], [ENABLE, 1]]),
                   plan(A, CLEAR_EP, [store("in"), [CLEAR], [C_GET]]), init(PATH_A), [ENABLE, 1], [GET], [TAKE],
                   [STATUS]),
    "clear_records": seq(plan(A, CLEAR_EP, [store("z")]), plan(A, CLEAR_EP, [store("z2")]), init(PATH_A),
                         [ENABLE, 1], [TAKE], [C_TAKE, 0], [STATUS]),
    "incomplete": seq(init(PATH_I), [STATUS], init(PATH_A), [UNINIT], [STATUS], [GET]),
    "paths": seq(init(NULL), init(EMPTY), init(MISSING, c=True), [STATUS], init(PATH_B, forward=False),
                 [C_UNINIT], [STATUS]),
    "overflow": seq([ENABLE, 1], [FILL, 1], store("last"), store("one more"), [STATUS], [TAKE], [STATUS], [FILL, 0],
                    store("dropped"), [C_TAKE, 0], [STATUS]),
    "list_shapes": seq(set_list(A, ["a", None, "c"]), init(PATH_A), [GET], set_list(A, [], null_list=True),
                       [GET], set_list(A, ["x", "y"], count=-1), [GET], set_list(A, ["x"], count=3), [C_GET]),
    "load_code": seq(plan_code(A, False, [store("at load"), init(PATH_B), [GET]]),
                     plan_code(A, True, [[C_STATUS, 0], [GET], [UNINIT]]), [ENABLE, 1], init(PATH_A), [GET],
                     [UNINIT], [STATUS]),
    "unload_code_forwards": seq(set_list(B, ["b"]), plan(A, GET_EP, [[UNINIT], init(PATH_B)]),
                                plan_code(A, True, [[GET], [C_TAKE, 0], init(PATH_A)]), init(PATH_A), [GET],
                                [STATUS], [C_UNINIT]),
    "c_store": seq([ENABLE, 1], c_store("a|b|c"), c_store_null(0), c_store_null(5), c_store_long(0),
                   c_store_long(1), c_store_long(2), c_store_long(2, null=True), c_store_long(2, kind=5),
                   c_store("not a frame", kind=5, code=7), [STATUS], [GET], [ENABLE, 0], c_store_long(1),
                   c_store("off"), [ENABLE, 1], [FILL, 0], c_store("over"), c_store_long(1), [STATUS],
                   [C_TAKE, 0]),
    "c_store_in_callbacks": seq(set_list(A, ["p"]), plan(A, GET_EP, [c_store("in get"), c_store_null(9),
                                                                    plan(A, CLEAR_EP, [c_store_long(0)])]),
                                plan_code(A, True, [c_store("at unload"), c_store_long(2, null=True)]),
                                [ENABLE, 1], init(PATH_A), [TAKE], [STATUS], [UNINIT], [GET], [STATUS]),
    "wait": seq(wait(0), wait(3), [ENABLE, 1], store("a"), c_store("b"), store("c"), wait(3), wait(4),
                wait(10000), [FILL, 0], wait(9999), wait(10000), wait(10001), wait(0xFFFFFFFF), store("over"),
                wait(10003), [TAKE], wait(1), wait(0), [ENABLE, 0], wait(1), wait(0)),
    "wait_in_proxy_code": seq(set_list(A, ["p"]), [ENABLE, 1], store("local"), init(PATH_A), wait(0),
                              init(PATH_A, forward=False), wait(1), wait(2),
                              plan(A, GET_EP, [wait(0), [STATUS], plan(A, CLEAR_EP, [wait(0)])]), init(PATH_A),
                              [TAKE], plan_code(A, True, [wait(0), [GET]]), plan_code(B, False, [wait(0)]),
                              [UNINIT], wait(0), init(PATH_B), wait(0), [C_UNINIT], wait(0)),
    "wait_keeps_kept": seq(plan(A, CLEAR_EP, [[UNINIT], init(PATH_B)], throw=True), init(PATH_A), [CLEAR],
                           wait(0), [STATUS], init(PATH_B, forward=False), wait(0), [STATUS], [C_UNINIT],
                           [STATUS]),
    # Waits with recording off time out; a switch-off and on between a
    # timed-out wait and the next one ends the next one.
    "wait_recording_off": seq(wait(1), [ENABLE, 0], wait(1), [ENABLE, 1], [ENABLE, 0], wait(1), wait(1),
                              [C_STATUS, 0], wait(1), [ENABLE, 1], store("a"), [ENABLE, 0], wait(1)),
    # Another thread unbinds while this one handles the proxy's exception:
    # the library stays until this thread's next call.
    "held_elsewhere": seq(plan(A, GET_EP, throw=True), init(PATH_A), [HELD_GET], [STATUS], [GET], [STATUS],
                          plan(A, GET_EP, [[UNINIT]], throw=True), init(PATH_A), [HELD_GET], [STATUS],
                          [C_CLEAR], [STATUS], init(PATH_A), [HELD_GET], [STATUS]),
    # Records and their sequence numbers under both policies, a capacity
    # that comes into force at once (an empty store) or at the next take,
    # and the refusals.
    "records_and_retention": seq([ENABLE, 1], [SET_RETENTION, CAPACITY_7 | KEEP_LATEST], [FILL, 0],
                                 [C_TAKE_RECORDS, 0], store("a"), [SET_RETENTION, CAPACITY_7], [STATUS],
                                 [C_TAKE_RECORDS, 0], [FILL, 1], [STATUS], [C_TAKE_RECORDS, 1],
                                 [SET_RETENTION, CAPACITY_0], [SET_RETENTION, CAPACITY_TOO_LARGE],
                                 [SET_RETENTION, CAPACITY_DEFAULT | UNKNOWN_POLICY], [SET_RETENTION, CAPACITY_DEFAULT],
                                 [STATUS]),
    # A proxy's strings carry no sequence; a store in its getFrames does.
    "records_forwarded": seq(set_list(A, ["p1", "p2"]), plan(A, GET_EP, [store("inside")]), init(PATH_A),
                             [ENABLE, 1], store("local"), [C_TAKE_RECORDS, 0], [UNINIT], store("after"),
                             [C_TAKE_RECORDS, 0]),
}

directory = pathlib.Path(__file__).resolve().parent / "api_corpus"
directory.mkdir(exist_ok=True)
for name, data in SEEDS.items():
    (directory / name).write_bytes(data)
