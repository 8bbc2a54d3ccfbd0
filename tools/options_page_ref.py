#!/usr/bin/python3
"""Reference for what the Macro tab's Options page shows of one chain, written from the
page's rules with the chain analysis of chain_ref.py and the pricing of bsm_ref.py; it
never runs the program's code.

Usage: options_page_ref.py SEED N_CONTRACTS EACH_SIDE OUTDIR

Writes OUTDIR/reply.json (chain_ref.py's generated reply, fetched 2026-11-02 15:00 UTC)
and OUTDIR/page.txt, one item per line:
  tile <title>|<value text>               the five 30-day tiles
  default <index>                         the expiry shown first (7 or more days)
  expiry <cells joined by |>              the expiry table's rows (label ... 1-sigma move)
  term <days> <ATM IV {:.6f}>             the term-structure points
  smile <strike {:.2f}> <IV {:.3f}>       the smile of the default expiry
  strikes <lower> <upper>                 the payoff strikes for the spot
  chain <strike>|<6 call cells>|<6 put cells>   the strike window (EACH_SIDE a side)
  nearest <strike {:.2f}>
  oi <calls> <puts> <max label>           the open-interest chart's entries
  payoff <kind>|<summary>                 each strategy at those strikes
"""
import datetime
import json
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bsm_ref import price as bsm  # noqa: E402
from chain_ref import expiry_rows, generate, interp, read  # noqa: E402


def opt(v, d):
    return "-" if v is None else "{:.{}f}".format(v, d)


def at_days(points, x):
    if len(points) < 2 or not (min(p[0] for p in points) <= x <= max(p[0] for p in points)):
        return None
    return interp(points, x)


def smile_iv(rows, years, K):
    best = None
    for r in rows:
        if r["smile"] and (best is None or abs(r["T"] - years) < abs(best["T"] - years)):
            best = r
    if best is None:
        return 0.2
    return interp([(c["K"], c["vol"]) for c in best["smile"]], K) / 100


def shortest(v):
    t = repr(float(v))
    return t[:-2] if t.endswith(".0") else t


def payoff(rows, i, kind, lo, hi, S, r, q):
    if i >= len(rows) or (kind == 4 and i + 1 >= len(rows)):
        return None
    t1 = rows[i]["T"]
    a, b = shortest(lo), shortest(hi)
    legs = {0: ("call vertical %s/%s" % (a, b), [(False, False, lo, t1, 1), (False, False, hi, t1, -1)]),
            1: ("put vertical %s/%s" % (b, a), [(False, True, hi, t1, 1), (False, True, lo, t1, -1)]),
            2: ("risk reversal %s/%s" % (a, b), [(False, True, lo, t1, -1), (False, False, hi, t1, 1)]),
            3: ("collar %s/%s" % (a, b), [(True, False, 0, 0, 1), (False, True, lo, t1, 1), (False, False, hi, t1, -1)]),
            4: ("calendar %s" % a, [(False, False, lo, t1, -1), (False, False, lo, rows[i + 1]["T"], 1)])}[kind]
    label, legs = legs
    vols = [0 if stock else smile_iv(rows, t, K) for stock, _, K, t, _ in legs]

    def value(x):
        return sum(n * x if stock else n * bsm(put, x, K, t, r, q, vols[j])
                   for j, (stock, put, K, t, n) in enumerate(legs))

    now = value(S)
    lo_x, step = 0.8 * S, (1.2 * S - 0.8 * S) / 80.0
    curve = [(lo_x + k * step, value(lo_x + k * step) - now) for k in range(81)]
    be = []
    for k in range(80):
        (x0, p0), (x1, p1) = curve[k], curve[k + 1]
        if p0 == 0:
            be.append(x0)
        elif p0 * p1 < 0:
            be.append(x0 - p0 * (x1 - x0) / (p1 - p0))
    pnl = [p for _, p in curve]
    return ("{}: cost {:+.2f} per share ({:+.0f} per contract of 100), max gain {:.2f}, max loss {:.2f} within spot "
            "-20%..+20%, breakevens {}").format(label, now, now * 100, max(pnl), min(pnl),
                                                ", ".join("{:.2f}".format(x) for x in be) or "none")


def main():
    seed, n, each, outdir = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    retrieved = int(datetime.datetime(2026, 11, 2, 15, 0, tzinfo=datetime.timezone.utc).timestamp()) * 1000
    root = generate(seed, n, retrieved)
    open(os.path.join(outdir, "reply.json"), "w").write(json.dumps(root))
    S = root["underlying"]["last"]
    rate, q = root.get("interestRate", 4.0), root.get("dividendYield", 0.0)
    rows = expiry_rows(read(root), S, retrieved)
    cs = read(root)
    lines = []

    atm_points = [(x["T"] * 365.25, x["atm"]) for x in rows if x["atm"] is not None and x["T"] * 365.25 > 0]
    w = at_days([(d, v * v * d) for d, v in atm_points], 30)
    iv30 = math.sqrt(w / 30) if w is not None else None
    skew30 = at_days([(x["T"] * 365.25, x["skew"]) for x in rows if x["skew"] is not None], 30)
    cv, pv = sum(x["cv"] for x in rows), sum(x["pv"] for x in rows)
    co, po = sum(x["co"] for x in rows), sum(x["po"] for x in rows)
    lines.append("tile 30-day ATM IV|" + ("Unavailable" if iv30 is None else "{:.2f}%".format(iv30)))
    lines.append("tile 30-day 25-delta skew|" + ("Unavailable" if skew30 is None else "{:+.2f} vol pts".format(skew30)))
    lines.append("tile Put/call volume|" + opt(pv / cv if cv > 0 else None, 2))
    lines.append("tile Put/call open interest|" + opt(po / co if co > 0 else None, 2))
    lines.append("tile 30-day 1-sigma move|" +
                 ("Unavailable" if iv30 is None else "{:.2f}% of spot".format(iv30 * math.sqrt(30 / 365.25))))

    sel = next((i for i, x in enumerate(rows) if x["days"] >= 7), 0)
    lines.append("default %d" % sel)
    for x in rows:
        lines.append("expiry " + "|".join([x["text"], str(x["days"]), opt(x["atm"], 2), opt(x["skew"], 2),
                                           opt(x["pv"] / x["cv"] if x["cv"] > 0 else None, 2),
                                           opt(x["po"] / x["co"] if x["co"] > 0 else None, 2), opt(x["straddle"], 2),
                                           opt(x["move"], 2)]))
    for x in rows:
        if x["atm"] is not None:
            lines.append("term %d %.6f" % (x["days"], x["atm"]))
    for c in rows[sel]["smile"]:
        lines.append("smile %.2f %.3f" % (c["K"], c["vol"]))

    step = 5 if S > 200 else 1
    lo = step * math.floor(S / step)
    hi = lo + 4 * step
    lines.append("strikes %s %s" % (shortest(lo), shortest(hi)))

    e = rows[sel]["text"]
    ec = [c for c in cs if c["exp"] == e]
    strikes = sorted(set(c["K"] for c in ec))
    c0 = next((i for i, k in enumerate(strikes) if k >= S), len(strikes) - 1)
    for k in strikes[max(0, c0 - each):min(len(strikes), c0 + each + 1)]:
        cells = ["%.2f" % k]
        for call in (True, False):
            ct = next((c for c in ec if c["call"] == call and c["K"] == k), None)
            cells.append("-" if ct is None else " ".join(
                [opt(ct["bid"], 2), opt(ct["ask"], 2), opt(ct["vol"], 1), opt(ct["delta"], 2),
                 "{:.0f}".format(ct["tv"]), "{:.0f}".format(ct["oi"])]))
        lines.append("chain " + "|".join(cells))
    nearest = min(strikes, key=lambda k: (abs(k - S), k))
    lines.append("nearest %.2f" % nearest)

    near = [c for c in ec if abs(c["K"] / S - 1) < 0.12]
    vmax = max([1.0] + [c["oi"] for c in near] + [c["tv"] for c in near])
    lines.append("oi %d %d max %.0f contracts" % (sum(c["call"] for c in near), sum(not c["call"] for c in near), vmax))

    for kind in range(5):
        lines.append("payoff %d|%s" % (kind, payoff(rows, sel, kind, lo, hi, S, rate / 100, q / 100)))
    open(os.path.join(outdir, "page.txt"), "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
