#!/usr/bin/python3
"""Compare-overlay lines written plainly from their description, checked
against the chart's output. Reads one JSON file of cases, each with its inputs
(main bars, time axis view, main tick size and price exponent, overlays with
their close series) and the chart's lines, legend and price range; exits 1
and prints the first difference of every case that disagrees."""
import json
import math
import sys

I64_MAX = 2**63 - 1
I64_MIN = -(2**63)


def to_i64(v):
    if math.isnan(v):
        return 0
    if v >= 9223372036854775807.0:
        return I64_MAX
    if v <= -9223372036854775808.0:
        return I64_MIN
    return int(v)


def round_half_away(x):
    return math.copysign(math.floor(abs(x) + 0.5), x)


def visible(view):
    a, b = view["last"], view["first"]
    if b > a:
        return b, b - 1
    s, o, w = view["spacing"], view["offset"], view["width"]
    first = to_i64(math.ceil(round_half_away((float(a) + o - (w - 1) / s) * 1e6) / 1e6))
    last = to_i64(math.ceil(round_half_away((float(a) + o) * 1e6) / 1e6))
    return min(max(first, b), a), min(max(last, b), a)


BASE = {1: 0xA0A8B4, 2: 0xF0E442, 3: 0x56B4E9, 10: 0xB48CF2, 22: 0xD8CF3A}


def default_colour(venue, n):
    rgb = BASE.get(venue, 0xE69F00)
    c = [(rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255]
    if n > 0:
        t = min(0.28 * n, 0.7)
        c = [min(max(int(x + (255 - x) * t + 0.5), 0), 255) for x in c]
    return c[0] | (c[1] << 8) | (c[2] << 16) | 0xFF000000


def model(case):
    bars = case["bars"]
    unit = case["tick_units"] / 10 ** case["price_exp"]
    n = len(bars)
    first, last = visible(case["view"])
    i0 = bars[0]["index"]
    p = min(max(first - i0, 0), n - 1)
    q = max(min(last - i0, n - 1), p)
    lows = [b["low"] * unit for b in bars[p:q + 1]]
    highs = [b["high"] * unit for b in bars[p:q + 1]]
    lo, hi = min(lows), max(highs)
    d = (hi - lo) * 0.08
    lo += d
    hi -= d
    usable = math.isfinite(lo) and hi > lo
    mid, span = (lo + hi) / 2, hi - lo
    lines, legend = [], []
    pmin, pmax, widened = math.inf, -math.inf, False
    for k, ov in enumerate(case["overlays"]):
        colour = ov["color"] or default_colour(ov["venue"], sum(1 for o in case["overlays"][:k] if o["venue"] == ov["venue"]))
        pts = ov["series"]
        if not pts:
            legend.append({"change_valid": 0, "no_data": 1, "color": colour})
            continue
        vals = []
        for b in bars:
            v = None
            for t, price in pts:
                if t <= b["open_ns"]:
                    v = price
            vals.append(v)
        base = next((i for i in range(p, q + 1) if vals[i] is not None and vals[i] > 0), None)
        lastv = next((vals[i] for i in range(q, p - 1, -1) if vals[i] is not None), None)
        entry = {"change_valid": 0, "no_data": 0, "color": colour}
        if base is not None and lastv is not None:
            entry["change_valid"] = 1
            entry["change_percent"] = (lastv / vals[base] - 1) * 100
        points = []
        if ov["mode"] == 1:
            seen = [vals[i] for i in range(p, q + 1) if vals[i] is not None]
            if seen and usable:
                olo, ohi = min(seen), max(seen)
                for i, v in enumerate(vals):
                    if v is None:
                        continue
                    y = mid if abs(ohi - olo) < 2.220446049250313e-16 else lo + (v - olo) / (ohi - olo) * span
                    points.append([bars[i]["index"], y / unit])
        elif base is not None:
            bv, bp = vals[base], bars[base]["close"] * unit
            for i, v in enumerate(vals):
                if v is None:
                    continue
                y = v / bv * bp / unit
                points.append([bars[i]["index"], y])
                if bars[p]["index"] <= bars[i]["index"] <= bars[q]["index"]:
                    pmin, pmax, widened = min(pmin, y), max(pmax, y), True
        lines.append({"id": 100 + k, "color": colour, "points": points})
        legend.append(entry)
    rng = [to_i64(math.floor(pmin)), to_i64(math.ceil(pmax))] if widened else None
    return lines, legend, rng


def close(a, b):
    return a == b or abs(a - b) <= 1e-9 * max(abs(a), abs(b))


def check(case):
    lines, legend, rng = model(case)
    got = case["out"]
    if rng != got["range"]:
        return "range %s, model %s" % (got["range"], rng)
    if len(lines) != len(got["lines"]):
        return "%d lines, model %d" % (len(got["lines"]), len(lines))
    for m, g in zip(lines, got["lines"]):
        if m["id"] != g["id"] or m["color"] != g["color"] or len(m["points"]) != len(g["points"]):
            return "line %d: id/colour/count %s vs %s" % (m["id"], (g["id"], g["color"], len(g["points"])),
                                                          (m["id"], m["color"], len(m["points"])))
        for (mx, mv), (gx, gv) in zip(m["points"], g["points"]):
            if mx != gx or not close(mv, gv):
                return "line %d point %s: %s, model %s" % (m["id"], gx, gv, mv)
    for k, (m, g) in enumerate(zip(legend, got["legend"])):
        if m["change_valid"] != g["change_valid"] or m["no_data"] != g["no_data"] or m["color"] != g["color"]:
            return "legend %d: %s, model %s" % (k, g, m)
        if m["change_valid"] and not close(m["change_percent"], g["change_percent"]):
            return "legend %d change %s, model %s" % (k, g["change_percent"], m["change_percent"])
    return None


def main():
    cases = json.load(open(sys.argv[1]))
    bad = 0
    for i, case in enumerate(cases):
        why = check(case)
        if why:
            print("case", i, why)
            bad += 1
    print(len(cases), "cases,", bad, "differ")
    sys.exit(1 if bad or not cases else 0)


main()
