#!/usr/bin/env python3
"""A stand-in for the desktop's settings portal on the session bus.

Owns org.freedesktop.portal.Desktop and answers org.freedesktop.portal.Settings's
ReadOne and Read for "org.freedesktop.appearance" "color-scheme" with SCHEME (0 no
preference, 1 dark, 2 light), as a desktop set to that scheme does; any other key is
unknown. Reads commands on standard input, one a line: "scheme <n>" switches the
desktop to scheme n and says so (SettingChanged), as when the user switches. Writes
"ready" on standard output once it owns the name; ends at the end of its input.

Needs GLib's introspection bindings (Debian: python3-gi).
"""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne">
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="out" type="v"/>
    </method>
    <method name="Read">
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="out" type="v"/>
    </method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


def main(scheme):
    state = {"scheme": scheme}
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)

    def call(connection, sender, path, interface, method, parameters, invocation):
        namespace, key = parameters.unpack()
        if (namespace, key) != ("org.freedesktop.appearance", "color-scheme"):
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
            return
        value = GLib.Variant("u", state["scheme"])
        # Read (version 1) wraps the value once more.
        invocation.return_value(GLib.Variant("(v)", (value if method == "ReadOne" else GLib.Variant("v", value),)))

    def get_property(connection, sender, path, interface, name):
        return GLib.Variant("u", 2)

    bus.register_object(PATH, node.interfaces[0], call, get_property, None)

    def acquired(connection, name):
        sys.stdout.write("ready\n")
        sys.stdout.flush()

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lambda *a: loop.quit())

    def on_input(channel, condition):
        line = channel.readline() if condition & GLib.IO_IN else ""
        if not line:
            loop.quit()
            return False
        words = line.split()
        if len(words) == 2 and words[0] == "scheme":
            state["scheme"] = int(words[1])
            bus.emit_signal(None, PATH, "org.freedesktop.portal.Settings", "SettingChanged",
                            GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                                   GLib.Variant("u", state["scheme"]))))
            bus.flush_sync(None)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_input)
    loop.run()


if __name__ == "__main__":
    main(int(sys.argv[1]))
