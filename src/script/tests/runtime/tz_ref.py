#!/usr/bin/python3
"""Minute of the day in each built-in zone from Python's zoneinfo, for the
calendar test: every daylight-saving transition of 2008-2037 (one minute
before, at, and one minute after) plus random instants.

stdout: lines "<zone code> <milliseconds since 1970 UTC> <minute of the day>".
"""
import random
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

ZONES = [(0, "UTC"), (1, "America/New_York"), (2, "America/Chicago"), (3, "Europe/London"),
         (4, "Europe/Berlin"), (5, "Asia/Tokyo"), (6, "Australia/Sydney")]
EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)


def minute_of_day(ms, tz):
    local = (EPOCH + timedelta(milliseconds=ms)).astimezone(tz)
    return local.hour * 60 + local.minute


def offset(ms, tz):
    return (EPOCH + timedelta(milliseconds=ms)).astimezone(tz).utcoffset()


def main():
    rnd = random.Random(11)
    out = []
    lo = int((datetime(2008, 1, 1, tzinfo=timezone.utc) - EPOCH).total_seconds()) * 1000
    hi = int((datetime(2038, 1, 1, tzinfo=timezone.utc) - EPOCH).total_seconds()) * 1000
    for code, name in ZONES:
        tz = ZoneInfo(name)
        day = 86400000
        for d in range(lo, hi, day):
            if offset(d, tz) == offset(d + day, tz):
                continue
            a, b = d // 60000, (d + day) // 60000  # minutes: offset(a) differs from offset(b)
            while b - a > 1:
                mid = (a + b) // 2
                if offset(mid * 60000, tz) == offset(a * 60000, tz):
                    a = mid
                else:
                    b = mid
            for ms in (b * 60000 - 60000, b * 60000 - 1, b * 60000, b * 60000 + 60000):
                out.append((code, ms, minute_of_day(ms, tz)))
        for _ in range(400):
            ms = rnd.randrange(lo, hi)
            out.append((code, ms, minute_of_day(ms, tz)))
    for code, ms, m in out:
        print(code, ms, m)


main()
