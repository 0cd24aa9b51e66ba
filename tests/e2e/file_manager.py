#!/usr/bin/python3
"""A file manager for the end-to-end tests: it owns
org.freedesktop.FileManager1 on the session bus, as Nautilus, Dolphin or Nemo
do, and records what it is asked to show instead of opening windows.

A test reads the record over the bus, through com.brevalo.TestFileManager at
/com/brevalo/TestFileManager:
  ShownItems() -> a(ass)   every ShowItems call, oldest first: the URIs and
                           the startup id

usage: file_manager.py (runs until killed)
"""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"
CONTROL_PATH = "/com/brevalo/TestFileManager"
CONTROL_INTERFACE = "com.brevalo.TestFileManager"

XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders">
      <arg direction="in" type="as"/><arg direction="in" type="s"/>
    </method>
    <method name="ShowItems">
      <arg direction="in" type="as"/><arg direction="in" type="s"/>
    </method>
    <method name="ShowItemProperties">
      <arg direction="in" type="as"/><arg direction="in" type="s"/>
    </method>
  </interface>
  <interface name="com.brevalo.TestFileManager">
    <method name="ShownItems"><arg direction="out" type="a(ass)"/></method>
  </interface>
</node>
"""


class FileManager:
    def __init__(self):
        self.shown_items = []  # (uris, startup id), in the order asked

    def method_call(self, _bus, _sender, _path, interface, method, parameters, invocation):
        if interface == CONTROL_INTERFACE and method == "ShownItems":
            invocation.return_value(GLib.Variant("(a(ass))", (self.shown_items,)))
            return
        uris, startup = parameters.unpack()
        print(f"{method}: {' '.join(uris)} (startup id {startup!r})", flush=True)
        if method == "ShowItems":
            self.shown_items.append((uris, startup))
        invocation.return_value(None)

    def acquired(self, bus, _name):
        node = Gio.DBusNodeInfo.new_for_xml(XML)
        bus.register_object(PATH, node.lookup_interface(NAME), self.method_call)
        bus.register_object(CONTROL_PATH, node.lookup_interface(CONTROL_INTERFACE),
                            self.method_call)


def main():
    manager = FileManager()
    loop = GLib.MainLoop()

    def lost(_bus, _name):
        print(f"{NAME} is taken or the bus is gone", file=sys.stderr)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                     manager.acquired, None, lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
