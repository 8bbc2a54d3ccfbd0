#!/usr/bin/env python3
"""Reference of the tester's "Go to" times, from the zone database alone.

Each input line: ZONE TEXT... | REFERENCE_NS, where ZONE is a zone name
(America/New_York, ...), "UTC" or "+05:30". TEXT is "YYYY-MM-DD HH:MM" (a wall time
in the zone: a skipped time reads as standard time, a repeated one as its first,
daylight, occurrence) or "HH:MM" on the reference's day in the zone. Prints the UTC
time in ns, or "none".
"""
import datetime
import re
import sys
import zoneinfo

UTC = datetime.timezone.utc


def zone_of(name):
    if name == "UTC":
        return UTC
    m = re.fullmatch(r"([+-])(\d\d):(\d\d)", name)
    if m:
        mins = int(m.group(2)) * 60 + int(m.group(3))
        return datetime.timezone(datetime.timedelta(minutes=mins if m.group(1) == "+" else -mins))
    return zoneinfo.ZoneInfo(name)


def to_utc_ns(local, tz):
    # fold=0: the first occurrence of a repeated time; a skipped time takes the offset before the gap.
    aware = local.replace(tzinfo=tz, fold=0)
    delta = aware.astimezone(UTC) - datetime.datetime(1970, 1, 1, tzinfo=UTC)
    return (delta.days * 86400 + delta.seconds) * 1_000_000_000


for line in open(sys.argv[1], encoding="utf-8"):
    if not line.strip():
        continue
    left, ref = line.rsplit("|", 1)
    zone, text = left.strip().split(" ", 1)
    tz = zone_of(zone)
    text = text.strip()
    ref_ns = int(ref)
    m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d)", text)
    if m:
        y, mo, d, h, mi = map(int, m.groups())
        print(to_utc_ns(datetime.datetime(y, mo, d, h, mi), tz))
        continue
    m = re.fullmatch(r"(\d{1,2}):(\d\d)", text)
    if m and int(m.group(1)) <= 23 and int(m.group(2)) <= 59:
        ref_dt = datetime.datetime(1970, 1, 1, tzinfo=UTC) + datetime.timedelta(microseconds=ref_ns // 1000)
        day = ref_dt.astimezone(tz).date()
        print(to_utc_ns(datetime.datetime(day.year, day.month, day.day, int(m.group(1)), int(m.group(2))), tz))
        continue
    print("none")
