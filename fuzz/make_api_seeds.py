#!/usr/bin/env python3
"""Writes the API fuzzer's seed corpus (fuzz/api_corpus): one input for each
road through the API that a seed should open. The format is in api_ops.h."""
import pathlib

STORE, FILL, ENABLE, C_ENABLE, GET, C_GET, TAKE, C_TAKE, CLEAR, C_CLEAR = range(10)
STATUS, C_STATUS, INIT, C_INIT, UNINIT, C_UNINIT, SET_LIST, PLAN = range(10, 18)
A, B, I = range(3)
NULL, EMPTY, PATH_A, PATH_B, PATH_I, MISSING = range(6)
ENABLE_EP, GET_EP, DESTROY_EP, CLEAR_EP = range(4)


def store(text):
    data = text.encode()
    return [STORE, 0, len(data)] + list(data)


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
}

directory = pathlib.Path(__file__).resolve().parent / "api_corpus"
directory.mkdir(exist_ok=True)
for name, data in SEEDS.items():
    (directory / name).write_bytes(data)
