"""The tape filter's size and value rules worked out with Python's decimal
arithmetic and integers, as the reference the tape filter test compares with.
Written from the rules alone:

  size: trimmed of Unicode white space; empty or an exponent above 18 gives 0; an optional sign; digits
  with at most one point and at least one digit; fraction digits past the
  exponent must be 0; the value times 10^exponent must fit 64 unsigned bits and
  read as at least 1 as a signed 64-bit integer; a minus gives 0.
  value: trimmed of Unicode white space, commas removed; an optional sign and digits only; within the
  signed 64-bit range; below 1 gives 0.

Usage: tape_model.py SEED COUNT OUT. One line per case: S|V <hex of the text> <exp> <result>.
"""
import random
import re
import sys
from decimal import Decimal, getcontext

getcontext().prec = 400

# The Unicode White_Space characters, the ones trimmed at both ends of a typed text.
WHITE = "\t\n\v\f\r \x85\xa0\u1680" + "".join(chr(c) for c in range(0x2000, 0x200B)) + "\u2028\u2029\u202f\u205f\u3000"


def size(text, e):
    t = text.strip(WHITE)
    if not t or e > 18:
        return 0
    minus = False
    if t[0] in "+-":
        minus, t = t[0] == "-", t[1:]
        if not t:
            return 0
    if not re.fullmatch(r"[0-9]*\.?[0-9]*", t) or not re.search(r"[0-9]", t):
        return 0
    whole, _, fraction = t.partition(".")
    if any(c != "0" for c in fraction[e:]):
        return 0
    n = int(Decimal((whole or "0") + "." + (fraction[:e] or "0")) * (Decimal(10) ** e))
    if n > 2**64 - 1 or n >= 2**63 or minus or n < 1:
        return 0
    return n


def value(text):
    t = text.strip(WHITE).replace(",", "")
    if not re.fullmatch(r"[+-]?[0-9]+", t):
        return 0
    n = int(t)
    if n < -(2**63) or n > 2**63 - 1 or n < 1:
        return 0
    return n


def a_text(rng):
    r = rng.random()
    if r < 0.6:
        w = "".join(rng.choice("0123456789") for _ in range(rng.choice([0, 1, 2, 5, 10, 19, 20, 21])))
        f = "".join(rng.choice("0000123456789") for _ in range(rng.choice([0, 1, 3, 8, 9, 12, 19])))
        t = w + rng.choice([".", "", ".", ","]) + f
        t = rng.choice(["", "", "+", "-"]) + t
    else:
        t = "".join(rng.choice("0123456789.,+- a") for _ in range(rng.randint(0, 14)))
    if rng.random() < 0.25:
        t = rng.choice([" ", "\xa0", "\u3000"]) + t + rng.choice(["", " ", "\t", "\u202f"])
    return t


def main():
    seed, count, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(seed)
    with open(out, "w") as f:
        for _ in range(count):
            t, e = a_text(rng), rng.choice(list(range(19)) + [19, 30])
            f.write("S %s %d %d\n" % (t.encode().hex() or "-", e, size(t, e)))
            t = a_text(rng)
            f.write("V %s 0 %d\n" % (t.encode().hex() or "-", value(t)))


main()
