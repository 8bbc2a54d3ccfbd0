#!/usr/bin/python3
"""A stand-in notification server on the session bus: records every Notify call.

usage: notices.py LOG [HOLD]
Each call is appended to LOG as one JSON line: [app, replaces, icon, summary, body, timeout].
With HOLD, no call is answered before the file HOLD exists, so that callers queue up behind the first.
"""
import json
import os
import sys
import time

import dbus
import dbus.service
import dbus.mainloop.glib
from gi.repository import GLib

log_path = sys.argv[1]
hold_path = sys.argv[2] if len(sys.argv) > 2 else None


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next_id = 0

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        while hold_path and not os.path.exists(hold_path):
            time.sleep(0.002)
        self.next_id += 1
        with open(log_path, "a") as f:
            f.write(json.dumps([str(app), int(replaces), str(icon), str(summary), str(body), int(timeout)]) + "\n")
        return self.next_id


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
service = Notifications(bus)
name = dbus.service.BusName("org.freedesktop.Notifications", bus)
with open(log_path + ".ready", "w") as f:
    f.write("1\n")
GLib.MainLoop().run()
