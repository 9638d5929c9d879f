#!/usr/bin/env python3
"""A stand-in for the desktop's notification service on the session bus.

Owns org.freedesktop.Notifications, answers Notify as a notification server does and
appends every notification to RECORDS as one JSON line {"id", "app_name", "summary",
"body", "actions", "desktop_entry"}. Reads commands on standard input, one a line:
"activate <id>" invokes the notification's default action (the user clicked it) and
closes it. Writes "ready" on standard output once it owns the name; ends at the end of
its input.

Needs GLib's introspection bindings (Debian: python3-gi), so it is run with a Python
that has them, which need not be the one running the tests.
"""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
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
  </interface>
</node>
"""
DISMISSED_BY_USER = 2


def main(records_path):
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    state = {"next": 1}

    def record(entry):
        with open(records_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def call(connection, sender, path, interface, method, parameters, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("velmor-e2e", "velmor", "1", "1.2")))
        elif method == "CloseNotification":
            invocation.return_value(None)
        elif method == "Notify":
            app_name, replaces, _icon, summary, body, actions, hints, _timeout = parameters.unpack()
            number = replaces or state["next"]
            state["next"] = max(state["next"], number + 1)
            record({"id": number, "app_name": app_name, "summary": summary, "body": body, "actions": actions,
                    "desktop_entry": hints.get("desktop-entry")})
            invocation.return_value(GLib.Variant("(u)", (number,)))

    bus.register_object(PATH, node.interfaces[0], call, None, None)

    def emit(signal, value):
        bus.emit_signal(None, PATH, NAME, signal, value)

    def command(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if len(words) == 2 and words[0] == "activate":
            number = int(words[1])
            emit("ActionInvoked", GLib.Variant("(us)", (number, "default")))
            emit("NotificationClosed", GLib.Variant("(uu)", (number, DISMISSED_BY_USER)))
        return True

    def acquired(connection, name):
        print("ready", flush=True)

    def lost(connection, name):
        print("the name %s is taken" % name, file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, command)
    loop.run()


if __name__ == "__main__":
    main(sys.argv[1])
