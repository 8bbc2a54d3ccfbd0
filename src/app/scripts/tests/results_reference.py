#!/usr/bin/env python3
"""Reference texts and shapes of the scripts panel, written from their rules alone.

Reads commands, one a line, from the file named by the first argument and prints one
answer line per command:
  amount V        the money text: sign (+ above zero, - below, none at zero), two
                  decimals, thousands grouped with commas ("+1,234.50", "0.00", "-0.00")
  time NS         "DD Mon HH:MM:SS" of a UTC time in ns (floor division before 1970)
  shade E0 E1 ... the running-high shading of an equity list: per neighbour pair
                  "1 H1 H2" when the pair is shaded, else "0"
  pieces LEN S0 E0 V0 S1 E1 V1 ...
                  per byte of a text of LEN bytes the most severe (lowest) severity of
                  the spans [S, E) that cover it, or -1
"""
import datetime
import sys
from decimal import Decimal, ROUND_HALF_EVEN

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def amount(v):
    # The exact binary value rounded to cents, as printf rounds it.
    # The sign is the unrounded value's.
    d = Decimal(v).quantize(Decimal("0.01"), rounding=ROUND_HALF_EVEN)
    sign = "+" if v > 0 else "-" if v < 0 else ""
    whole, cents = f"{abs(d):.2f}".split(".")
    return sign + f"{int(whole):,}" + "." + cents


def time_text(ns):
    secs = ns // 1_000_000_000
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=secs)
    return f"{t.day:02d} {MONTHS[t.month - 1]} {t.hour:02d}:{t.minute:02d}:{t.second:02d}"


def shade(values):
    out = []
    high = float("-inf")
    for p, c in zip(values, values[1:]):
        h1 = max(high, p)
        h2 = max(h1, c)
        out.append(f"1 {h1!r} {h2!r}" if (p < h1 or c < h2) else "0")
        high = h1
    return " ".join(out) if out else "-"


def pieces(length, spans):
    out = []
    for b in range(length):
        best = -1
        for s, e, v in spans:
            if s <= b < e and (best < 0 or v < best):
                best = v
        out.append(str(best))
    return " ".join(out) if out else "-"


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "amount":
                print(amount(float(w[1])))
            elif w[0] == "time":
                print(time_text(int(w[1])))
            elif w[0] == "shade":
                print(shade([float(x) for x in w[1:]]))
            elif w[0] == "pieces":
                n = int(w[1])
                nums = [int(x) for x in w[2:]]
                print(pieces(n, [tuple(nums[i:i + 3]) for i in range(0, len(nums), 3)]))


main()
