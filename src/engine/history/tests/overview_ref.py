#!/usr/bin/python3
"""Independent reference for overview bars: writes bars_1m.bin files into the
given recorded-day folders and prints the bars each listed request should
answer, built with the standard library only (zoneinfo for the session).

usage: overview_ref.py ROOT_DAY_FOLDER_PATTERN  (folders given as DAY=PATH args)
Output: one block per request: "REQ kind secs count level" then one line per
bar: start end open high low close volume delta delta_high delta_low cum trades flags,
then "TRIMMED 0|1".
"""
import struct
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

NY = ZoneInfo("America/New_York")
NS = 1_000_000_000
OPEN_MIN, CLOSE_MIN = 570, 960  # 09:30 - 16:00 New York


def local_utc_ns(day, minutes):
    """UTC ns of a New York wall-clock time `minutes` after midnight of a local date."""
    return int((datetime.combine(day, datetime.min.time()) + timedelta(minutes=minutes)).replace(tzinfo=NY).timestamp()) * NS


def session_start(t_ns):
    """Start of the session an instant belongs to: the first session, from the
    day before its local date on, that has not ended yet."""
    local = datetime.fromtimestamp(t_ns // NS, tz=timezone.utc).astimezone(NY).date()
    for i in range(-1, 15):
        day = local + timedelta(days=i)
        if local_utc_ns(day, CLOSE_MIN) > t_ns:
            return local_utc_ns(day, OPEN_MIN)
    raise SystemExit("no session")


def minutes_for(day_number):
    y, m, d = day_number // 10000, day_number // 100 % 100, day_number % 100
    base = int(datetime(y, m, d, 13, 0, tzinfo=timezone.utc).timestamp()) * NS
    out = []
    for k in range(0, 8 * 60 + 31, 7):
        t = base + k * 60 * NS
        o = 1000 + (k * 13 + d) % 97
        h, l = o + k % 5, o - k % 3
        c = l + (k % 4)
        v = 1 + k % 9
        dl = (k % 11) - 5
        out.append((t, o, h, l, c, v, dl, 1 + k % 3))
    return out



def build(per_day, kind, secs, count, level):
    if kind == 10:
        L = secs
    else:
        L = max((CLOSE_MIN - OPEN_MIN) * 60, 60)
    c = max(count, 1)
    # Newest day first, until enough minutes are held for c bars.
    need = (max(L // 60, 1) + 1) * c
    minutes = []
    for recs in reversed(per_day):
        minutes = recs + minutes
        if len(minutes) >= need:
            break
    minutes.sort(key=lambda r: r[0])
    bars = []
    for (t, o, h, l, cl, v, d, n) in minutes:
        s = session_start(t)
        b = s if kind == 11 else s + ((t - s) // (L * NS)) * L * NS
        if bars and bars[-1][0] == b:
            x = bars[-1]
            x[3] = max(x[3], h); x[4] = min(x[4], l); x[5] = cl; x[1] = t + 60 * NS
            x[6] += v; x[7] += d; x[11] += n
            x[8] = max(x[8], x[7]); x[9] = min(x[9], x[7])
        else:
            bars.append([b, t + 60 * NS, o, h, l, cl, v, d, max(d, 0), min(d, 0), 0, n, 32])
    cum = 0
    for x in bars:
        cum += x[7]
        x[10] = cum
    trimmed = len(bars) > c
    bars = bars[-c:] if trimmed else bars
    if level > 0:
        f = len(bars) if level >= 16 else 16 ** level
        groups = []
        for i in range(0, len(bars), f):
            g = bars[i:i + f]
            groups.append([g[0][0], g[-1][1], g[0][2], max(x[3] for x in g), min(x[4] for x in g), g[-1][5],
                           sum(x[6] for x in g), sum(x[7] for x in g), max(x[7] for x in g), min(x[7] for x in g),
                           g[-1][10], sum(x[11] for x in g), g[0][12] | 32])
        bars = groups
    return bars, trimmed


def main():
    header_bytes = bytes.fromhex(sys.argv[1])
    folders = [a.split("=", 1) for a in sys.argv[2:]]
    per_day = []
    for day, path in sorted(folders):
        recs = minutes_for(int(day))
        blob = bytearray(header_bytes)
        for (t, o, h, l, c, v, d, n) in recs:
            blob += struct.pack("<qqqqqqqIB3x", t, o, h, l, c, v, d, n, 1)
        with open(path + "/bars_1m.bin", "wb") as f:
            f.write(blob)
        per_day.append(recs)
    for (kind, secs, count, level) in [(10, 1800, 20, 0), (11, 0, 5, 0), (10, 300, 300, 1), (10, 60, 0, 0),
                                       (11, 0, 2, 16)]:
        bars, trimmed = build(per_day, kind, secs, count, level)
        print("REQ", kind, secs, count, level)
        for x in bars:
            print(*x)
        print("TRIMMED", int(trimmed))


main()
