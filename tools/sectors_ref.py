#!/usr/bin/env python3
"""Reference for the Macro tab's sector records and rotation trails, from the rules alone.

Usage: sectors_ref.py ROWS_JSONL WEEKS
Reads the sample lake's rows (one JSON object a line), keeps the yahoo split-adjusted
closes "<TICKER>|lin|D|CLOSE|split|USD" of SPY and the eleven sector funds, and prints:
  R TICKER r1 r5 r21 r63 x1 x5 x21 x63 RANK
    the price returns over 1, 5, 21 and 63 sessions, each minus SPY's return between
    the same two dates, and the rank by the 21-session figure (1 = best); "nan" when
    there is no number;
  P TICKER DATE RS MOMENTUM
    the rotation points, oldest first: ratio = close / SPY close on the common days,
    RS = 100 x ratio / mean of its last 63 values, momentum = 100 x RS / RS ten
    sessions earlier, from the last day back every 5 sessions, at most WEEKS + 1 points,
    while 72 earlier sessions exist.
Numbers are printed with repr (shortest round trip). numpy does the arithmetic.
"""
import json
import sys

import numpy as np

SECTORS = ["XLB", "XLC", "XLE", "XLF", "XLI", "XLK", "XLP", "XLRE", "XLU", "XLV", "XLY"]
HORIZONS = [1, 5, 21, 63]


def closes(rows, ticker):
    key = ticker + "|lin|D|CLOSE|split|USD"
    got = {}
    for r in rows:
        if r["source"] == "yahoo" and r["key"] == key and r["value"] is not None:
            got[r["period_start"]] = r["value"]
    days = sorted(got)
    return np.array(days, dtype=np.int64), np.array([got[d] for d in days], dtype=np.float64)


def main():
    rows = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
    weeks = int(sys.argv[2])
    spy_days, spy = closes(rows, "SPY")
    spy_at = {int(d): v for d, v in zip(spy_days, spy)}
    records = {}
    for t in SECTORS:
        days, c = closes(rows, t)
        ret, exc = [], []
        for h in HORIZONS:
            if len(c) < h + 1 or not c[-1 - h] > 0:
                ret.append(float("nan"))
                exc.append(float("nan"))
                continue
            r = c[-1] / c[-1 - h] - 1
            ret.append(r)
            a, b = spy_at.get(int(days[-1 - h])), spy_at.get(int(days[-1]))
            exc.append(r - (b / a - 1) if a and b and a > 0 else float("nan"))
        records[t] = (ret, exc, days, c)
    ranked = [t for t in SECTORS if not np.isnan(records[t][1][2])]
    ranked.sort(key=lambda t: -records[t][1][2])
    rank = {t: i + 1 for i, t in enumerate(ranked)}
    for t in SECTORS:
        ret, exc, days, c = records[t]
        print("R", t, *[repr(float(v)) for v in ret + exc], rank.get(t, 0))
    for t in SECTORS:
        _, _, days, c = records[t]
        common, ia, ib = np.intersect1d(days, spy_days, return_indices=True)
        ok = np.isfinite(c[ia]) & np.isfinite(spy[ib]) & (spy[ib] > 0)
        dates, ratio = common[ok], c[ia][ok] / spy[ib][ok]
        n = len(ratio)
        if n < 74:
            continue

        def rs(k):
            return 100 * ratio[k] / (np.sum(ratio[k - 62:k + 1]) / 63)

        pts = []
        k = n - 1
        while len(pts) < weeks + 1 and k >= 72:
            v = rs(k)
            pts.append((int(dates[k]), v, 100 * v / rs(k - 10)))
            k -= 5
        for d, v, m in reversed(pts):
            print("P", t, d, repr(float(v)), repr(float(m)))


if __name__ == "__main__":
    main()
