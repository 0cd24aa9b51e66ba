"""A desktop settings portal for one test: owns org.freedesktop.portal.Desktop
on the session bus and answers org.freedesktop.portal.Settings.Read for
org.freedesktop.appearance color-scheme. It starts with the scheme given on
the command line (0 no preference, 1 dark, 2 light); each SIGUSR1 switches
between dark and light and signals SettingChanged, as a desktop does when
the user changes its style.

usage: settings_portal.py <scheme>"""

import signal
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.portal.Settings">
<method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="v" direction="out"/></method>
<signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>"""
PATH = "/org/freedesktop/portal/desktop"

scheme = int(sys.argv[1])
bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(connection, sender, path, interface, method, args, invocation):
    if (method == "Read" and args.unpack() == ("org.freedesktop.appearance", "color-scheme")):
        invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", GLib.Variant("u", scheme)),)))
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")


bus.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call, None, None)


def switch():
    global scheme
    scheme = 2 if scheme == 1 else 1
    bus.emit_signal(None, PATH, "org.freedesktop.portal.Settings", "SettingChanged",
                    GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                           GLib.Variant("u", scheme))))
    return GLib.SOURCE_CONTINUE


GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, switch)
loop = GLib.MainLoop()
Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                               lambda *a: print("ready", flush=True), lambda *a: loop.quit())
loop.run()
