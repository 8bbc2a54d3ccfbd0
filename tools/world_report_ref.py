#!/usr/bin/env python3
"""Reference for the World page's link-test report, written from its layout rules alone.

Input: a JSON file holding a list of tests, each with the fields id, title, hypothesis,
expected_sign, inputs, window_days, public_lag_days, public_minute, windows,
nonzero_in_train, dates (null or [start, end, oos or null] as day numbers),
verdict_text, no_data (true for the NO DATA verdict), full (a list of lag stats),
train_best, test, price_led (a lag stat or null), caveat, information_set. A lag stat
has lag, n, r, naive_t, about_independent, t_eff, rho, slope.
Output: the reports one after another, as the page shows them. Standard library only.
"""
import datetime
import json
import sys


def day_text(day):
    d = datetime.date(1970, 1, 1) + datetime.timedelta(days=day)
    return "{:04d}-{:02d}-{:02d}".format(d.year, d.month, d.day)


def sci(v):
    mant, exp = "{:+.3e}".format(v).split("e")
    return "{}e{}".format(mant, int(exp))


def lag_line(s):
    return "lag {:+d} n {:d} (about {:.0f} independent) r {:+.3f} t_eff {:+.2f} (naive t {:+.2f}) rho {:+.3f} slope {}".format(
        s["lag"], s["n"], s["about_independent"], s["r"], s["t_eff"], s["naive_t"], s["rho"], sci(s["slope"]))


def report(t):
    out = []
    out.append("[{}] {}".format(t["id"], t["title"]))
    out.append("  hypothesis: {} (expected sign {:+d})".format(t["hypothesis"], t["expected_sign"]))
    out.append("  inputs: {}".format(t["inputs"]))
    hh, mm = divmod(t["public_minute"], 60)
    line = ("  window {:d} d, assumed public {:+d} d after the window end at {:02d}:{:02d} UTC (after the close = next "
            "session), {:d} windows ({:d} non-zero in train)").format(
        t["window_days"], t["public_lag_days"], hh, mm, t["windows"], t["nonzero_in_train"])
    if t["dates"] is not None:
        start, end, oos = t["dates"]
        line += ", {} to {}, out-of-sample from {}".format(day_text(start), day_text(end),
                                                           "?" if oos is None else day_text(oos))
    out.append(line)
    out.append("  VERDICT {}".format(t["verdict_text"]))
    if not t["no_data"]:
        for s in t["full"]:
            out.append("    full  " + lag_line(s))
        if t["train_best"] is not None:
            out.append("    train best  " + lag_line(t["train_best"]))
        if t["test"] is not None:
            out.append("    test  at it " + lag_line(t["test"]))
        if t["price_led"] is not None:
            out.append("    price-led diagnostic (not tradable) " + lag_line(t["price_led"]))
    out.append("  caveat: {}".format(t["caveat"]))
    out.append("  information set: {}".format(t["information_set"]))
    return "".join(l + "\n" for l in out)


def main():
    with open(sys.argv[1]) as f:
        tests = json.load(f)
    sys.stdout.write("".join(report(t) for t in tests))


if __name__ == "__main__":
    main()
