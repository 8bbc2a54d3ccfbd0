#!/usr/bin/env python3
"""Reference of the simple polling sources, written from the services' answers with json
and python3-xxhash: one JSON line per event the source should make.

Usage: sources_ref.py altme FILE NOW_NS
       sources_ref.py defillama FILE NOW_NS
Lines hold id, time_ns, actual, before, revised_before, flags, known_ns, title and body.
"""
import json
import math
import sys

import xxhash

NONE = -(2 ** 63)


def event_id(source, kind, text):
    return xxhash.xxh64(bytes([source, kind]) + text.encode(), seed=0x46554E45).intdigest() or 1


def num(v):
    if isinstance(v, bool) or v is None:
        return None
    if isinstance(v, (int, float)):
        x = float(v)
    elif isinstance(v, str):
        try:
            x = float(v.strip())
        except ValueError:
            return None
    else:
        return None
    return x if math.isfinite(x) else None


def half_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def altme(doc, now):
    rows = doc["data"]
    for i, row in enumerate(rows):
        if not isinstance(row, dict):
            continue
        value, stamp = num(row.get("value")), num(row.get("timestamp"))
        if value is None or stamp is None:
            continue
        secs = int(stamp)
        t = secs * 1_000_000_000
        prev = NONE
        if i + 1 < len(rows) and isinstance(rows[i + 1], dict):
            p = num(rows[i + 1].get("value"))
            if p is not None:
                prev = half_away(p)
        stale = now - t > 48 * 3600 * 1_000_000_000
        title = row.get("value_classification")
        yield {"id": event_id(72, 20, str(secs)), "time_ns": t, "actual": half_away(value), "before": prev,
               "revised_before": NONE, "flags": 0x1002 if stale else 2, "known_ns": t if stale else now,
               "title": title if isinstance(title, str) and title else "Fear & Greed", "body": ""}


def defillama(doc, now):
    coins, sums = [], [0.0, 0.0, 0.0]
    for c in doc["peggedAssets"]:
        if not isinstance(c, dict) or c.get("pegType") != "peggedUSD":
            continue
        cur = (c.get("circulating") or {}).get("peggedUSD")
        if not isinstance(cur, (int, float)):
            continue
        day = (c.get("circulatingPrevDay") or {}).get("peggedUSD", cur)
        week = (c.get("circulatingPrevWeek") or {}).get("peggedUSD", cur)
        coins.append((c.get("name") if isinstance(c.get("name"), str) else "", cur))
        sums = [sums[0] + cur, sums[1] + day, sums[2] + week]
    coins.sort(key=lambda x: -x[1])
    day_index = now // 86_400_000_000_000
    top = [[n.replace('"', ""), half_away(a)] for n, a in coins[:5]]
    yield {"id": event_id(71, 19, "stable|%d" % day_index), "time_ns": day_index * 86_400_000_000_000,
           "actual": half_away(sums[0] / 0.01), "before": half_away(sums[1] / 0.01),
           "revised_before": half_away(sums[2] / 0.01), "flags": 2, "known_ns": now,
           "title": "Dollar stablecoins in circulation", "body": json.dumps({"top": top}, separators=(",", ":"), ensure_ascii=False)}


def main():
    which, path, now = sys.argv[1], sys.argv[2], int(sys.argv[3])
    doc = json.load(open(path, encoding="utf-8"))
    for e in {"altme": altme, "defillama": defillama}[which](doc, now):
        print(json.dumps(e))


main()
