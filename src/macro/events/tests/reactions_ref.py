#!/usr/bin/python3
"""Reference for the event reaction statistics (numpy) and Holm's step-down adjustment,
written from the rules; the normal tail uses Abramowitz and Stegun 7.1.26 as the rules do.

Usage: reactions_ref.py SEED OUTDIR
Writes OUTDIR/cases.txt: per record "label n_series n_events n_excluded" then the series
("day value" lines), the event days and the excluded days; and OUTDIR/expected.txt: per
record "events missing mean std_error t hit mean_abs base_mean_abs first last z p p_adj
baseline_days band verdict" (after the Holm adjustment over all records), or "none".
"""
import math
import os
import sys

import numpy as np


def as_erfc(x):
    t = 1 / (1 + 0.3275911 * x)
    return t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))) * math.exp(-x * x)


def stats(series, events, excluded):
    if not series or not events:
        return None
    days = sorted(set(events))
    smap = dict(series)
    matched = [d for d in days if d in smap]
    vals = np.array([smap[d] for d in matched])
    n = len(vals)
    if n == 0:
        return None
    mean = vals.sum() / n
    var = ((vals - mean) ** 2).sum() / (n - 1) if n > 1 else float("nan")
    se = math.sqrt(var / n) if not math.isnan(var) else float("nan")
    t = mean / se if (not math.isnan(var) and var / n > 0) else 0.0
    hit = float((vals > 0).sum()) / n
    mabs = np.abs(vals).sum() / n
    first, last = matched[0], matched[-1]
    ev = set(days)
    base = np.array([abs(v) for d, v in series if first <= d <= last and d not in ev and d not in excluded])
    mb = base.sum() / len(base) if len(base) else float("nan")
    z = p = float("nan")
    if n >= 2 and len(base) >= 2:
        ve = ((np.abs(vals) - mabs) ** 2).sum() / (n - 1)
        vb = ((base - mb) ** 2).sum() / (len(base) - 1)
        S = ve / n + vb / len(base)
        if S > 0:
            z = (mabs - mb) / math.sqrt(S)
            p = min(1.0, max(0.0, as_erfc(abs(z) / 1.4142135623730951)))
    band = 0
    if n >= 30:
        band = 3 if abs(t) >= 3 else (2 if abs(t) >= 2 else 1)
    return {"events": n, "missing": len(days) - n, "mean": mean, "se": se, "t": t, "hit": hit, "mabs": mabs,
            "mb": mb, "first": first, "last": last, "z": z, "p": p, "padj": p, "nb": len(base), "band": band}


seed, outdir = int(sys.argv[1]), sys.argv[2]
rng = np.random.default_rng(seed)
records, cases = [], []
for i in range(14):
    n = int(rng.integers(50, 400))
    day0 = 19000
    series = []
    d = day0
    for _ in range(n):
        d += int(rng.integers(1, 4))
        series.append((d, float(rng.normal(0, 1.0))))
    n_ev = [0, 1, 2, 29, 30, 31, 45, 60, 80, 100, 40, 35, 33, 70][i]
    events = [int(x) for x in rng.integers(day0, d + 10, size=n_ev)]
    if i >= 6:  # event days that move more, for a few small p values
        sm = dict(series)
        series = [(dd, v * (4.0 if dd in set(events) else 1.0)) for dd, v in series]
    excluded = [int(x) for x in rng.integers(day0, d, size=20)]
    cases.append((series, events, excluded))
    records.append(stats(series, events, set(excluded)))

elig = [r for r in records if r is not None and r["events"] >= 30 and not math.isnan(r["p"])]
m = len(elig)
order = sorted(range(m), key=lambda k: elig[k]["p"])
run = 0.0
for rank, k in enumerate(order):
    run = max(run, min(1.0, (m - rank) * elig[k]["p"]))
    elig[k]["padj"] = run
with open(os.path.join(outdir, "cases.txt"), "w") as f, open(os.path.join(outdir, "expected.txt"), "w") as e:
    for (series, events, excluded), r in zip(cases, records):
        f.write("%d %d %d\n" % (len(series), len(events), len(excluded)))
        for d, v in series:
            f.write("%d %r\n" % (d, v))
        f.write(" ".join(map(str, events)) + "\n" + " ".join(map(str, excluded)) + "\n")
        if r is None:
            e.write("none\n")
            continue
        if r["events"] < 30 or math.isnan(r["p"]):
            verdict = 0
        elif r["padj"] >= 0.01:
            verdict = 1
        else:
            verdict = 2 if r["mabs"] > r["mb"] else 3
        e.write(" ".join(repr(float(x)) for x in (r["events"], r["missing"], r["mean"], r["se"], r["t"], r["hit"],
                                                 r["mabs"], r["mb"], r["first"], r["last"], r["z"], r["p"],
                                                 r["padj"], r["nb"], r["band"], verdict)) + "\n")
