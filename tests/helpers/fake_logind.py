#!/usr/bin/python3
"""A stand-in for systemd-logind's Inhibit() on a private bus, for tests.

Owns org.freedesktop.login1 and answers Manager.Inhibit(what, who, why, mode)
with the write end of a pipe, as logind hands out a file descriptor; it keeps
the read end and sees end-of-file once every copy of the write end is closed,
i.e. once the caller let go of the lock. A control object /control
(interface org.tavrel.test.FakeLogind) lets the test look and steer:
  Calls() -> a(ssss)      every Inhibit call's arguments, in order
  Held() -> i             locks handed out whose write end is still open
  Refuse(s message)       from now on Inhibit fails with AccessDenied (empty: answers again)
  Leave()                 gives up the name, as if logind were not running
"""
import os
import sys

import dbus
import dbus.service
import dbus.mainloop.glib
from gi.repository import GLib

NAME = "org.freedesktop.login1"


class Logind(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/login1")
        self.calls = []
        self.open_locks = set()
        self.refusal = ""

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        self.calls.append((str(what), str(who), str(why), str(mode)))
        if self.refusal:
            raise dbus.exceptions.DBusException(
                self.refusal, name="org.freedesktop.DBus.Error.AccessDenied")
        read_end, write_end = os.pipe()
        self.open_locks.add(read_end)
        GLib.io_add_watch(read_end, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, self._closed)
        lock = dbus.types.UnixFd(write_end)  # takes its own copy
        os.close(write_end)
        return lock

    def _closed(self, fd, _condition):
        if os.read(fd, 1) == b"":
            self.open_locks.discard(fd)
            os.close(fd)
            return False
        return True


class Control(dbus.service.Object):
    def __init__(self, bus, logind, bus_name):
        super().__init__(bus, "/control")
        self.logind = logind
        self.bus_name = bus_name

    @dbus.service.method("org.tavrel.test.FakeLogind", out_signature="a(ssss)")
    def Calls(self):
        return dbus.Array(self.logind.calls, signature="(ssss)")

    @dbus.service.method("org.tavrel.test.FakeLogind", out_signature="i")
    def Held(self):
        return len(self.logind.open_locks)

    @dbus.service.method("org.tavrel.test.FakeLogind", in_signature="s")
    def Refuse(self, message):
        self.logind.refusal = str(message)

    @dbus.service.method("org.tavrel.test.FakeLogind")
    def Leave(self):
        self.bus_name.get_bus().release_name(NAME)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    bus_name = dbus.service.BusName(NAME, bus)
    logind = Logind(bus)
    Control(bus, logind, bus_name)
    print(bus.get_unique_name(), flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
