#!/usr/bin/python3
"""A StatusNotifier watcher with a host, for the end-to-end tests: what a
desktop with a tray (KDE Plasma, a panel with a tray applet) puts on the
session bus.

It owns org.kde.StatusNotifierWatcher, says a host is registered, accepts
every item that registers and drops an item when its owner leaves the bus.
Each registration is written to stdout as a line "registered <service>
<path>" and each departure as "unregistered <service>", flushed, so a test
can wait on its log.

usage: status_notifier_watcher.py (runs until killed)
"""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
INTERFACE = "org.kde.StatusNotifierWatcher"

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg direction="in" type="s"/></method>
    <method name="RegisterStatusNotifierHost"><arg direction="in" type="s"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


class Watcher:
    def __init__(self, bus: Gio.DBusConnection):
        self.bus = bus
        self.items: dict[str, tuple[str, int]] = {}  # "<owner><path>" -> (owner, watch id)

    def call(self, connection, sender, path, interface, method, args, invocation):
        if method == "RegisterStatusNotifierItem":
            (where,) = args.unpack()
            # An item names its object path (the owner is the sender) or
            # its bus name (the object is at /StatusNotifierItem).
            if where.startswith("/"):
                owner, item_path = sender, where
            else:
                owner, item_path = where, "/StatusNotifierItem"
            key = owner + item_path
            if key not in self.items:
                watch = Gio.bus_watch_name_on_connection(
                    self.bus, owner, Gio.BusNameWatcherFlags.NONE, None,
                    lambda _c, _n, k=key: self.gone(k))
                self.items[key] = (owner, watch)
            print(f"registered {owner} {item_path}", flush=True)
            self.emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (key,)))
            invocation.return_value(None)
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def gone(self, key: str) -> None:
        owner, watch = self.items.pop(key, (None, 0))
        if owner is None:
            return
        Gio.bus_unwatch_name(watch)
        print(f"unregistered {owner}", flush=True)
        self.emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (key,)))

    def get(self, connection, sender, path, interface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", list(self.items))
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def emit(self, signal: str, args: GLib.Variant) -> None:
        self.bus.emit_signal(None, PATH, INTERFACE, signal, args)


def main() -> int:
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = Watcher(bus)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object(PATH, info, watcher.call, watcher.get, None)

    def lost(*_):
        print(f"lost {NAME}", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, None, lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
