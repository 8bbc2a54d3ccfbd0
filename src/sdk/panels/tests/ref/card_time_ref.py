# Card time texts written plainly with zoneinfo: one input line "kind offset_min t_ns now_ns"
# gives "time_of_day|date|event_time"; grouped integers "g n" give format(n, ",").
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

ZONES = {0: "UTC", 2: "America/New_York", 3: "America/Chicago", 4: "America/Los_Angeles",
         5: "Europe/London", 6: "Europe/Berlin", 7: "Asia/Tokyo", 8: "Australia/Sydney"}
WD = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MO = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    if f[0] == "g":
        print(format(int(f[1]), ","))
        continue
    kind, off, t, now = map(int, f)
    tz = timezone(timedelta(minutes=off)) if kind == 1 else ZoneInfo(ZONES[kind])
    utc = datetime(1970, 1, 1, tzinfo=timezone.utc) + timedelta(microseconds=t // 1000)
    d = utc.astimezone(tz)
    h12 = 12 if d.hour in (0, 12) else d.hour % 12
    tod = "%d:%02d %s" % (h12, d.minute, "am" if d.hour < 12 else "pm")
    date = "%s %d %s" % (WD[d.weekday()], d.day, MO[d.month - 1])
    near = abs(t - now) < 6 * 86400 * 10**9
    ev = (WD[d.weekday()] + " " + tod) if near else (date + " " + tod)
    print(tod + "|" + date + "|" + ev)
