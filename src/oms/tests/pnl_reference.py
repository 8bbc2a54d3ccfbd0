#!/usr/bin/env python3
"""Position, cost and money results recomputed from a random fill list with
fractions.Fraction (standard library only).

Usage: pnl_reference.py SEED FILLS DIR
Writes <dir>/fills.txt (side qty price taker) and <dir>/expect.txt with one
line "position cost realised unrealised" after every 1,000th fill and the last,
unrealised marked at the fill's price plus 7.
Money scale: 5 / 10^5 per raw unit (tick 5, exponents 2 + 3); taker 7 bp,
maker -3 bp.
"""
import os
import random
import sys
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fill_reference import Book  # noqa: E402

SCALE = Fraction(5, 10**5)
TAKER_BP, MAKER_BP = 7, -3


def main():
    seed, count, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(seed)
    book = Book(SCALE, TAKER_BP, MAKER_BP)
    fills, expect = [], []
    price = 1_500_000
    for i in range(count):
        price = max(1, price + rng.randint(-2_000, 2_000))
        side = rng.choice((1, 2))
        # Mostly small trades, sometimes a reversal of the whole position.
        q = rng.randint(1, 10_000) if rng.random() < 0.9 else abs(book.pos) + rng.randint(0, 50)
        q = max(q, 1)
        taker = rng.randrange(2)
        fills.append(f"{side} {q} {price} {taker}")
        book.fill(q, price, taker, side)
        if (i + 1) % 1000 == 0 or i + 1 == count:
            expect.append(f"{i + 1} {book.pos} {book.cost} {book.realised} {book.unrealised(price + 7)}")
    with open(f"{out}/fills.txt", "w") as f:
        f.write("\n".join(fills) + "\n")
    with open(f"{out}/expect.txt", "w") as f:
        f.write("\n".join(expect) + "\n")


if __name__ == "__main__":
    main()
