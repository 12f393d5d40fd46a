#!/usr/bin/python3
"""A stand-in for a desktop's notification service on a private bus, for tests.

Owns org.freedesktop.Notifications and answers Notify() as a desktop does:
with a new id, or with replaces_id when the caller replaces an earlier
notice. Each call is written as one JSON line to the record file (argv[2]):
  {"app": ..., "replaces": n, "summary": ..., "body": ..., "urgency": n, "id": n}
and each CloseNotification() as {"close": n}.
Usage: fake_notifications.py <bus address> <record file>
"""
import json
import sys

import dbus
import dbus.service
import dbus.mainloop.glib
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.record = record
        self.last_id = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        if replaces:
            given = int(replaces)
        else:
            self.last_id += 1
            given = self.last_id
        call = {"app": str(app), "replaces": int(replaces), "summary": str(summary),
                "body": str(body), "urgency": int(hints.get("urgency", -1)), "id": given}
        with open(self.record, "a") as out:
            out.write(json.dumps(call) + "\n")
        return dbus.UInt32(given)

    @dbus.service.method(NAME, in_signature="u")
    def CloseNotification(self, given):
        with open(self.record, "a") as out:
            out.write(json.dumps({"close": int(given)}) + "\n")

    @dbus.service.method(NAME, out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(["body"], signature="s")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    service = Notifications(bus, sys.argv[2])
    bus_name = dbus.service.BusName(NAME, bus)  # owned while it is referenced
    print(bus.get_unique_name(), flush=True)
    GLib.MainLoop().run()
    del service, bus_name


if __name__ == "__main__":
    main()
