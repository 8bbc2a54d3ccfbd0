"""The DOM footer's day profit text from millionths, rounded half away from zero."""
import sys
from decimal import Decimal, ROUND_HALF_UP

for line in sys.stdin:
    v = Decimal(int(line)) / Decimal(1_000_000)
    cents = v.quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)
    if cents == 0:
        print("Today +0.00")
    else:
        print("Today " + ("+" if cents > 0 else "-") + str(abs(cents)))
