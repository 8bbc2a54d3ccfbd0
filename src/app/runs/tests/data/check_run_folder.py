#!/usr/bin/python3
"""Checks a saved run folder with Python's json and csv, independently of the writer.

Usage: check_run_folder.py FOLDER EXPECTED.json
EXPECTED holds the report's lists as plain integers (money in millionths), the
entry prices as float.hex() texts, the journal lines and the .set text. Prints
"ok" or the first difference and exits non-zero.
"""
import csv
import io
import json
import os
import sys
from decimal import Decimal

RUN_KEYS = ["schema", "timestamp", "strategy", "strategy_file", "strategy_source_hash", "strategy_fingerprint",
            "run_hash", "instrument", "symbol", "range", "data_source", "mode", "candle_secs", "deposit", "latency",
            "speed", "card", "inputs", "set_text", "settings", "summary", "note", "starred", "tags"]
FILES = {"report.json", "trades.csv", "equity.csv", "daily.csv", "run.json", "inputs.set", "journal.txt"}


def fail(msg):
    print(msg)
    sys.exit(1)


def pairs(items):
    return ("pairs", [(k, v) for k, v in items])


def keys(v):
    if not (isinstance(v, tuple) and v[0] == "pairs"):
        fail("not an object: %r" % (v,))
    return [k for k, _ in v[1]]


def get(v, key):
    for k, x in v[1]:
        if k == key:
            return x
    fail("missing " + key)


def plain(v):
    if isinstance(v, tuple) and v[0] == "pairs":
        return {k: plain(x) for k, x in v[1]}
    if isinstance(v, list):
        return [plain(x) for x in v]
    return v


def money(text, millionths):
    if "." not in text or len(text.split(".")[1]) != 6:
        fail("not six decimals: " + text)
    if Decimal(text) != Decimal(millionths).scaleb(-6):
        fail("money %s != %d" % (text, millionths))


def read_csv(folder, name, header):
    raw = open(os.path.join(folder, name), "rb").read().decode("utf-8")
    if not raw.endswith("\n") or "\r" in raw:
        fail(name + ": line ends")
    rows = list(csv.reader(io.StringIO(raw, newline="")))
    if rows[0] != header:
        fail(name + ": header " + repr(rows[0]))
    return rows[1:]


def main():
    folder, expected_path = sys.argv[1], sys.argv[2]
    exp = json.load(open(expected_path))
    if set(os.listdir(folder)) != FILES:
        fail("files: %r" % sorted(os.listdir(folder)))

    run_text = open(os.path.join(folder, "run.json"), encoding="utf-8").read()
    if run_text.endswith("\n"):
        fail("run.json ends with a line feed")
    run = json.loads(run_text, object_pairs_hook=pairs)
    if keys(run) != RUN_KEYS:
        fail("run.json order: %r" % keys(run))
    if get(run, "schema") != "qx.run/1":
        fail("schema")
    if keys(get(run, "card")) != ["id", "path"]:
        fail("card order")
    for item in get(run, "inputs"):
        if keys(item) != ["name", "text", "value"]:
            fail("input order")
    settings = get(run, "settings")
    if keys(settings) != ["speed", "skip_quiet", "warmup_sessions", "candle_seconds", "start_ns", "end_ns", "common"]:
        fail("settings order: %r" % keys(settings))
    if keys(get(settings, "common")) != ["direction", "size", "trading"]:
        fail("common order")
    summary = get(run, "summary")
    if keys(summary) != ["net_profit", "trades", "profit_factor", "max_drawdown", "win_rate"]:
        fail("summary order")
    for k, v in exp["run"].items():
        got = get(run, k)
        got = plain(got)
        if got != v:
            fail("run.json %s: %r != %r" % (k, got, v))
    if run_text.split("\n")[1] != '  "schema": "qx.run/1",':
        fail("indentation")

    report_text = open(os.path.join(folder, "report.json"), encoding="utf-8").read()
    if "\n" in report_text:
        fail("report.json is not one line")
    json.loads(report_text)

    rows = read_csv(folder, "trades.csv", "n,instrument,side,entry_t,exit_t,size,entry_price,exit_price,pnl,fees,mae,mfe".split(","))
    if len(rows) != len(exp["trades"]):
        fail("trade count")
    for row, t in zip(rows, exp["trades"]):
        if [int(row[0]), int(row[1]), row[2], int(row[3]), int(row[4]), int(row[5]), int(row[7])] != \
                [t["n"], t["instrument"], "long" if t["side"] == 1 else "short", t["entry_t"], t["exit_t"], t["size"], t["exit_price"]]:
            fail("trade %r" % row)
        if "e" in row[6].lower() or float(row[6]).hex() != t["entry_price"]:
            fail("entry price " + row[6])
        for text, key in zip(row[8:12], ["pnl", "fees", "mae", "mfe"]):
            money(text, t[key])

    rows = read_csv(folder, "equity.csv", ["t", "equity", "drawdown", "position"])
    if len(rows) != len(exp["equity"]):
        fail("equity count")
    for row, p in zip(rows, exp["equity"]):
        if int(row[0]) != p["t"] or int(row[3]) != p["position"]:
            fail("equity %r" % row)
        money(row[1], p["equity"])
        money(row[2], p["drawdown"])

    rows = read_csv(folder, "daily.csv", ["day", "pnl", "trades", "wins"])
    if len(rows) != len(exp["daily"]):
        fail("daily count")
    for row, d in zip(rows, exp["daily"]):
        if [int(row[0]), int(row[2]), int(row[3])] != [d["day"], d["trades"], d["wins"]]:
            fail("daily %r" % row)
        money(row[1], d["pnl"])

    journal = open(os.path.join(folder, "journal.txt"), "rb").read().decode("utf-8")
    if journal != "\n".join(exp["journal"]):
        fail("journal")
    set_text = open(os.path.join(folder, "inputs.set"), "rb").read().decode("utf-8")
    if set_text != exp["set_text"] or get(run, "set_text") != set_text:
        fail("inputs.set")
    print("ok")


main()
