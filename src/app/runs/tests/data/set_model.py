#!/usr/bin/python3
"""A plain model of the .set reader grammar, written from its description only.

Reads a JSON file {"entries": [...], "values": [...], "sweeps": [...], "text": "..."}
and prints {"values": [...], "sweeps": [...], "unknown": [...], "clamped": [...],
"not_understood": [...], "applied": n} with every float as its repr text.
"""
import json
import math
import re
import sys

WS = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}
WS |= set(range(0x2000, 0x200B))
DEC = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\Z", re.ASCII)
SPECIAL = re.compile(r"[+-]?(inf|infinity|nan)\Z", re.ASCII | re.IGNORECASE)
SOURCES = ["open", "high", "low", "close", "hl2", "hlc3", "ohlc4", "volume", "delta", "buy_volume", "sell_volume"]
MAX_QUOTED = 4096


def lead_ws(s):
    a = 0
    while a < len(s) and ord(s[a]) in WS:
        a += 1
    return a


def trim(s):
    a = lead_ws(s)
    e = len(s)
    while e > a and ord(s[e - 1]) in WS:
        e -= 1
    return s[a:e]


def decimal(s):
    if DEC.match(s) or SPECIAL.match(s):
        return float(s)
    return None


def alow(s):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in s)


def round_half_away(v):
    if v < 0:
        return -round_half_away(-v)
    f = float(math.floor(v))
    return f + 1.0 if v - f >= 0.5 else f


def read_value(e, text):
    kind = e["kind"]
    if kind in ("number", "duration"):
        return decimal(text)
    if kind == "bool":
        t = alow(text)
        if t in ("0", "no", "off", "false"):
            return 0.0
        if t in ("1", "on", "yes", "true"):
            return 1.0
        return None
    if kind in ("choice", "source"):
        names = e["options"] if kind == "choice" else SOURCES
        for k, o in enumerate(names):
            if len(o) == len(text) and alow(o) == alow(text):
                return float(k)
        return decimal(text)
    if kind == "color":
        t = text.lstrip("#")
        if t.startswith("+"):
            t = t[1:]
        if not t or any(c not in "0123456789abcdefABCDEF" for c in t):
            return None
        v = int(t, 16)
        return float(v) if v <= 0xFFFFFFFF else None
    raise ValueError(kind)


def normalize(e, v):
    if not math.isfinite(v):
        return e["default"]
    if e.get("min") is not None and v < e["min"]:
        v = e["min"]
    if e.get("max") is not None and v > e["max"]:
        v = e["max"]
    kind = e["kind"]
    if kind == "source":
        return min(max(round_half_away(v), 0.0), 10.0)
    if kind == "choice":
        top = float(len(e["options"]) - 1) if e["options"] else 0.0
        return min(max(round_half_away(v), 0.0), top)
    if kind == "bool":
        return 1.0 if v != 0 else 0.0
    return v


def apply(entries, values, sweeps, text):
    rep = {"unknown": [], "clamped": [], "not_understood": [], "applied": 0}
    n = len(text)

    def line_end(i):
        e = text.find("\n", i)
        return n if e < 0 else e

    def skip_inline(i):
        le = line_end(i)
        rest = text[i:le]
        a = lead_ws(rest)
        return le if a == len(rest) else i + a

    def read_quoted(i):
        out = []
        j = i + 1
        used = 0
        while used < MAX_QUOTED and j < n:
            c = text[j]
            if c == '"':
                if j + 1 < n and text[j + 1] == '"':
                    out.append('"')
                    j += 2
                    used += 2
                    continue
                return "".join(out), j + 1
            out.append(c)
            used += len(c.encode("utf-8"))
            j += 1
        return None

    pos = 0
    lines = 0
    while pos < n and lines < 10000:
        fe = line_end(pos)
        phys = text[pos:fe]
        if phys.endswith("\r"):
            phys = phys[:-1]
        t = trim(phys)
        nxt = fe + 1
        if not t or t[0] in "#;":
            pos, lines = nxt, lines + 1
            continue
        start = pos + lead_ws(phys)
        have = False
        if t[0] == '"':
            r = read_quoted(start)
            if r:
                k = skip_inline(r[1])
                if k < n and text[k] == "=":
                    name, value_at, have = r[0], k + 1, True
        if not have:
            eq = t.find("=")
            if eq < 0:
                rep["not_understood"].append(t[:40])
                pos, lines = nxt, lines + 1
                continue
            name = trim(t[:eq])
            value_at = start + eq + 1
        quoted = False
        v = skip_inline(value_at)
        if v < n and text[v] == '"':
            r = read_quoted(v)
            if r:
                k = skip_inline(r[1])
                at_end = k >= n or text[k] == "\n"
                if at_end or text.startswith("||", k):
                    le = line_end(k)
                    rest = text[k:le]
                    if rest.endswith("\r"):
                        rest = rest[:-1]
                    value = r[0]
                    rng = [] if at_end else rest[2:].split("||")
                    quoted = True
        if not quoted:
            le = line_end(value_at)
            rest = text[value_at:le]
            if rest.endswith("\r"):
                rest = rest[:-1]
            fields = rest.split("||")
            value = trim(fields[0])
            rng = fields[1:]
        lines += 1 + text.count("\n", pos, le)
        pos = le + 1

        found = [i for i, e in enumerate(entries) if e["name"] == name]
        if not found:
            rep["unknown"].append(name)
            continue
        ei = found[0]
        e = entries[ei]
        x = read_value(e, value)
        if x is None:
            rep["not_understood"].append(name + "=" + value)
            continue
        val = normalize(e, x)
        if (math.isnan(x) or val != x) and e["kind"] != "bool":
            rep["clamped"].append(name + "=" + value)
        if e["index"] < len(values):
            values[e["index"]] = val
            rep["applied"] += 1
        if len(rng) >= 4 and len(sweeps) == len(entries):
            a, b, c = (decimal(trim(f)) for f in rng[:3])
            if a is not None and b is not None and c is not None and trim(rng[3]) in ("Y", "y"):
                sweeps[ei] = [a, b, c]
    return rep


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        case = json.load(f)
    values = [float(v) for v in case["values"]]
    sweeps = [None if s is None else [float(x) for x in s] for s in case["sweeps"]]
    for e in case["entries"]:
        for k in ("default", "min", "max"):
            if e.get(k) is not None:
                e[k] = float(e[k])
    rep = apply(case["entries"], values, sweeps, case["text"])
    rep["values"] = [repr(v) for v in values]
    rep["sweeps"] = [None if s is None else [repr(x) for x in s] for s in sweeps]
    json.dump(rep, sys.stdout)


main()
