# Checks a saved run folder against the run's own report.json, with nothing but
# the standard library: member order from json, money as Decimal, every CSV row
# against the report's lists, and the empty journal of a run without the chart.
# Usage: check_saved_run.py FOLDER
import csv
import json
import re
import sys
from decimal import Decimal

folder = sys.argv[1]
problems = []


def want(cond, what):
    if not cond:
        problems.append(what)


def read(name):
    with open(folder + "/" + name, encoding="utf-8", newline="") as f:
        return f.read()


report = json.loads(read("report.json"))
run = json.loads(read("run.json"))
want(list(run) == ["schema", "timestamp", "strategy", "strategy_file", "strategy_source_hash",
                   "strategy_fingerprint", "run_hash", "instrument", "symbol", "range", "data_source", "mode",
                   "candle_secs", "deposit", "latency", "speed", "card", "inputs", "set_text", "settings",
                   "summary", "note", "starred", "tags"], "run.json members: %s" % list(run))
want(run["schema"] == "qx.run/1", "schema")
want(run["run_hash"] == report["run_hash"], "run hash")
summary = report["summary"]
want(list(run["summary"]) == ["net_profit", "trades", "profit_factor", "max_drawdown", "win_rate"], "summary order")
want(run["summary"]["net_profit"] == float(Decimal(summary["net_profit"])), "net profit")
want(run["summary"]["trades"] == len(report["trades"]), "trade count")


def rows(name, header):
    text = read(name)
    want(text.endswith("\n") and "\r" not in text, name + " line ends")
    r = list(csv.reader(text.splitlines()))
    want(r[0] == header, name + " header " + repr(r[0]))
    return r[1:]


trades = rows("trades.csv", ["n", "instrument", "side", "entry_t", "exit_t", "size", "entry_price", "exit_price",
                             "pnl", "fees", "mae", "mfe"])
want(len(trades) == len(report["trades"]) > 0, "trades: %d rows, %d in the report" % (len(trades), len(report["trades"])))
total = Decimal(0)
for row, t in zip(trades, report["trades"]):
    got = dict(zip(["n", "instrument", "side", "entry_t", "exit_t", "size", "entry_price", "exit_price",
                    "pnl", "fees", "mae", "mfe"], row))
    for k in ["n", "instrument", "entry_t", "exit_t", "size", "exit_price"]:
        want(int(got[k]) == t[k], "trade %s %s: %s != %s" % (t["n"], k, got[k], t[k]))
    want(got["side"] == t["side"], "trade %s side" % t["n"])
    want(float(got["entry_price"]) == t["entry_price"], "trade %s entry price" % t["n"])
    for k in ["pnl", "fees", "mae", "mfe"]:
        want(re.fullmatch(r"-?\d+\.\d{6}", got[k]) is not None, "trade %s %s text %s" % (t["n"], k, got[k]))
        want(Decimal(got[k]) == Decimal(t[k]), "trade %s %s: %s != %s" % (t["n"], k, got[k], t[k]))
    total += Decimal(got["pnl"])
want(total == Decimal(summary["net_profit"]) - Decimal(summary["open_at_end"]), "trades add up to %s" % total)

equity = rows("equity.csv", ["t", "equity", "drawdown", "position"])
e = report["equity"]
want(len(equity) == len(e["t"]), "equity points")
for i, row in enumerate(equity):
    want(int(row[0]) == e["t"][i] and Decimal(row[1]) == Decimal(e["equity"][i]) and
         Decimal(row[2]) == Decimal(e["drawdown"][i]) and int(row[3]) == e["position"][i], "equity row %d" % i)

daily = rows("daily.csv", ["day", "pnl", "trades", "wins"])
want(len(daily) == len(report["daily"]), "daily rows")
for row, d in zip(daily, report["daily"]):
    want(int(row[0]) == d["day"] and Decimal(row[1]) == Decimal(d["pnl"]) and int(row[2]) == d["trades"],
         "daily %s" % row)
    want(int(row[3]) == (round(d["win_rate"] * d["trades"]) if d["trades"] else 0), "daily wins %s" % row)

# A run without the chart keeps no journal.
want(read("journal.txt") == "", "journal.txt is empty")

print("\n".join(problems) if problems else "ok")
