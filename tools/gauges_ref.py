#!/usr/bin/env python3
"""Reference for the Overview's market gauge tiles, from the rules alone.

Usage: gauges_ref.py ROWS_JSONL AS_OF_NS 'LABEL=SOURCE=KEY'...
Reads the sample lake's rows (one JSON object a line) and, for each gauge, keeps the
rows of its source and key that were public at the cutoff (period start, publication,
vintage and ingestion all at or before it), one per period start (the latest vintage,
then publication, then ingestion), dropping periods whose kept row has no value; of
those the newest 320 by period start stand as the recorded history. It prints
  LABEL<TAB>PERCENTILE COUNT stale|fresh
with PERCENTILE the share of the history at or below its newest value, times 100,
rounded to a whole number as Python's format(x, ".0f") does, COUNT the history's
length, and stale when the newest period start is more than 6 days (18 for
"Financial conditions") before the cutoff. Standard library only.
"""
import json
import sys

DAY_NS = 86_400_000_000_000
KEEP = 320


def main():
    rows = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
    cutoff = int(sys.argv[2])
    for spec in sys.argv[3:]:
        label, source, key = spec.split("=", 2)
        best = {}
        for r in rows:
            if r["source"] != source or r["key"] != key:
                continue
            if not (r["period_start"] <= cutoff and r["published_at"] <= cutoff and r["vintage_at"] <= cutoff
                    and r["ingested_at"] <= cutoff):
                continue
            rank = (r["vintage_at"], r["published_at"], r["ingested_at"], r["publication"])
            held = best.get(r["period_start"])
            if held is None or rank >= held[0]:
                best[r["period_start"]] = (rank, r)
        history = [best[p][1] for p in sorted(best) if best[p][1]["status"] == 0 and best[p][1]["value"] is not None]
        history = history[-KEEP:]
        if not history:
            continue
        last = history[-1]["value"]
        share = sum(1 for h in history if h["value"] <= last) / len(history)
        limit = (18 if label == "Financial conditions" else 6) * DAY_NS
        stale = cutoff - history[-1]["period_start"] > limit
        print(f"{label}\t{format(share * 100, '.0f')} {len(history)} {'stale' if stale else 'fresh'}")


if __name__ == "__main__":
    main()
