"""Amount texts worked out with Python's decimal arithmetic, as the reference the
amount text test compares with. Written from the rules alone:

  format: the amount divided by the scale (a scale below 2 counts as 1), written
  in plain decimal without trailing zeros in the fraction.
  parse: trimmed; a comma is a point; digits and at most one point only, not a
  lone point; the value times the scale rounded half up; a non-zero value never
  reads as zero; accepted for 1 .. 2^63 - 1; a scale of 0 or below refuses all.

Usage: amount_model.py SEED COUNT OUT. Writes one line per case:
  P <hex of the text> <scale> <amount or ->
  F <amount> <scale> <text>
"""
import random
import sys
from decimal import Decimal, ROUND_HALF_UP, getcontext

getcontext().prec = 400
LIMIT = 2**63 - 1
SCALES = [10**k for k in range(19)]


def parse(text, scale):
    t = text.strip(" \t\n\r\f\v")
    if not t or scale <= 0:
        return None
    t = t.replace(",", ".")
    whole, point, fraction = t.partition(".")
    if not whole and not fraction:
        return None
    if any(c not in "0123456789" for c in whole + fraction):
        return None
    value = Decimal(whole or "0") + (Decimal("0." + fraction) if fraction else Decimal(0))
    amount = int((value * scale).quantize(Decimal(1), rounding=ROUND_HALF_UP))
    if amount == 0 and value != 0:
        amount = 1
    return amount if 1 <= amount <= LIMIT else None


def fmt(amount, scale):
    if scale < 2:
        scale = 1
    q = Decimal(amount) / Decimal(scale)
    text = format(q, "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def digits(rng, n):
    return "".join(rng.choice("0123456789") for _ in range(n))


def a_text(rng):
    kind = rng.random()
    if kind < 0.55:
        w = digits(rng, rng.choice([0, 1, 1, 2, 3, 5, 10, 17, 19, 20, 25]))
        f = digits(rng, rng.choice([0, 1, 2, 3, 6, 9, 18, 19, 22, 30]))
        sep = rng.choice([".", ",", "", "."])
        t = w + sep + f if sep else w + f
    elif kind < 0.7:
        t = "0" * rng.randint(0, 3) + rng.choice([".", ","]) + "0" * rng.randint(0, 20) + rng.choice(["", "1", "4", "5", "9"])
    else:
        t = "".join(rng.choice("0123456789.,  -+e5a\t") for _ in range(rng.randint(0, 12)))
    if rng.random() < 0.2:
        t = " " * rng.randint(1, 2) + t
    if rng.random() < 0.2:
        t = t + rng.choice([" ", "\t", "  "])
    return t


def main():
    seed, count, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(seed)
    with open(out, "w") as f:
        for _ in range(count):
            text, scale = a_text(rng), rng.choice(SCALES + [0, -10])
            r = parse(text, scale)
            f.write("P %s %d %s\n" % (text.encode().hex() or "-", scale, "-" if r is None else r))
        for _ in range(count // 5):
            scale = rng.choice(SCALES + [0, 1, -5])
            amount = rng.choice([rng.randint(-(2**63), LIMIT), rng.randint(-10**6, 10**6), -(2**63), LIMIT, 0])
            f.write("F %d %d %s\n" % (amount, scale, fmt(amount, scale)))


main()
