#!/usr/bin/python3
"""A stand-in for the desktop's file manager on the session bus (org.freedesktop.FileManager1).

Records every call as one JSON line {"method", "uris"} in the file given as the first argument, and
prints "ready" once it owns the bus name."""
import json
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""

record_path = sys.argv[1]


def on_call(conn, sender, path, iface, method, params, invocation):
    uris, _startup_id = params.unpack()
    with open(record_path, "a") as f:
        f.write(json.dumps({"method": method, "uris": list(uris)}) + "\n")
    invocation.return_value(None)


def on_bus(conn, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call, None, None)


def on_name(conn, name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *a: sys.exit(1))
GLib.MainLoop().run()
