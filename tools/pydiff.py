#!/usr/bin/env python3
"""Reference answers for the differential test of src/base (pydiff_test.cpp).

Reads one JSON array per line on standard input, [operation, arguments...],
and writes one JSON line per input with CPython's answer. Text travels as
lists of code points, floats as float.hex() strings and byte strings as lists
of integers, so that neither side depends on the other's string or number
formatting.
"""
import json
import sys


def s(cps):
    return "".join(map(chr, cps))


def cps(text):
    return [ord(c) for c in text]


def f(h):
    return float.fromhex(h)


def fh(x):
    return float.hex(x)


def build(tree):
    kind = tree[0]
    if kind == "n":
        return None
    if kind == "b":
        return bool(tree[1])
    if kind == "i":
        return int(tree[1])
    if kind == "f":
        return f(tree[1])
    if kind == "s":
        return s(tree[1])
    if kind == "l":
        return [build(t) for t in tree[1]]
    if kind == "d":
        return {s(k): build(v) for k, v in tree[1]}
    raise ValueError(kind)


def tree_of(v):
    if v is None:
        return ["n"]
    if isinstance(v, bool):
        return ["b", v]
    if isinstance(v, int):
        return ["i", str(v)]
    if isinstance(v, float):
        return ["f", fh(v)]
    if isinstance(v, str):
        return ["s", cps(v)]
    if isinstance(v, list):
        return ["l", [tree_of(x) for x in v]]
    if isinstance(v, dict):
        return ["d", [[cps(k), tree_of(x)] for k, x in v.items()]]
    raise TypeError(type(v))


def or_none(fn):
    try:
        return fn()
    except (ValueError, UnicodeError, OverflowError):
        return None


def decode_table(name):
    out = []
    for b in range(256):
        try:
            out.append(ord(bytes([b]).decode(name)))
        except UnicodeDecodeError:
            out.append(-1)
    return out


def answer(op, a):
    if op == "round":
        return fh(round(f(a[0]), a[1]))
    if op == "roundi":
        return round(f(a[0]))
    if op == "fixed":
        return "%.*f" % (a[1], f(a[0]))
    if op == "general":
        return "%.*g" % (a[1], f(a[0]))
    if op == "g":
        return "%g" % f(a[0])
    if op == "sci":
        return "%.*e" % (a[1], f(a[0]))
    if op == "repr":
        return repr(f(a[0]))
    if op == "fdiv":
        x, y = f(a[0]), f(a[1])
        return [fh(x // y), fh(x % y)]
    if op == "idiv":
        return [a[0] // a[1], a[0] % a[1]]
    if op == "split":
        return [cps(w) for w in s(a[0]).split(None, a[1])]
    if op == "splitsep":
        return [cps(w) for w in s(a[0]).split(s(a[1]), a[2])]
    if op == "rsplit":
        return [cps(w) for w in s(a[0]).rsplit(None, a[1])]
    if op == "rsplitsep":
        return [cps(w) for w in s(a[0]).rsplit(s(a[1]), a[2])]
    if op == "splitlines":
        return [cps(w) for w in s(a[0]).splitlines(a[1])]
    if op == "strip":
        t = s(a[0])
        return [cps(t.strip()), cps(t.lstrip()), cps(t.rstrip())]
    if op == "stripc":
        t, c = s(a[0]), s(a[1])
        return [cps(t.strip(c)), cps(t.lstrip(c)), cps(t.rstrip(c))]
    if op == "case":
        t = s(a[0])
        return [cps(t.lower()), cps(t.upper())]
    if op == "preds":
        t = s(a[0])
        return [t.isspace(), t.isalpha(), t.isalnum(), t.isdecimal(), t.isdigit(),
                t.isnumeric(), t.isupper(), t.islower()]
    if op == "replace":
        return cps(s(a[0]).replace(s(a[1]), s(a[2]), a[3]))
    if op == "int":
        return or_none(lambda: str(int(s(a[0]), a[1])))
    if op == "float":
        return or_none(lambda: fh(float(s(a[0]))))
    if op == "dumps":
        v = build(a[0])
        return [cps(json.dumps(v, ensure_ascii=False)),
                cps(json.dumps(v, ensure_ascii=False, indent=2)),
                cps(json.dumps(v)),
                cps(json.dumps(v, ensure_ascii=False, indent=0, sort_keys=True))]
    if op == "loads":
        def load():
            return tree_of(json.loads(bytes(a[0]).decode("utf-8")))
        try:
            return load()
        except (ValueError, RecursionError):
            return None
    if op == "cpdec":
        return decode_table(a[0])
    if op == "cpenc":
        t = s(a[1])
        strict = or_none(lambda: list(t.encode(a[0])))
        return [strict, list(t.encode(a[0], "replace"))]
    raise ValueError("unknown operation " + op)


def main():
    out = sys.stdout
    for line in sys.stdin:
        req = json.loads(line)
        out.write(json.dumps(answer(req[0], req[1:])))
        out.write("\n")


if __name__ == "__main__":
    main()
