#!/usr/bin/env python3
"""An independent reading of the usage batch schema, used to cross-check the program's
check. Each file named on the command line is checked and one line is printed for it:
"ok <events> <install_id>" or "<path>: <message>". A JSON syntax error prints
"$: JSON error" alone (the reader's position and wording are the program's own)."""
import json
import math
import sys

MAX_BYTES = 131072
I64_MIN, I64_MAX = -(2 ** 63), 2 ** 63 - 1

VENUES = ["binanceus", "coinbase", "kraken", "krakenfut", "bitstamp", "gemini", "synth", "replay", "paper", "other"]
BACKENDS = ["dx12", "vulkan", "metal", "other", "none"]

ROOT = ["schema", "batch_id", "install_id", "app_version", "os", "arch", "created_hour", "events"]
# Per kind: (member, reader, arguments) in the order the members are checked, and the limit.
KINDS = {
    "session": ([("kind", "text", None), ("count", "int", (1, 100000))], 8),
    "feature": ([("kind", "text", None), ("id", "name", None), ("count", "int", (1, 100000000))], 400),
    "view": ([("kind", "text", None), ("venue", "list", VENUES), ("symbol", "symbol", None),
              ("units", "int", (1, 100000000))], 400),
    "perf": ([("kind", "text", None), ("frames", "int", (0, I64_MAX)), ("frame_ms_p50", "num", None),
              ("frame_ms_p99", "num", None), ("frame_ms_max", "num", None), ("lag_samples", "int", (0, I64_MAX)),
              ("feed_lag_ms_p50", "num", None), ("feed_lag_ms_p99", "num", None),
              ("gpu_backend", "list", BACKENDS), ("refresh_hz", "int", (0, 1000))], 48),
    "crash": ([("kind", "text", None), ("type", "list", ["panic", "gpu_lost"]), ("count", "int", (1, 100000))], 8),
}
KIND_ORDER = ["session", "feature", "view", "perf", "crash"]


class Fail(Exception):
    pass


class Obj(list):
    """A JSON object kept as its (name, value) pairs in document order."""


class Int(int):
    pass


def parse_int(text):
    v = int(text)
    return Int(v) if I64_MIN <= v <= I64_MAX else float(v)


def no_constants(name):
    raise ValueError("not JSON: " + name)


def first(obj, name):
    for k, v in obj:
        if k == name:
            return v
    return None


def is_int(v):
    return isinstance(v, Int)


def is_text(v):
    return isinstance(v, str)


def lower_hex(s, n):
    return len(s) == n and all(c in "0123456789abcdef" for c in s)


def alnum_runs_ok(s, max_digits):
    digits = 0
    for c in s:
        digits = digits + 1 if c.isascii() and c.isdigit() else 0
        if digits > max_digits:
            return False
    run = ""
    for c in s + "\0":
        if c.isascii() and c.isalnum():
            run += c
        else:
            if len(run) >= 12 and any(x.isdigit() for x in run) and any(x.isalpha() for x in run):
                return False
            run = ""
    return True


def name_ok(s):
    b = s.encode()
    if not (1 <= len(b) <= 48) or not ("a" <= s[0] <= "z"):
        return False
    if any(not (("a" <= c <= "z") or ("0" <= c <= "9") or c in "-._") for c in s):
        return False
    return alnum_runs_ok(s, 5)


def symbol_ok(s):
    b = s.encode()
    if not (1 <= len(b) <= 24) or not (s[0].isascii() and s[0].isalnum()):
        return False
    if any(not ((c.isascii() and c.isalnum()) or c in "-./:_") for c in s):
        return False
    return alnum_runs_ok(s, 7)


def version_ok(s):
    if not (1 <= len(s.encode()) <= 32):
        return False
    cut = [i for i in (s.find("-"), s.find("+")) if i >= 0]
    core, suffix = (s[:min(cut)], s[min(cut) + 1:]) if cut else (s, None)
    if suffix is not None:
        if suffix == "" or any(not ((c.isascii() and c.isalnum()) or c == ".") for c in suffix):
            return False
    parts = core.split(".")
    return len(parts) == 3 and all(1 <= len(p) <= 6 and all("0" <= c <= "9" for c in p) for p in parts)


def member_set(v, path, names):
    if not isinstance(v, Obj):
        raise Fail(path, "must be an object")
    for k, _ in v:
        if k not in names:
            raise Fail(path + "." + k, "field is not in the allowed schema")
    for n in names:
        c = sum(1 for k, _ in v if k == n)
        if c == 0:
            raise Fail(path + "." + n, "required field is missing")
        if c > 1:
            raise Fail(path + "." + n, "field appears twice")


def read(v, path, reader, arg):
    if reader == "int":
        if not is_int(v):
            raise Fail(path, "must be a whole number")
        lo, hi = arg
        if v < lo or v > hi:
            raise Fail(path, "must be between %d and %d" % (lo, hi))
    elif reader == "num":
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            raise Fail(path, "must be a number")
        f = float(v)
        if not math.isfinite(f) or f < 0 or f > 3600000:
            raise Fail(path, "must be between 0 and 3600000")
    else:
        if not is_text(v):
            raise Fail(path, "must be text")
        if reader == "list" and v not in arg:
            raise Fail(path, "not one of the allowed values")
        if reader == "name" and not name_ok(v):
            raise Fail(path, "not a built-in command name")
        if reader == "symbol" and not symbol_ok(v):
            raise Fail(path, "not a symbol name")


def check(raw):
    if len(raw) > MAX_BYTES:
        raise Fail("$", "batch is too large")
    try:
        doc = json.loads(raw.decode("utf-8"), object_pairs_hook=Obj, parse_int=parse_int, parse_constant=no_constants)
    except (ValueError, UnicodeDecodeError):
        raise Fail("$", "JSON error")
    member_set(doc, "$", ROOT)
    schema = first(doc, "schema")
    read(schema, "$.schema", "int", (0, 1000))
    if schema != 1:
        raise Fail("$.schema", "unknown schema version")
    for name, n in (("batch_id", 16), ("install_id", 32)):
        v = first(doc, name)
        read(v, "$." + name, "text", None)
        if not lower_hex(v, n):
            raise Fail("$." + name, "must be %d hex digits" % n)
    v = first(doc, "app_version")
    read(v, "$.app_version", "text", None)
    if not version_ok(v):
        raise Fail("$.app_version", "not a version number")
    read(first(doc, "os"), "$.os", "list", ["windows", "macos", "linux", "other"])
    read(first(doc, "arch"), "$.arch", "list", ["x86_64", "aarch64", "other"])
    read(first(doc, "created_hour"), "$.created_hour", "int", (0, 10000000))
    events = first(doc, "events")
    if not isinstance(events, list) or isinstance(events, Obj):
        raise Fail("$.events", "must be a list")
    counts = dict.fromkeys(KIND_ORDER, 0)
    for i, ev in enumerate(events):
        p = "$.events[%d]" % i
        kind = first(ev, "kind") if isinstance(ev, Obj) else None
        if not is_text(kind):
            raise Fail(p + ".kind", "must be text")
        if kind not in KINDS:
            raise Fail(p + ".kind", "unknown event kind")
        fields, _ = KINDS[kind]
        member_set(ev, p, [f[0] for f in fields])
        for name, reader, arg in fields:
            read(first(ev, name), p + "." + name, reader, arg)
        counts[kind] += 1
    for k in KIND_ORDER:
        if counts[k] > KINDS[k][1]:
            raise Fail("$.events", "too many %s events" % k)
    return len(events), first(doc, "install_id")


def main():
    out = []
    for name in sys.argv[1:]:
        with open(name, "rb") as f:
            raw = f.read()
        try:
            n, label = check(raw)
            out.append("ok %d %s" % (n, label))
        except Fail as e:
            out.append("%s: %s" % e.args)
    sys.stdout.write("\n".join(out) + ("\n" if out else ""))


if __name__ == "__main__":
    main()
