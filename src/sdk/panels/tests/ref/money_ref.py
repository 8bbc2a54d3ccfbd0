# Money texts written with Python's Decimal: one amount in millionths a line gives
# "signed|dollars": the signed text rounded half away from zero to cents with
# grouping ("+0.00" below half a cent), and the dollar text ("$", "-$" from half a
# cent down, no grouping).
import sys
from decimal import Decimal, ROUND_HALF_UP

for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    m = int(line)
    d = Decimal(m) / Decimal(1000000)
    if -5000 < m < 5000:
        signed = "+0.00"
    else:
        c = d.quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)  # half away from zero
        signed = ("+" if m > 0 else "-") + "{:,.2f}".format(abs(c))
    a = abs(m) + 5000
    dollars = ("-$" if m < 0 and abs(m) >= 5000 else "$") + "%d.%02d" % (a // 1000000, (a // 10000) % 100)
    print(signed + "|" + dollars)
