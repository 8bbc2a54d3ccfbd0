#!/usr/bin/env python3
"""Plain model of the fundamentals store query, written from its rules.

Usage: query_ref.py EVENTS TEXT QUERIES
  EVENTS: raw 128-byte event records; TEXT: the text arena; QUERIES: one JSON query a line
  with the members subjects [[key,key2,kind]...], include, exclude, time_from, time_to,
  as_of, source_set [w0,w1], known_from, kind_mask, limit, latest_only, descending,
  sort_key, min_importance, now.
Prints one JSON line per query: {"ids": [[id, revision]...], "truncated", "next_big"}.
"""
import json
import struct
import sys
from functools import cmp_to_key

EVENT = struct.Struct("<3qQ4q2Q2I3H3s6Bb2HIqI4s")
NONE = -(1 << 63)
MAX = (1 << 63) - 1


def load(path):
    data = open(path, "rb").read()
    out = []
    for i in range(len(data) // 128):
        v = EVENT.unpack_from(data, i * 128)
        out.append({"time": v[0], "id": v[3], "actual": v[4], "expected": v[5], "key": v[8], "key2": v[9],
                    "text_off": v[10], "title_len": v[12], "link_len": v[13], "country": v[14], "source": v[16],
                    "kind": v[17], "importance": v[18], "subject_kind": v[20], "flags": v[23],
                    "revision": v[24], "known": v[26]})
    return out


def title(e, text):
    if e["text_off"] + e["title_len"] + e["link_len"] > len(text):
        return b""
    return text[e["text_off"]:e["text_off"] + e["title_len"]]


def fold(b):
    return bytes(c + 32 if 65 <= c <= 90 else c for c in b)


def subject_ok(q, e):
    if not q["subjects"]:
        return True
    return any(k == e["key"] and (k2 == 0 or k2 == e["key2"]) and kind == e["subject_kind"]
               for k, k2, kind in q["subjects"])


def source_ok(q, e):
    w = q["source_set"]
    if w[0] == 0 and w[1] == 0:
        return True
    s = e["source"]
    return s < 128 and (w[s // 64] >> (s % 64)) & 1 == 1


def matches(q, e, t):
    if not (q["time_from"] <= e["time"] < q["time_to"]):
        return False
    if q["kind_mask"] and not (q["kind_mask"] >> (e["kind"] % 32)) & 1:
        return False
    if e["importance"] < q["min_importance"] or not source_ok(q, e) or not subject_ok(q, e):
        return False
    ft = fold(t)
    if q["include"] and not any(fold(w.encode()) in ft for w in q["include"]):
        return False
    return not any(fold(w.encode()) in ft for w in q["exclude"])


def key(e, k, text):
    if k == 1:
        return e["importance"]
    if k == 2:
        return e["source"]
    if k == 3:
        return e["country"]
    if k == 4:
        if e["actual"] == NONE or e["expected"] == NONE:
            return 0
        d = e["actual"] - e["expected"]
        return d if NONE <= d <= MAX else 0
    if k == 5:
        t = title(e, text)
        return t[0] if t else 0
    return e["time"]


def run(events, text, q):
    upper = q["as_of"] if q["as_of"] else MAX
    ref = q["as_of"] if q["as_of"] else q["now"]
    kw = q["known_from"] > 0
    known = {e["id"] for e in events if kw and q["known_from"] <= e["known"] <= upper}
    cands = []
    kept = {}
    for pos, e in enumerate(events):
        if e["known"] > upper:
            continue
        if kw and (e["id"] not in known or (not q["latest_only"] and e["known"] < q["known_from"])):
            continue
        if not q["latest_only"]:
            cands.append(e)
        elif e["id"] not in kept or e["revision"] > events[kept[e["id"]]]["revision"]:
            kept[e["id"]] = pos
    if q["latest_only"]:
        # The kept versions in array order.
        cands = [events[p] for p in sorted(kept.values())]
    big = None
    for e in cands:
        if (e["importance"] >= 3 and e["time"] > ref and not e["flags"] & 6 and e["kind"] != 5
                and subject_ok(q, e) and source_ok(q, e) and (big is None or e["time"] < big["time"])):
            big = e
    passed = [e for e in cands if matches(q, e, title(e, text))]
    k = q["sort_key"] if q["sort_key"] <= 5 else 0
    passed.sort(key=lambda e: (key(e, k, text), e["time"], e["id"]))
    if q["descending"]:
        passed.reverse()
    n, u = len(passed), q["limit"] or 4096
    if n <= u:
        taken = passed
    elif k == 0 and not q["descending"]:
        w = sum(1 for e in passed if e["time"] < ref)
        end = u if w < u // 2 else w + u - u // 2
        end = min(end, n)
        start = end - u if end >= u else 0
        taken = passed[start:end]
    else:
        taken = passed[:u]
    return {"ids": [[e["id"], e["revision"]] for e in taken], "truncated": n > u,
            "next_big": big["id"] if big else 0}


def main():
    events = load(sys.argv[1])
    text = open(sys.argv[2], "rb").read()
    for line in open(sys.argv[3]):
        print(json.dumps(run(events, text, json.loads(line))))


if __name__ == "__main__":
    main()
