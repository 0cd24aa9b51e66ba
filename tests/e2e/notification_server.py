#!/usr/bin/python3
"""A notification server for the end-to-end tests that behaves like GNOME Shell.

It owns org.freedesktop.Notifications on the session bus and keeps every
notification until it is closed. Unlike dunst, which sends a click's signals
only to the connection that posted the notification, it broadcasts
ActivationToken, ActionInvoked and NotificationClosed to every connection, as
GNOME Shell does, so a click reaches a program started after the
notification was posted.

A test drives it over the bus, through com.brevalo.TestNotifications at
/com/brevalo/TestNotifications:
  Shown() -> a(uss)   the notifications on screen: id, summary, body
  Click(u id)         a click on a notification's body: ActivationToken,
                      ActionInvoked "default", then NotificationClosed
                      (reason 2, dismissed by the user); false for an id
                      that is not shown

usage: notification_server.py (runs until killed)
"""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SERVER_PATH = "/org/freedesktop/Notifications"
SERVER_INTERFACE = "org.freedesktop.Notifications"
CONTROL_PATH = "/com/brevalo/TestNotifications"
CONTROL_INTERFACE = "com.brevalo.TestNotifications"

SERVER_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
      <arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="com.brevalo.TestNotifications">
    <method name="Shown"><arg direction="out" type="a(uss)"/></method>
    <method name="Click"><arg direction="in" type="u"/><arg direction="out" type="b"/></method>
  </interface>
</node>
"""

CLOSED_DISMISSED = 2
CLOSED_BY_CALL = 3


class Server:
    def __init__(self):
        self.shown = {}  # id -> (summary, body), in the order posted
        self.last_id = 0
        self.bus = None

    def broadcast(self, member, parameters):
        self.bus.emit_signal(None, SERVER_PATH, SERVER_INTERFACE, member, parameters)

    def close(self, nid, reason):
        if self.shown.pop(nid, None) is not None:
            self.broadcast("NotificationClosed", GLib.Variant("(uu)", (nid, reason)))

    def server_call(self, method, args):
        if method == "GetCapabilities":
            return GLib.Variant("(as)", (["actions", "body", "persistence", "sound"],))
        if method == "GetServerInformation":
            return GLib.Variant("(ssss)", ("e2e-notifications", "brevalo-tests", "1", "1.2"))
        if method == "Notify":
            _app, replaces, _icon, summary, body, _actions, _hints, _timeout = args
            if replaces in self.shown:
                nid = replaces
            else:
                self.last_id += 1
                nid = self.last_id
            self.shown[nid] = (summary, body)
            print(f"notify {nid}: {summary} / {body}", flush=True)
            return GLib.Variant("(u)", (nid,))
        if method == "CloseNotification":
            self.close(args[0], CLOSED_BY_CALL)
            print(f"close {args[0]}", flush=True)
            return None
        raise KeyError(method)

    def control_call(self, method, args):
        if method == "Shown":
            rows = [(nid, s, b) for nid, (s, b) in self.shown.items()]
            return GLib.Variant("(a(uss))", (rows,))
        if method == "Click":
            nid = args[0]
            if nid not in self.shown:
                return GLib.Variant("(b)", (False,))
            print(f"click {nid}", flush=True)
            self.broadcast("ActivationToken", GLib.Variant("(us)", (nid, f"e2e-activation-{nid}")))
            self.broadcast("ActionInvoked", GLib.Variant("(us)", (nid, "default")))
            self.close(nid, CLOSED_DISMISSED)
            return GLib.Variant("(b)", (True,))
        raise KeyError(method)

    def method_call(self, _bus, _sender, _path, interface, method, parameters, invocation):
        handler = self.server_call if interface == SERVER_INTERFACE else self.control_call
        try:
            invocation.return_value(handler(method, parameters.unpack()))
        except KeyError:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def acquired(self, bus, _name):
        self.bus = bus
        node = Gio.DBusNodeInfo.new_for_xml(SERVER_XML)
        bus.register_object(SERVER_PATH, node.lookup_interface(SERVER_INTERFACE), self.method_call)
        bus.register_object(CONTROL_PATH, node.lookup_interface(CONTROL_INTERFACE), self.method_call)


def main():
    server = Server()
    loop = GLib.MainLoop()

    def lost(_bus, _name):
        print("org.freedesktop.Notifications is taken or the bus is gone", file=sys.stderr)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, SERVER_INTERFACE, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                     server.acquired, None, lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
