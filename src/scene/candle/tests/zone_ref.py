"""Reference local times for the chart's time labels, from the IANA database.

Prints lines "zone_kind utc_seconds dd Mon HH:MM HH:MM:SS" for every built-in
zone: instants around each offset change from 2007 to 2037 and spread instants
between them. Sydney starts in 2008: its built-in rule (first Sundays of April and
October) is the one in force since then, kept for every year. Standard library only.
"""
import random
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

ZONES = {0: "UTC", 2: "America/New_York", 3: "America/Chicago", 4: "America/Los_Angeles",
         5: "Europe/London", 6: "Europe/Berlin", 7: "Asia/Tokyo", 8: "Australia/Sydney"}


def offset(tz, s):
    return datetime.fromtimestamp(s, tz).utcoffset()


def main():
    rng = random.Random(20070101)
    end = int(datetime(2038, 1, 1, tzinfo=timezone.utc).timestamp())
    for kind, name in ZONES.items():
        start = int(datetime(2008 if kind == 8 else 2007, 1, 1, tzinfo=timezone.utc).timestamp())
        tz = ZoneInfo(name)
        instants = set()
        day = 86400
        s = start
        prev = offset(tz, s)
        while s < end:
            nxt = s + day
            cur = offset(tz, nxt)
            if cur != prev:
                lo, hi = s, nxt
                while hi - lo > 1:
                    mid = (lo + hi) // 2
                    if offset(tz, mid) == prev:
                        lo = mid
                    else:
                        hi = mid
                for d in (-3600, -1, 0, 1, 3599, 3600):
                    instants.add(hi + d)
                prev = cur
            s = nxt
        for _ in range(1500):
            instants.add(rng.randrange(start, end))
        for s in sorted(instants):
            dt = datetime.fromtimestamp(s, tz)
            print(kind, s, dt.strftime("%d %b %H:%M"), dt.strftime("%H:%M:%S"))


main()
