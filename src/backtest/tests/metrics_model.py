#!/usr/bin/python3
"""An independent model of the tester's summary metrics.

Reads report JSON files (arguments) and recomputes every summary metric from
the report's own trades, equity and daily arrays and its capital: money as
exact integers of millionths (Decimal for the text form), floats with numpy.
Exits 1 and names each metric that differs."""
import json
import sys
from decimal import Decimal

import numpy as np


def micro(text):
    return int((Decimal(text) * 1_000_000).to_integral_exact())


def money(v):
    sign = "-" if v < 0 else ""
    v = abs(v)
    return f"{sign}{v // 1_000_000}.{v % 1_000_000:06d}"


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def model(report):
    cap = micro(report["settings"]["capital"])
    trades = report["trades"]
    pnl = [micro(t["pnl"]) for t in trades]
    n = len(pnl)
    d = max(1, n)
    eq_t = np.array(report["equity"]["t"], dtype=np.int64)
    eq = np.array([micro(x) for x in report["equity"]["equity"]], dtype=np.int64)
    pos = np.array(report["equity"]["position"], dtype=np.int64)
    s = {}
    net = int(eq[-1]) - cap if len(eq) else 0
    wins = [p for p in pnl if p > 0]
    losses = [p for p in pnl if p < 0]
    s["net_profit"] = money(net)
    s["gross_profit"] = money(sum(wins))
    s["gross_loss"] = money(sum(losses))
    s["trades"] = n
    s["wins"] = len(wins)
    s["losses"] = len(losses)
    s["scratches"] = n - len(wins) - len(losses)
    s["win_rate"] = len(wins) / max(1, len(wins) + len(losses))
    s["profit_factor"] = None if not losses else float(sum(wins)) / abs(float(sum(losses)))
    s["expectancy"] = money(tdiv(net, d))
    s["avg_win"] = money(tdiv(sum(wins), len(wins)) if wins else 0)
    s["avg_loss"] = money(tdiv(sum(losses), len(losses)) if losses else 0)
    s["largest_win"] = money(max([0] + wins))
    s["largest_loss"] = money(min([0] + losses))
    streak = {1: 0, -1: 0}
    best = {1: 0, -1: 0}
    for p in pnl:
        sign = (p > 0) - (p < 0)
        for k in (1, -1):
            streak[k] = streak[k] + 1 if sign == k else 0
            best[k] = max(best[k], streak[k])
    s["max_win_streak"] = best[1]
    s["max_loss_streak"] = best[-1]

    if len(eq):
        prev_peak = np.maximum.accumulate(np.concatenate([[cap], eq]))[:-1]
        peak = np.maximum(prev_peak, eq)
        dd = eq - peak
        i = int(np.argmin(dd))
        if dd[i] < 0:
            highs = np.nonzero(eq[: i + 1] > prev_peak[: i + 1])[0]
            peak_t = int(eq_t[highs[-1]]) if len(highs) else int(eq_t[0])
            s["max_drawdown"] = money(int(dd[i]))
            s["max_drawdown_pct"] = 0.0 if peak[i] == 0 else float(dd[i]) / float(peak[i])
            s["max_drawdown_duration_ns"] = int(eq_t[i]) - peak_t
        else:
            s["max_drawdown"], s["max_drawdown_pct"], s["max_drawdown_duration_ns"] = money(0), 0.0, 0
        span = max(1, int(eq_t[-1]) - int(eq_t[0]))
        steps = np.diff(eq_t)
        s["exposure"] = float(steps[pos[:-1] != 0].sum()) / span
    else:
        s["max_drawdown"], s["max_drawdown_pct"], s["max_drawdown_duration_ns"], s["exposure"] = money(0), 0.0, 0, 0.0

    daily = [micro(r["pnl"]) for r in report["daily"]]
    s["sharpe_daily"] = s["sortino_daily"] = None
    if len(daily) >= 5:
        base = cap + np.concatenate([[0], np.cumsum(daily)[:-1]])
        r = np.array([p / b for p, b in zip(daily, base) if b != 0], dtype=np.float64)
        if len(r) >= 5:
            sd = r.std(ddof=0)
            if sd > 0:
                s["sharpe_daily"] = r.mean() / sd * np.sqrt(365.0)
            neg = r[r < 0]
            if len(neg):
                down = (neg**2).sum() / len(neg)
                if down > 0:
                    s["sortino_daily"] = r.mean() / np.sqrt(down) * np.sqrt(365.0)

    hold = sum(t["exit_t"] - t["entry_t"] for t in trades)
    s["avg_hold_ns"] = tdiv(hold, d)
    s["mae_avg"] = money(tdiv(sum(micro(t["mae"]) for t in trades), d))
    s["mfe_avg"] = money(tdiv(sum(micro(t["mfe"]) for t in trades), d))
    srt = sorted(pnl)
    if n:
        s["median_trade"] = money(srt[n // 2] if n % 2 else tdiv(srt[n // 2 - 1] + srt[n // 2], 2))
        k = int(np.floor(0.05 * n)) if n >= 20 else (1 if n > 2 else 0)
        k = min(k, n // 2)
        kept = srt[k : n - k]
        s["trimmed_mean_trade"] = money(tdiv(sum(kept), len(kept)) if kept else 0)
        s["net_without_top5"] = money(net - sum(srt[-5:]))
    else:
        s["median_trade"] = s["trimmed_mean_trade"] = s["net_without_top5"] = money(0)
    s["best_day_share"] = None if not daily or net == 0 else max(daily) / net
    return s


def close(a, b):
    if a is None or b is None:
        return a is None and b is None
    if isinstance(a, str) or isinstance(b, str):
        return a == b
    if isinstance(a, int) and isinstance(b, int):
        return a == b
    return abs(float(a) - float(b)) <= 1e-12 + 1e-9 * max(abs(float(a)), abs(float(b)))


def main():
    bad = 0
    for path in sys.argv[1:]:
        with open(path) as f:
            report = json.load(f)
        want = model(report)
        got = report["summary"]
        for key, value in want.items():
            if key not in got or not close(got[key], value):
                print(f"{path}: {key}: report {got.get(key)!r}, model {value!r}")
                bad += 1
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
