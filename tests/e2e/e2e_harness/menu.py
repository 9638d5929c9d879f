"""The program's menu as the desktop sees it.

GtkApplication exports its menu bar (org.gtk.Menus) and actions (org.gtk.Actions) on the
session bus and names them in X properties of its windows, for desktops that show menus
themselves. Read from there, the menu is what the program really built, in its order."""

import json
import re

from .screen import run_tool

SEPARATOR = ("-", None, None)


def parse_gvariant(text):
    """A value in GVariant text form as gdbus prints it, for the types that the menu and
    action exports use: tuples, arrays, dictionaries, variants, strings, numbers, booleans."""
    pos = 0
    closing = {"(": ")", "[": "]", "{": "}", "<": ">"}

    def skip():
        nonlocal pos
        while pos < len(text) and text[pos].isspace():
            pos += 1

    def value():
        nonlocal pos
        skip()
        if text[pos] == "@":  # a type annotation: "@av []"
            pos = text.index(" ", pos) + 1
            return value()
        annotation = re.compile(r"(?:u?int(?:16|32|64)|byte|double|signature|objectpath|handle) ").match(text, pos)
        if annotation:
            pos = annotation.end()
            return value()
        c = text[pos]
        if c in closing:
            pos += 1
            items = []
            while True:
                skip()
                if text[pos] == closing[c]:
                    pos += 1
                    break
                item = value()
                skip()
                if c == "{" and text[pos] == ":":
                    pos += 1
                    item = (item, value())
                    skip()
                items.append(item)
                if text[pos] == ",":
                    pos += 1
            return {"(": tuple, "[": list, "{": dict}[c](items) if c != "<" else items[0]
        if c in "'\"":
            pos += 1
            out = []
            while text[pos] != c:
                if text[pos] == "\\":
                    pos += 1
                out.append(text[pos])
                pos += 1
            pos += 1
            return "".join(out)
        literal = re.compile(r"true|false|-?[0-9][0-9.e+-]*").match(text, pos)
        if not literal:
            raise ValueError("unexpected GVariant text at %d: %r" % (pos, text[pos:pos + 40]))
        pos = literal.end()
        word = literal.group(0)
        return word == "true" if word in ("true", "false") else (float(word) if "." in word else int(word))

    return value()


class ExportedMenu:
    """The program's menu bar and actions as exported for the desktop from window `wid`."""

    def __init__(self, wid):
        code, out, err = run_tool(["xprop", "-id", str(wid), "_GTK_UNIQUE_BUS_NAME", "_GTK_MENUBAR_OBJECT_PATH",
                                   "_GTK_APPLICATION_OBJECT_PATH"])
        self.names = dict(re.findall(r'^(\w+)\(UTF8_STRING\) = "(.*)"$', out, re.M))
        self.error = None if len(self.names) == 3 else (err or out)

    def call(self, path_property, method, *args):
        """The reply of a method of the exported object, parsed; raises on failure."""
        code, out, err = run_tool(["gdbus", "call", "--session", "--dest", self.names["_GTK_UNIQUE_BUS_NAME"],
                                   "--object-path", self.names[path_property], "--method", method, *args])
        if code != 0:
            raise RuntimeError("%s failed: %s" % (method, err or out))
        return parse_gvariant(out)

    def bar(self):
        """Every submenu of the menu bar as (title, items), in order; each item is (label,
        action, target), with SEPARATOR between sections, which is how the menu shows them."""
        groups = {}

        def load(group):
            if any(g == group for g, _ in groups):
                return
            for g, m, items in self.call("_GTK_MENUBAR_OBJECT_PATH", "org.gtk.Menus.Start", "[%d]" % group)[0]:
                groups[(g, m)] = items

        def flatten(ref):
            load(ref[0])
            out = []
            for item in groups[tuple(ref)]:
                if ":section" in item:
                    section = flatten(item[":section"])
                    if section:
                        out += ([SEPARATOR] if out else []) + section
                else:
                    out.append((item.get("label"), item.get("action"), item.get("target")))
            return out
        load(0)
        return [(item.get("label"), flatten(item[":submenu"])) for item in groups[(0, 0)]]

    def app_menu(self):
        """The first submenu's items (see bar)."""
        return self.bar()[0][1]

    def labels(self):
        """Every submenu as (title, [labels]), "-" between sections."""
        return [(title, [label for label, _, _ in items]) for title, items in self.bar()]

    def activate(self, action, target=None):
        """Activates the program's action `action` ("app.menu-item"), as a desktop's menu does."""
        parameter = "[<%s>]" % json.dumps(target).replace('"', "'") if target is not None else "@av []"
        self.call("_GTK_APPLICATION_OBJECT_PATH", "org.gtk.Actions.Activate", action.split(".", 1)[1], parameter,
                  "@a{sv} {}")

    def state(self, action):
        """The action's state ([True] for a checked check item)."""
        enabled, _, state = self.call("_GTK_APPLICATION_OBJECT_PATH", "org.gtk.Actions.Describe",
                                      action.split(".", 1)[1])[0]
        return state
