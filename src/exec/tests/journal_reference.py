#!/usr/bin/python3
"""Independent reader of an order journal: checks the SHA-256 chain of a
journal file and rebuilds each record's order-journal line from the record
alone, comparing it with the lines the program wrote.

usage: journal_reference.py JOURNAL.ojl LINES.txt
prints "ok N" (N records after the genesis record) or the first difference.
"""
import hashlib
import struct
import sys

KINDS = ["PendingNew", "New", "PartialFill", "Fill", "PendingCancel", "Canceled", "PendingReplace", "Replaced",
         "Rejected", "CancelRejected", "ReplaceRejected", "Expired", "Triggered", "Restated", "TradeBust",
         "TradeCorrect", "StatusUnknown", "OrderSnapshot", "FillSnapshot", "PositionSnapshot", "SnapshotBegin",
         "SnapshotEnd", "VenueState", "LocalReject", "KillDone", "Alert"]
REASONS = {0: "MaxPosition", 1: "MaxOrderQty", 2: "MaxDailyLoss", 3: "LockedOut", 4: "InvalidQty", 5: "InvalidPrice",
           6: "UnknownInstrument", 7: "UnknownOrder", 8: "NoMarket", 9: "NoPosition", 10: "EngineUnavailable",
           39: "NoRoute", 40: "Killed", 41: "VenueNotReady", 42: "LiveNotArmed", 43: "LimitsNotSet",
           44: "OrderUnknown", 45: "NotLiveData", 46: "MaxNotional", 47: "MaxNotionalDay", 48: "PriceCollar",
           49: "RateLimited", 50: "MaxOpenOrders", 51: "ProtectionBusy"}
COMMANDS = {1: "NEW", 2: "CANCEL", 3: "REPLACE", 6: "NEW+BRACKET", 7: "LEG", 9: "EXIT", 10: "KILL", 11: "UNKILL"}
CONTROLS = {1: "account live-enabled", 2: "live trading armed", 3: "limits changed", 4: "live limits changed",
            5: "KILL SWITCH", 6: "unkill", 7: "reconcile requested"}


def text_of(kind, p):
    if kind == 2:
        seq = struct.unpack_from("<Q", p, 8)[0]
        price, stop, qty = struct.unpack_from("<qqq", p, 48)
        ck, side = p[96], p[97]
        side_word = {1: "buy", 2: "sell"}.get(side, "")
        return f"{COMMANDS.get(ck, 'CMD')} {side_word} {qty} @ {price} stop {stop} #{seq}"
    if kind == 3:
        seq = struct.unpack_from("<Q", p, 8)[0]
        price, qty, cum = struct.unpack_from("<qqq", p, 56)
        k = p[118]
        name = f"Some({KINDS[k - 1]})" if 1 <= k <= 26 else "None"
        return f"REPORT {name} qty {qty} @ {price} cum {cum} #{seq}"
    if kind == 4:
        value = p[0] - 1
        return "REFUSED " + (f"Some({REASONS[value]})" if value in REASONS else "None")
    if kind == 8:
        sub = struct.unpack_from("<H", p, 0)[0]
        value = struct.unpack_from("<q", p, 8)[0]
        return f"{CONTROLS.get(sub, 'config')} ({value})"
    raise ValueError(f"unexpected record kind {kind}")


def time_of(ns):
    ms = (ns // 1_000_000) % 1000
    s = (ns // 1_000_000_000) % 86400
    return f"{s // 3600:02}:{s // 60 % 60:02}:{s % 60:02}.{ms:03}"


def main():
    data = open(sys.argv[1], "rb").read()
    lines = open(sys.argv[2], encoding="utf-8").read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if len(data) % 256 != 0 or not data:
        print("the file ends inside a record")
        return 1
    records = [data[i:i + 256] for i in range(0, len(data), 256)]
    prev = records[0][32:64]
    for i, r in enumerate(records):
        h = hashlib.sha256(prev + r[:224]).digest()
        if h != r[224:]:
            print(f"record {i}: the chain does not follow")
            return 1
        prev = h
    if records[0][0] != 0:
        print("no genesis record")
        return 1
    body = records[1:]
    if len(body) != len(lines):
        print(f"{len(body)} records but {len(lines)} lines")
        return 1
    for i, (r, line) in enumerate(zip(body, lines)):
        kind = r[0]
        ns = struct.unpack_from("<q", r, 8)[0]
        want = time_of(ns) + "  " + text_of(kind, r[32:224])
        if want != line:
            print(f"line {i}: want {want!r} got {line!r}")
            return 1
    print(f"ok {len(body)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
