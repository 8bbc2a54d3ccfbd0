"""Reference replay of tester journals: position, average cost, flips, order
labels and money texts, in exact fractions. Standard library only.

Input (stdin), per journal:
  J price_exp qty_exp tick_units point_value last_price
  R kind side role id price amount value time      (one line per record)
  E
Output per journal:
  S position cost
  P <position text>            (empty text when flat)
  C <connector money text>     (one per closed trade)
  O <order label>              (one per working order)
  E
"""
import sys
from fractions import Fraction


def round_half_away(q):
    q = Fraction(q)
    n = (abs(q.numerator) * 2 + q.denominator) // (2 * q.denominator)
    return n if q >= 0 else -n


def clamp64(v):
    return max(-(1 << 63), min((1 << 63) - 1, v))


def money(micros):
    cents = round_half_away(Fraction(micros, 10000))
    sign = "+" if cents > 0 else "-" if cents < 0 else ""
    a = abs(cents)
    return "%s$%d.%02d" % (sign, a // 100, a % 100)


def price_text(ticks, tick_units, price_exp):
    v = ticks * tick_units
    a = abs(v)
    digits = str(a)
    if price_exp:
        digits = digits.rjust(price_exp + 1, "0")
        digits = digits[:-price_exp] + "." + digits[-price_exp:]
    return ("-" if v < 0 else "") + digits


def pnl(diff, inst):
    pe, qe, tu, pv = inst
    return clamp64(round_half_away(Fraction(diff * tu * pv, 10 ** min(pe + qe, 36))))


def replay(inst, last, records):
    pe, qe, tu, pv = inst
    pos, cost = 0, 0
    orders = []
    stack, conns = [], []
    for kind, side, role, oid, price, amount, value, _t in records:
        if kind == 2:
            if oid != 0 and all(o["id"] != oid for o in orders) and len(orders) < 1024:
                orders.append(dict(id=oid, side=side, role=role, price=price, amount=amount))
        elif kind in (3, 4, 5):
            for o in orders:
                if o["id"] == oid:
                    if not (kind == 3 and price == o["price"]):
                        o["price"] = price
                    if amount > 0:
                        o["amount"] = amount
                    break
        elif kind == 6:
            orders = [o for o in orders if o["id"] != oid]
        elif kind == 11:
            stack.append(price)
        elif kind == 12:
            if stack:
                stack.pop()
                conns.append(money(value))
        elif kind == 9:
            for o in orders:
                if o["id"] == oid:
                    if o["amount"] > amount:
                        o["amount"] -= amount
                    else:
                        orders.remove(o)
                    break
            buy = side == 1
            u = amount
            if pos == 0 or (buy and pos > 0) or (not buy and pos < 0):
                cost += u * price
                pos += u if buy else -u
            else:
                held = abs(pos)
                m = min(u, held)
                cost -= round_half_away(Fraction(cost * m, held))
                if m < held:
                    pos += -m if pos > 0 else m
                else:
                    cost, pos = 0, 0
                    r = u - m
                    if r > 0:
                        pos = r if buy else -r
                        cost = price * r
        elif kind == 10:
            w, p = amount, price
            if w == pos:
                continue
            if w == 0:
                pos, cost = 0, 0
            elif pos == 0:
                if p == 0:
                    continue
                pos, cost = w, p * abs(w)
            else:
                cost = round_half_away(Fraction(cost * abs(w), abs(pos)))
                pos = w
    out = ["S %d %d" % (pos, cost)]
    if pos:
        n = abs(pos)
        avg = round_half_away(Fraction(cost, n))
        t = ("Long " if pos > 0 else "Short ") + str(n) + " @ " + price_text(avg, tu, pe)
        diff = last * n - cost if pos > 0 else cost - last * n
        t += "  " + money(pnl(diff, inst))
        out.append("P " + t)
    else:
        out.append("P ")
    for c in conns:
        out.append("C " + c)
    for o in orders:
        if o["role"] in (2, 3, 4):
            t = ("TP " if o["role"] == 3 else "SL ") + price_text(o["price"], tu, pe)
            count = cst = None
            if pos:
                count, cst = abs(pos), cost
            else:
                for e in reversed(orders):
                    if e["role"] == 1 and e["side"] in (1, 2) and e["side"] != o["side"]:
                        count, cst = 1, e["price"]
                        break
            if count is not None:
                q = o["amount"] if o["amount"] >= 1 else count
                g = round_half_away(Fraction((o["price"] * count - cst) * q, count))
                if o["side"] != 2:
                    g = -g
                t += " (" + money(pnl(g, inst)) + ")"
        else:
            t = {1: "Buy", 2: "Sell"}.get(o["side"], "Order") + " " + price_text(o["price"], tu, pe) + " x" + str(o["amount"])
        out.append("O " + t)
    out.append("E")
    return out


def main():
    inst, last, records = None, 0, []
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == "J":
            pe, qe, tu, pv, last = map(int, f[1:6])
            inst, records = (pe, qe, tu, pv), []
        elif f[0] == "R":
            records.append(tuple(map(int, f[1:9])))
        elif f[0] == "E":
            print("\n".join(replay(inst, last, records)))


main()
