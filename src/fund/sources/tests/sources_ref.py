#!/usr/bin/env python3
"""Reference of the simple polling sources, written from the services' answers with json
and python3-xxhash: one JSON line per event the source should make.

Usage: sources_ref.py altme FILE NOW_NS
       sources_ref.py defillama FILE NOW_NS
       sources_ref.py dydx FILE NOW_NS        (the first poll: predictions and open interest)
       sources_ref.py eurostat FILE NOW_NS
       sources_ref.py effr DATE...   (the publication time of each date's rate, by zoneinfo)
       sources_ref.py mempool FOLDER NOW_NS   (fees.json, difficulty.json, hashrate.json, height.txt)
Lines hold id, time_ns, actual, expected (when the source sets it), before, revised_before, flags, known_ns, title and body.
"""
import datetime
import json
import math
import sys
from zoneinfo import ZoneInfo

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
        yield {"id": "%d" % event_id(72, 20, str(secs)), "time_ns": t, "actual": half_away(value), "before": prev,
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
    yield {"id": "%d" % event_id(71, 19, "stable|%d" % day_index), "time_ns": day_index * 86_400_000_000_000,
           "actual": half_away(sums[0] / 0.01), "before": half_away(sums[1] / 0.01),
           "revised_before": half_away(sums[2] / 0.01), "flags": 2, "known_ns": now,
           "title": "Dollar stablecoins in circulation", "body": json.dumps({"top": top}, separators=(",", ":"), ensure_ascii=False)}


def mempool(folder, now):
    slot = now // 600_000_000_000 * 600_000_000_000
    f = json.load(open(folder + "/fees.json"))
    fees = [num(f[k]) for k in ("fastestFee", "halfHourFee", "hourFee", "economyFee")]
    yield {"id": "%d" % event_id(70, 19, "fees|%d" % slot), "time_ns": slot, "actual": half_away(fees[0]),
           "expected": half_away(fees[1]), "before": half_away(fees[2]), "revised_before": half_away(fees[3]),
           "flags": 2, "known_ns": now, "title": "Bitcoin network fees", "body": ""}
    d = json.load(open(folder + "/difficulty.json"))
    retarget = int(num(d["estimatedRetargetDate"])) * 1_000_000
    t = retarget // 3_600_000_000_000 * 3_600_000_000_000
    yield {"id": "%d" % event_id(70, 19, "difficulty|" + repr(float(d["nextRetargetHeight"])).removesuffix(".0")),
           "time_ns": t, "actual": half_away(num(d["difficultyChange"]) / 1e-6),
           "expected": half_away(num(d["progressPercent"]) / 1e-6),
           "before": half_away(num(d["remainingBlocks"]) / 1e-6), "revised_before": NONE,
           "flags": 0 if t > now else 2, "known_ns": now, "title": "Bitcoin difficulty adjustment", "body": ""}
    h = json.load(open(folder + "/hashrate.json"))
    yield {"id": "%d" % event_id(70, 19, "hashrate|%d" % slot), "time_ns": slot,
           "actual": half_away(num(h["currentHashrate"]) / 1_000_000), "expected": NONE, "before": NONE,
           "revised_before": NONE, "flags": 2, "known_ns": now, "title": "Bitcoin hashrate", "body": ""}
    yield {"id": "%d" % event_id(70, 19, "height|%d" % slot), "time_ns": slot,
           "actual": int(open(folder + "/height.txt").read().strip()), "expected": NONE, "before": NONE,
           "revised_before": NONE, "flags": 2, "known_ns": now, "title": "Bitcoin block height", "body": ""}


def key_id(kind, text):
    return xxhash.xxh64(bytes([kind]) + text.encode(), seed=0x46554E44).intdigest() or 1


def dydx(doc, now):
    hour = now // 3_600_000_000_000 * 3_600_000_000_000
    nxt, bucket = hour + 3_600_000_000_000, now // 300_000_000_000 * 300_000_000_000
    for market, v in doc["markets"].items():
        if market.split("-")[0].upper() not in ("BTC", "ETH") or not isinstance(v, dict):
            continue
        if v.get("status") != "ACTIVE":
            continue
        rate, price, oi = (num(v.get(k)) for k in ("nextFundingRate", "oraclePrice", "openInterest"))
        if rate is None or price is None or oi is None:
            continue
        yield {"id": "%d" % key_id(15, "dydx|%s|%d" % (market, nxt // 10**9)), "time_ns": nxt, "actual": NONE,
               "expected": half_away(rate / 1e-12), "before": NONE, "revised_before": NONE, "flags": 0x100,
               "known_ns": now, "title": market + " funding", "body": ""}
        yield {"id": "%d" % event_id(63, 16, "dydx|%s|%d" % (market, bucket // 10**9)), "time_ns": bucket,
               "actual": half_away(oi * price / 0.01), "expected": half_away(price / 0.01), "before": NONE,
               "revised_before": NONE, "flags": 0x102, "known_ns": now, "title": market + " open interest",
               "body": ""}


def effr_publication(dates):
    """09:00 New York of the first weekday after each New York date, by zoneinfo."""
    ny = ZoneInfo("America/New_York")
    for text in dates:
        d = datetime.date.fromisoformat(text) + datetime.timedelta(days=1)
        while d.weekday() >= 5:
            d += datetime.timedelta(days=1)
        p = datetime.datetime(d.year, d.month, d.day, 9, 0, tzinfo=ny)
        print(int(p.timestamp()) * 1_000_000_000)


def slug(name):
    out, gap = "", False
    for ch in name:
        if ("a" <= ch.lower() <= "z" and ch.isascii()) or ch.isdigit() and ch.isascii():
            if gap and out:
                out += "_"
            out, gap = out + ch.lower(), False
        else:
            gap = True
    return out


def fnv1a32(text):
    h = 0x811C9DC5
    for b in text.encode():
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def eurostat(doc, now):
    lux = ZoneInfo("Europe/Luxembourg")
    for row in doc:
        if not isinstance(row, dict) or row.get("euroind") is not True:
            continue
        title, start = row.get("title"), row.get("start")
        if not isinstance(title, str) or not isinstance(start, str):
            continue
        start = start.rstrip("Z")
        try:
            local = datetime.datetime.fromisoformat(start)
        except ValueError:
            continue
        t = int(local.replace(tzinfo=lux).timestamp()) * 1_000_000_000
        series = "ea." + slug(title)
        low = title.lower()
        big = any(w in low for w in ("flash", "gdp", "unemployment", "inflation"))
        period = row.get("period")
        text = "Euro area: " + title + (" (%s)" % period if isinstance(period, str) and period else "")
        past = t < now
        yield {"id": "%d" % key_id(1, "ea|%s|%s" % (series, start[:10])), "time_ns": t, "actual": NONE,
               "expected": NONE, "before": NONE, "revised_before": NONE, "flags": 0x1000 if past else 0,
               "known_ns": min(t - 7 * 86_400_000_000_000, now) if past else now, "title": text, "body": "",
               "importance": 3 if big else 2, "series": fnv1a32(series)}


def main():
    if sys.argv[1] == "effr":
        effr_publication(sys.argv[2:])
        return
    which, path, now = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if which == "mempool":
        events = mempool(path, now)
    else:
        events = {"altme": altme, "defillama": defillama, "dydx": dydx, "eurostat": eurostat}[which](json.load(open(path, encoding="utf-8")), now)
    for e in events:
        print(json.dumps(e))


main()
