#!/usr/bin/env python3
"""End-to-end tests: the real velmor program, its real web engine, the dev server.

Each scenario starts tools/devserver/velmor-devserver with a folder of test pages
(pages/common plus pages/<scenario>) as the web app and a fresh report file, then
starts velmor with a fresh HOME and VELMOR_DEV_PROXY / VELMOR_DEV_CA pointing at the
dev server. The pages post JSON lines {"check", "ok", "detail"} to /__report; the
runner waits for them (polling, with deadlines), looks at the X windows where a page
cannot (xdotool, xprop, wmctrl), asserts, and ends every process it started.

Run inside one X session with a window manager, as ctest does:

  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \\
    sh -c 'openbox & exec python3 run_e2e.py --velmor build/src/velmor ...'

Exits 77 (skipped) when the velmor program has not been built.
Python 3 standard library only.
"""

import argparse
import base64
import json
import os
import re
import selectors
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools", "devserver"))
import app_bundle  # noqa: E402
import harness  # noqa: E402
from harness import tail  # noqa: E402
PUSH_TOOL = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools", "push", "velmor-push")
NOTIFICATION_SERVER = os.path.join(HERE, "notification_server.py")
SETTINGS_PORTAL = os.path.join(HERE, "settings_portal.py")
DISTRIBUTOR = os.path.join(HERE, "unifiedpush_distributor.py")
WEB_PUSH = os.path.join(HERE, "web_push")  # the npm package web-push, installed there by scripts/test
SKIPPED = 77
NO_REQUEST_LIMIT = 40  # seconds after start by which the program must have asked the dev server for something

OPTS = None
PROCESSES = harness.Processes("VELMOR_E2E_RUN")  # every process this run started


# --- X ---------------------------------------------------------------------------------


def run_tool(argv, timeout=10, env=None, cwd=None):
    try:
        r = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, env=env, cwd=cwd,
                           stdin=subprocess.DEVNULL)
        return r.returncode, r.stdout.strip(), r.stderr.strip()
    except subprocess.TimeoutExpired:
        return -1, "", "%s timed out" % argv[0]
    except FileNotFoundError:
        return -1, "", "%s is not installed (run scripts/bootstrap)" % argv[0]


def have(tool):
    return shutil.which(tool) is not None


def visible_windows(pid):
    """X windows of `pid` that are mapped and viewable."""
    code, out, _ = run_tool(["xdotool", "search", "--onlyvisible", "--pid", str(pid)])
    if code != 0:
        return []
    return [int(w) for w in out.split()]


def map_state(wid):
    code, out, err = run_tool(["xwininfo", "-id", str(wid)])
    if code != 0:
        return "gone (%s)" % err
    for line in out.splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return "unknown"


def wm_state(wid):
    code, out, err = run_tool(["xprop", "-id", str(wid), "_NET_WM_STATE"])
    return out if code == 0 else "xprop failed: " + err


def is_maximized(wid):
    state = wm_state(wid)
    return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state


def wait_until(predicate, timeout, interval=0.1):
    """Polls `predicate` until it returns something true; returns that, or None on timeout."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(interval)



def maximize_watch(wid, maximized):
    """watch(until, timeout): polls the window's state until `until()` is true and says
    whether it came; every moment the window is seen maximised goes to `maximized`."""
    def watch(until, timeout):
        def step():
            if is_maximized(wid):
                maximized.append(wm_state(wid))
            return until()
        return wait_until(step, timeout, 0.05)
    return watch


def zombie_children(pid):
    """Children of `pid` that have ended and were never waited for."""
    return [child for child, (parent, _, state) in harness.process_table().items() if state == "Z" and parent == pid]


def running_launchers(pid):
    """Browser launchers (the recorder below) that `pid` started and that still run."""
    return [child for child, (parent, name, state) in harness.process_table().items()
            if parent == pid and name == "browser" and state != "Z"]


def write_browser_recorder(folder, record):
    """A program that stands in for the system browser (VELMOR_DEV_BROWSER): it appends
    its arguments to `record` as one JSON list per line. Returns its path."""
    path = os.path.join(folder, "browser")
    with open(path, "w", encoding="utf-8") as f:
        f.write("#!%s\nimport json, os, sys\n" % sys.executable)
        f.write("fd = os.open(%r, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)\n" % record)
        f.write("os.write(fd, (json.dumps(sys.argv[1:]) + '\\n').encode())\n")
    os.chmod(path, 0o755)
    return path


def screenshot(path):
    code, _, err = run_tool(["import", "-window", "root", path], timeout=30)
    return code == 0, err


def screen_pixels():
    try:
        r = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], capture_output=True, timeout=30)
    except (subprocess.TimeoutExpired, FileNotFoundError):
        return None
    return r.stdout if r.returncode == 0 else None


# --- the menu as the desktop sees it ------------------------------------------------------
# GtkApplication exports its menu bar (org.gtk.Menus) and actions (org.gtk.Actions) on the
# session bus and names them in X properties of its windows, for desktops that show menus
# themselves. Read from there, the menu is what the program really built, in its order.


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

    def app_menu(self):
        """The first submenu's items, in order, as (label, action, target); ("-", None, None)
        between sections, which is how the menu shows them."""
        menus = {}

        def load(group):
            for g, m, items in self.call("_GTK_MENUBAR_OBJECT_PATH", "org.gtk.Menus.Start", "[%d]" % group)[0]:
                menus[(g, m)] = items
        load(0)
        first = menus[(0, 0)][0][":submenu"]
        load(first[0])

        def flatten(ref):
            out = []
            for item in menus[tuple(ref)]:
                if ":section" in item:
                    section = flatten(item[":section"])
                    if section:
                        out += ([("-", None, None)] if out else []) + section
                else:
                    out.append((item.get("label"), item.get("action"), item.get("target")))
            return out
        return flatten(first)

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


def autostart_entry(home):
    """The keys of the XDG autostart entry the program writes as its login item, or None."""
    path = os.path.join(home, ".config", "autostart", "ai.velmor.app.desktop")
    try:
        with open(path, "r", encoding="utf-8") as f:
            return dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
    except OSError:
        return None



# --- the window on a Linux desktop ---------------------------------------------------------


def window_origin(wid):
    """The window's top-left corner on the screen, from xwininfo."""
    code, out, _ = run_tool(["xwininfo", "-id", str(wid)])
    x = re.search(r"Absolute upper-left X:\s+(-?\d+)", out)
    y = re.search(r"Absolute upper-left Y:\s+(-?\d+)", out)
    return (int(x.group(1)), int(y.group(1))) if code == 0 and x and y else None


def screen_width():
    code, out, _ = run_tool(["xwininfo", "-root"])
    width = re.search(r"Width:\s+(\d+)", out)
    return int(width.group(1)) if code == 0 and width else None


def icon_sizes(wid):
    """The sizes in the window's _NET_WM_ICON, as xprop lists them."""
    code, out, _ = run_tool(["xprop", "-id", str(wid), "_NET_WM_ICON"], timeout=30)
    return sorted({int(w) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", out) if w == h}) if code == 0 else []


def luminance(rgb):
    """WCAG relative luminance of an sRGB colour."""
    def channel(c):
        c /= 255.0
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


# Where the window's buttons are drawn, from the window's top-left corner: inside their
# backing (which starts at 16, 32), clear of its rounded ends.
CONTROLS_AREA = (26, 35, 96, 24)


# The close button's own background, beside its glyph: the button is 24 px square at
# 20, 35 from the window's corner, its glyph the middle 16 px.
CLOSE_BUTTON_SIDE = (21, 44, 2, 6)
CLOSE_BUTTON_CENTRE = (32, 47)


def area_colours(wid, area):
    """How many pixels of each colour the screen shows in `area` (x, y, w, h from the
    window's top-left corner); None when the screen cannot be read."""
    origin, width, rgb = window_origin(wid), screen_width(), screen_pixels()
    if not (origin and width and rgb):
        return None
    x0, y0, w, h = area
    counts = {}
    for y in range(origin[1] + y0, origin[1] + y0 + h):
        for x in range(origin[0] + x0, origin[0] + x0 + w):
            i = (y * width + x) * 3
            pixel = tuple(rgb[i:i + 3])
            counts[pixel] = counts.get(pixel, 0) + 1
    return counts


def close_button_background(wid):
    counts = area_colours(wid, CLOSE_BUTTON_SIDE)
    return max(counts, key=counts.get) if counts else None


def controls_contrast(wid):
    """What the window's buttons look like on the screen: the colour most of their area
    has (what is under the glyphs), the glyph colour that stands out most from it, and
    the contrast ratio between the two."""
    counts = area_colours(wid, CONTROLS_AREA)
    if not counts:
        return None
    under = max(counts, key=counts.get)
    glyph = max(counts, key=lambda c: contrast(c, under))
    return {"ratio": round(contrast(glyph, under), 2), "under": under, "glyph": glyph}


def start_bus_stand_in(sc, argv, err_name, what):
    """Starts a stand-in service of the session bus that says "ready" on its standard
    output once it holds its name; the scenario fails when it does not within 20 s."""
    err_path = os.path.join(sc.dir, err_name)
    with open(err_path, "wb") as err:
        proc = PROCESSES.spawn(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
    sc.helpers.append(proc)
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    ready = sel.select(timeout=20) and proc.stdout.readline().strip() == b"ready"
    sel.close()
    if not ready:
        sc.failed = True
        sc.test.fail("%s did not start: %s" % (what, tail(err_path)))
    return proc


class SettingsPortal:
    """settings_portal.py on the session bus, saying the desktop's colour scheme."""

    def __init__(self, sc, python, scheme):
        self.proc = start_bus_stand_in(sc, [python, SETTINGS_PORTAL, str(scheme)], "portal.err",
                                       "the stand-in settings portal")

    def switch(self, scheme):
        """The user switches the desktop to `scheme`."""
        self.proc.stdin.write(b"scheme %d\n" % scheme)
        self.proc.stdin.flush()


def exported_menu_bar(menu):
    """Every submenu of the exported menu bar as (title, [labels]), "-" between sections."""
    groups = {}

    def load(group):
        if any(g == group for g, _ in groups):
            return
        for g, m, items in menu.call("_GTK_MENUBAR_OBJECT_PATH", "org.gtk.Menus.Start", "[%d]" % group)[0]:
            groups[(g, m)] = items

    def flatten(ref):
        load(ref[0])
        out = []
        for item in groups[tuple(ref)]:
            if ":section" in item:
                section = flatten(item[":section"])
                if section:
                    out += (["-"] if out else []) + section
            else:
                out.append(item.get("label"))
        return out
    load(0)
    return [(item.get("label"), flatten(item[":submenu"])) for item in groups[(0, 0)]]


# --- one scenario ----------------------------------------------------------------------


class Scenario:
    """The dev server, a fresh HOME and the program, for one test; a context manager."""

    def __init__(self, test, name, root=None, site_root=None):
        self.test = test
        self.site_root = site_root  # the update host's content, when the scenario has one
        self.name = name
        self.failed = False
        self.dir = tempfile.mkdtemp(prefix="velmor-e2e-%s-" % name)
        self.home = os.path.join(self.dir, "home")
        self.report = os.path.join(self.dir, "report.jsonl")
        self.access = os.path.join(self.dir, "access.log")
        self.calls = os.path.join(self.dir, "dispatched.jsonl")  # VELMOR_DEV_CALL_LOG
        self.hold_file = os.path.join(self.dir, "hold")  # while it exists the web app's answers wait
        self.browser_log = os.path.join(self.dir, "browser.jsonl")  # what the browser was given
        self.server = None
        self.apps = []
        self.helpers = []  # stand-ins for the desktop's services
        self.root = os.path.join(self.dir, "root")
        if root is None:
            shutil.copytree(os.path.join(PAGES, "common"), self.root)
            shutil.copytree(os.path.join(PAGES, name), self.root, dirs_exist_ok=True)
        else:
            root(self.root)  # makes the folder

    # -- set-up and clean-up --

    def __enter__(self):
        os.makedirs(self.home)
        runtime = os.path.join(self.dir, "run")
        os.makedirs(runtime, mode=0o700)
        self.server, self.port = harness.start_devserver(
            PROCESSES, OPTS.devserver,
            ["--root", self.root, "--report", self.report, "--access-log", self.access, "--hold", self.hold_file,
             "--cert", OPTS.cert, "--key", OPTS.key,
             *(["--site-root", self.site_root] if self.site_root else [])],
            os.path.join(self.dir, "devserver.err"))
        self.env = harness.program_env(PROCESSES, self.home, runtime, self.port, OPTS.ca)
        self.env["VELMOR_DEV_CALL_LOG"] = self.calls
        # No scenario opens the desktop's browser; each records what it would have opened.
        self.env["VELMOR_DEV_BROWSER"] = write_browser_recorder(self.dir, self.browser_log)
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None and not issubclass(exc_type, unittest.SkipTest):
            self.failed = True
        if self.failed:
            shot = os.path.join(self.dir, "failure.png")
            if have("import"):
                screenshot(shot)
            sys.stderr.write(self.diagnostics())
        for app in self.apps:
            PROCESSES.end(app)
        for helper in self.helpers:
            PROCESSES.end(helper, grace=1.0)
        PROCESSES.end(self.server, grace=1.0)
        if self.failed or OPTS.keep:
            sys.stderr.write("[%s] kept %s\n" % (self.name, self.dir))
        else:
            shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def diagnostics(self):
        parts = ["", "=== %s: report ===" % self.name, tail(self.report, 60),
                 "=== %s: dev server requests ===" % self.name, tail(self.access, 30)]
        for i, app in enumerate(self.apps):
            status = app.poll()
            parts += ["=== %s: velmor #%d (pid %d, %s) stderr ===" % (
                self.name, i + 1, app.pid, "running" if status is None else "exited %d" % status),
                tail(os.path.join(self.dir, "velmor-%d.err" % (i + 1)))]
        return "\n".join(parts) + "\n"

    # -- the program --

    def launch(self, *args, program=None):
        """Starts velmor (or `program`, a copy of it) with the scenario's environment;
        returns the process."""
        n = len(self.apps) + 1
        out = open(os.path.join(self.dir, "velmor-%d.out" % n), "wb")
        err = open(os.path.join(self.dir, "velmor-%d.err" % n), "wb")
        proc = PROCESSES.spawn([program or OPTS.velmor, *args], env=self.env, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                               cwd=self.home)
        out.close()
        err.close()
        self.apps.append(proc)
        if n == 1:
            self.launched_at = time.monotonic()
        return proc

    def held(self):
        """Whether a request for the web app is being held back (see hold_file)."""
        try:
            with open(self.access, "r", encoding="utf-8", errors="replace") as f:
                return "HELD GET https://app.velmor.test/" in f.read()
        except OSError:
            return False

    def second_launch(self, check, *args):
        """Launches velmor again, which must hand over to the running one and end."""
        second = self.launch(*args)
        try:
            second.wait(timeout=20)
            exited = True
        except subprocess.TimeoutExpired:
            exited = False
        self.judge(check, exited, second.returncode)

    @property
    def app(self):
        return self.apps[0]

    # -- the report --

    def records(self):
        try:
            with open(self.report, "r", encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except OSError:
            return []
        out = []
        for line in lines:
            try:
                record = json.loads(line)
            except ValueError:
                continue
            if isinstance(record, dict) and "check" in record:
                out.append(record)
        return out

    def dispatched(self):
        """The page calls that reached the dispatcher, as the program recorded them."""
        try:
            with open(self.calls, "r", encoding="utf-8", errors="replace") as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

    def browser_opened(self):
        """The argument lists the browser was started with, in the order they came in."""
        try:
            with open(self.browser_log, "r", encoding="utf-8", errors="replace") as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

    def hide_window(self, wid):
        """Closes the window as its close button would: the program only hides it."""
        code, _, err = run_tool(["wmctrl", "-i", "-c", "0x%x" % wid])
        self.judge("close_request_sent", code == 0, err)
        hidden = wait_until(lambda: not visible_windows(self.app.pid), 10)
        self.judge("window_hidden", hidden, {"window": wid, "map_state": map_state(wid)})

    def find(self, name):
        return [r for r in self.records() if r.get("check") == name]

    def signal(self, name):
        with open(self.report, "a", encoding="utf-8") as f:
            f.write(json.dumps({"runner": name}) + "\n")

    def wait(self, names, timeout=30):
        """The first record of any of `names`; fails the test if none comes in time or the program dies."""
        if isinstance(names, str):
            names = (names,)
        end = time.monotonic() + timeout
        while True:
            for record in self.records():
                if record.get("check") in names:
                    return record
            if self.app.poll() is not None:
                self.failed = True
                self.test.fail("velmor exited with status %d while waiting for %s" % (self.app.returncode, "/".join(names)))
            if time.monotonic() - self.launched_at > NO_REQUEST_LIMIT and not os.path.exists(self.access):
                self.failed = True
                self.test.fail("velmor sent no request to the dev server within %d s of starting: does this build "
                               "read VELMOR_DEV_PROXY and VELMOR_DEV_CA (docs/dev-loopback.md)?" % NO_REQUEST_LIMIT)
            if time.monotonic() >= end:
                self.failed = True
                self.test.fail("no %s report within %d s" % ("/".join(names), timeout))
            time.sleep(0.1)

    def expect(self, name, timeout=30):
        """Waits for the check `name` and asserts it (as a subtest); returns the record."""
        record = self.wait(name, timeout)
        self.judge(name, record.get("ok") is True, record.get("detail"), skip=record.get("skip"))
        return record

    def judge(self, name, ok, detail, skip=False):
        with self.test.subTest(check=name):
            if skip:
                self.test.skipTest("%s: %s" % (name, detail))
            if not ok:
                self.failed = True
            self.test.assertTrue(ok, "%s: %s" % (name, json.dumps(detail)))

    def no_page_errors(self):
        errors = self.find("page_error")
        self.judge("no_page_errors", not errors, [e.get("detail") for e in errors])

    def window(self, pid=None, timeout=20):
        """The program's visible top-level X window."""
        pid = pid or self.app.pid
        windows = wait_until(lambda: visible_windows(pid), timeout, 0.2)
        if not windows:
            self.failed = True
            self.test.fail("no visible window of pid %d within %d s" % (pid, timeout))
        return windows[0]


# --- alerts: the push simulator, a stand-in notification server, the installed bundle ---


class PushSimulator:
    """tools/push/velmor-push on a free loopback port, for one scenario."""

    def __init__(self, sc):
        address_file = os.path.join(sc.dir, "push.address")
        with open(os.path.join(sc.dir, "push.err"), "wb") as err:
            proc = PROCESSES.spawn([sys.executable, PUSH_TOOL, "serve", "--address-file", address_file],
                                   stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL)
        sc.helpers.append(proc)

        def address():
            try:
                with open(address_file, "r", encoding="utf-8") as f:
                    return f.read().strip()
            except OSError:
                return None
        self.address = wait_until(address, 20)
        if not self.address:
            sc.failed = True
            sc.test.fail("the push simulator did not start: %s" % tail(os.path.join(sc.dir, "push.err")))

    def send(self, route, title, body):
        r = subprocess.run([sys.executable, PUSH_TOOL, "send", "--address", self.address, "--route", route,
                            "--title", title, "--body", body], capture_output=True, text=True, timeout=20)
        return r.returncode == 0 and '"delivered": 1' in r.stdout, r.stdout + r.stderr

    def devices(self):
        with urllib.request.urlopen("http://%s/devices" % self.address, timeout=10) as r:
            return json.loads(r.read().decode()).get("devices", [])


def python_with_gi():
    """A Python that has GLib's introspection bindings, or None."""
    probe = "import gi; gi.require_version('Gio', '2.0'); from gi.repository import Gio"
    for candidate in (sys.executable, "/usr/bin/python3"):
        if candidate and os.access(candidate, os.X_OK) and run_tool([candidate, "-c", probe])[0] == 0:
            return candidate
    return None


class NotificationServer:
    """notification_server.py on the session bus: records notifications, activates them."""

    def __init__(self, sc, python):
        self.records_path = os.path.join(sc.dir, "notifications.jsonl")
        self.proc = start_bus_stand_in(sc, [python, NOTIFICATION_SERVER, self.records_path], "notifications.err",
                                       "the stand-in notification server")

    def records(self):
        try:
            with open(self.records_path, "r", encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

    def activate(self, number):
        """The user clicks the notification: its default action."""
        self.proc.stdin.write(b"activate %d\n" % number)
        self.proc.stdin.flush()

    def click_first(self, sc, summary, body):
        """The first notification shows `summary` and `body` with a default action; the
        user clicks it, and the program's hidden window comes forward."""
        shown = wait_until(self.records, 20)
        sc.judge("alert_shown", bool(shown) and shown[0]["summary"] == summary and
                 shown[0]["body"] == body and "default" in shown[0]["actions"], shown)
        if shown:
            self.activate(shown[0]["id"])
        forward = wait_until(lambda: visible_windows(sc.app.pid), 10)
        sc.judge("window_brought_forward", forward, "still hidden")


class Distributor:
    """unifiedpush_distributor.py on the session bus as org.unifiedpush.Distributor.<name>,
    with its Web Push service on loopback."""

    def __init__(self, sc, python, name):
        self.name = "org.unifiedpush.Distributor." + name
        n = len(sc.helpers) + 1
        self.records_path = os.path.join(sc.dir, "distributor-%d.jsonl" % n)
        self.proc = start_bus_stand_in(sc, [python, DISTRIBUTOR, self.records_path, "--name", name],
                                       "distributor-%d.err" % n, "the stand-in distributor " + self.name)

    def records(self, event):
        try:
            with open(self.records_path, "r", encoding="utf-8") as f:
                return [r for r in (json.loads(line) for line in f if line.strip()) if r.get("event") == event]
        except OSError:
            return []

    def command(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def stop(self):
        """The distributor ends: its name leaves the bus."""
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def web_push_send(subscription, payload, *more):
    """The npm package web-push sends `payload` for `subscription` (see web_push/send.js)."""
    code, out, err = run_tool(["node", os.path.join(WEB_PUSH, "send.js"), subscription, payload, *more], timeout=30,
                              cwd=WEB_PUSH)
    return code == 0, out + err


def post_raw(endpoint, body):
    """A body that no Web Push library would send, straight to the push service."""
    request = urllib.request.Request(endpoint, data=body, method="POST",
                                     headers={"Content-Encoding": "aes128gcm", "TTL": "60"})
    try:
        with urllib.request.urlopen(request, timeout=10) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


def web_push_unavailable():
    """Why the Web Push sender cannot run here, or None."""
    if not have("node"):
        return "node is not installed (run scripts/bootstrap)"
    if not os.path.isdir(os.path.join(WEB_PUSH, "node_modules", "web-push")):
        return "the npm package web-push is not installed in %s (scripts/test installs it)" % WEB_PUSH
    return None


# --- the scenarios -------------------------------------------------------------------------


class EndToEnd(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        if not os.access(OPTS.velmor, os.X_OK):
            self.skipTest("velmor is not built: %s" % OPTS.velmor)

    def test_a_handover(self):
        """The start page hands over to the web app, leaving no history behind."""
        with Scenario(self, "handover") as sc:
            sc.launch()
            sc.expect("search", timeout=60)
            sc.expect("origin")
            sc.expect("history_length")
            sc.expect("referrer")
            sc.expect("back_stays", timeout=15)
            sc.no_page_errors()

    def test_b_shell_object(self):
        """The shell object exists before the page's first script and cannot be changed."""
        with Scenario(self, "shell") as sc:
            sc.launch()
            sc.expect("shell_before_first_script", timeout=60)
            for check in ("shell_value", "shell_frozen", "ipc_top_level", "sloppy_replace", "sloppy_replace_bare",
                          "sloppy_member", "sloppy_delete_member", "sloppy_delete", "strict_replace",
                          "strict_member", "strict_add_member", "strict_delete_member", "strict_redefine"):
                sc.expect(check, timeout=10)
            sc.wait("done", timeout=10)
            sc.no_page_errors()

    def test_d_commands(self):
        """Commands from the web app's origin: zoom toggles the X window's maximised state."""
        with Scenario(self, "commands") as sc:
            sc.launch()
            sc.wait("ready", timeout=60)
            wid = sc.window()
            sc.judge("not_maximized_at_start", not is_maximized(wid), wm_state(wid))
            sc.signal("start-checked")
            sc.expect("zoom_resolves_null", timeout=20)
            sc.expect("zoom_changes_size")
            maximized = wait_until(lambda: is_maximized(wid), 5)
            sc.judge("x_window_maximized", maximized, wm_state(wid))
            sc.signal("zoom-on-checked")
            sc.expect("zoom_again_resolves_null", timeout=20)
            sc.expect("zoom_restores_size")
            restored = wait_until(lambda: not is_maximized(wid), 5)
            sc.judge("x_window_restored", restored, wm_state(wid))
            sc.signal("zoom-off-checked")
            drag = sc.expect("drag_without_press", timeout=20)
            sys.stderr.write("[commands] velmor_window_drag without a press: %s\n" % json.dumps(drag.get("detail")))
            if have("xdotool"):
                run_tool(["xdotool", "key", "Escape"])  # ends a move, should one have begun
            sc.no_page_errors()

    def test_e_frames(self):
        """Embedded frames, same-origin, cross-origin and cross-site, cannot reach the commands:
        no bridge of their own, no message handler to post to, no reach into the top's."""
        with Scenario(self, "frames") as sc:
            sc.launch()
            sc.expect("top_ipc", timeout=60)
            same = sc.expect("frame_same_origin", timeout=20)
            cross = sc.expect("frame_cross_origin", timeout=20)
            site = sc.expect("frame_cross_site", timeout=20)
            for record in (same, cross, site):
                sys.stderr.write("[frames] %s: %s\n" % (record["check"], json.dumps(record.get("detail"))))
            wid = sc.window()
            sc.judge("frames_did_not_zoom", not is_maximized(wid), wm_state(wid))
            zooms = [c for c in sc.dispatched() if c.get("command") == "velmor_window_zoom"]
            sc.judge("no_frame_reached_the_dispatcher", not zooms, zooms[:3])
            sc.no_page_errors()

    def test_f_other_origins(self):
        """Another host, plain http and a port on the web app's host are all refused."""
        with Scenario(self, "origins") as sc:
            sc.launch()
            sc.expect("start", timeout=60)
            for step in ("other_host", "http_scheme", "with_port"):
                sc.expect("refused_" + step, timeout=30)
            sc.wait("done", timeout=10)
            sc.no_page_errors()

    def test_g_close_hides(self):
        """Closing the window hides it; the page lives on; a second launch shows it again."""
        if not have("wmctrl"):
            self.skipTest("wmctrl is not installed (run scripts/bootstrap)")
        with Scenario(self, "close") as sc:
            sc.launch()
            sc.wait("ready", timeout=60)
            sc.wait("tick", timeout=10)
            wid = sc.window()
            code, _, err = run_tool(["wmctrl", "-i", "-c", "0x%x" % wid])
            sc.judge("close_request_sent", code == 0, err)
            hidden = wait_until(lambda: not visible_windows(sc.app.pid), 10)
            sc.judge("window_hidden", hidden, {"window": wid, "map_state": map_state(wid)})
            quit_ = wait_until(lambda: sc.app.poll() is not None, 1.0)  # a process about to quit does so now
            sc.judge("process_lives", not quit_, sc.app.returncode)

            def last_tick():
                ticks = [r.get("detail", {}).get("n", 0) for r in sc.find("tick")]
                return max(ticks) if ticks else 0
            at_hide = last_tick()
            later = wait_until(lambda: last_tick() >= at_hide + 2, 20)
            sc.judge("page_runs_while_hidden", later, {"at_hide": at_hide, "now": last_tick()})

            sc.second_launch("second_launch_exits")
            shown = wait_until(lambda: visible_windows(sc.app.pid), 10)
            sc.judge("window_shown_again", shown, {"window": wid, "map_state": map_state(wid)})
            before = last_tick()
            resumed = wait_until(lambda: last_tick() > before, 10)
            sc.judge("state_survives", resumed and len(sc.find("ready")) == 1,
                     {"page_loads": len(sc.find("ready")), "ticks": last_tick()})
            sc.no_page_errors()

    def test_h_deep_link(self):
        """Sign-in callbacks given to a second launch reach the running instance's page, which
        takes them with velmor_take_auth_callback; a flood leaves the newest eight, each once.
        (The hand-over between the two processes itself is gtk_engine_deep-links.)"""
        with Scenario(self, "deeplink") as sc:
            sc.launch()
            sc.expect("ready", timeout=60)
            sc.second_launch("second_launch_exits", "velmor://auth/callback?code=abc")
            sc.expect("auth_callback", timeout=20)
            flood = ["velmor://auth/callback?code=f%d" % i for i in range(1000)]
            sc.second_launch("flood_launch_exits", *(flood[:4] + flood[:4] + flood))
            sc.signal("flood-sent")
            sc.expect("flood_taken", timeout=30)
            sc.judge("process_lives", sc.app.poll() is None, sc.app.returncode)
            sc.judge("nothing_opened", not sc.browser_opened(), sc.browser_opened())
            sc.no_page_errors()

    def test_j_hostile(self):
        """Malformed page calls, calls cut off by a navigation and hostile deep links get a
        fixed refusal or are ignored; the process lives on and GLib reports no misuse."""
        with Scenario(self, "hostile") as sc:
            sc.launch()
            raw = sc.expect("raw_messages_refused", timeout=60)
            odd = sc.expect("odd_calls_answered", timeout=90)
            for record in (raw, odd):
                sys.stderr.write("[hostile] %s: %s\n" % (record["check"], json.dumps(record.get("detail"))[:3000]))
            sc.expect("works_after_navigation", timeout=30)
            sc.wait("ready_for_links", timeout=10)
            for address in HOSTILE_LINKS:
                sc.second_launch("second_launch_exits: %s" % address[:60], address)
            sc.signal("links-sent")
            sc.expect("works_after_links", timeout=30)
            sc.judge("process_lives", sc.app.poll() is None, sc.app.returncode)
            sc.window()
            with open(os.path.join(sc.dir, "velmor-1.err"), "r", encoding="utf-8", errors="replace") as f:
                misuse = [line for line in f if "-CRITICAL **" in line or "-WARNING **" in line]
            sc.judge("no_glib_misuse", not misuse, misuse[:10])
            sc.no_page_errors()

    def test_k_document_change(self):
        """Calls of a page on another site that is being left never count as the web app's,
        not even its unload handler's, sent as the web app's document takes over."""
        with Scenario(self, "swap") as sc:
            sc.launch()
            sc.expect("start", timeout=60)
            sc.expect("refused_on_screen", timeout=30)
            sc.wait("last_words_sent", timeout=30)
            sc.signal("last-words-seen")
            sc.expect("bridge_works_after_unload", timeout=60)
            wid = sc.window()
            sc.judge("late_calls_did_not_zoom", not is_maximized(wid), wm_state(wid))
            sc.no_page_errors()

    def test_l_cross_site(self):
        """A page of another registrable domain, in a web process of its own, never calls as
        the web app while the web app's document takes over: not from a javascript:
        document made while the web app's answer is held back, not from its unload
        handlers or a timer running across the navigation, not on the way back through the
        history. Judged on the X window and on the program's record of what reached the
        dispatcher, not only on what the pages saw."""
        with Scenario(self, "crosssite") as sc:
            sc.launch()
            sc.expect("start", timeout=60)
            sc.wait("attacker_ready", timeout=30)
            wid = sc.window()
            maximized = []  # moments the window was seen maximised
            watch = maximize_watch(wid, maximized)

            # 1. The javascript: document, calling while the web app's answer is held back
            #    and on after the web app's document has committed.
            open(sc.hold_file, "w").close()
            sc.signal("holding")
            sc.judge("web_app_request_held", wait_until(sc.held, 30), tail(sc.access, 5))
            sc.wait("javascript_document_calls", timeout=30)
            os.remove(sc.hold_file)
            sc.wait("app_committed_after_javascript_document", timeout=60)

            def calls_after_commit():
                """The javascript: document's reports written after the web app's commit
                that show calls answered by then (the old process lives on a while)."""
                records = sc.records()
                names = [r.get("check") for r in records]
                start = names.index("app_committed_after_javascript_document")
                late = [r for r in records[start:] if r.get("check") == "javascript_document_calls"]
                if len(late) >= 2 and late[-1]["detail"]["sent"] > late[0]["detail"]["sent"]:
                    return late[-1]["detail"]
                return None
            # Its process is closed soon after the commit; what it had queued by then lands
            # within moments (on the code this guards against, the window flipped then).
            late = watch(calls_after_commit, 3)
            sys.stderr.write("[crosssite] javascript: document after the commit: %s\n" % json.dumps(late))
            sc.signal("javascript-document-checked")

            # 2. Unload handlers and a timer across the navigation.
            sc.wait("app_committed_after_unload", timeout=60)
            words = watch(lambda: sc.find("last_words_pagehide"), 15)
            sys.stderr.write("[crosssite] pagehide's calls sent: %s\n" % bool(words))
            watch(lambda: False, 1.0)  # the window manager's answer to a zoom that got through
            sc.signal("unload-checked")

            # 3. Back through the history.
            sc.wait("app_committed_after_back", timeout=60)
            words = watch(lambda: sc.find("last_words_back"), 15)
            sys.stderr.write("[crosssite] calls on the way back sent: %s\n" % bool(words))
            watch(lambda: False, 1.0)
            sc.signal("back-checked")
            sc.expect("bridge_works_after_attacks", timeout=30)

            sc.judge("window_never_maximized", not maximized, maximized[:3])
            zooms = [c for c in sc.dispatched() if c.get("command") == "velmor_window_zoom"]
            sc.judge("no_zoom_reached_the_dispatcher", not zooms, {"count": len(zooms), "first": zooms[:3]})
            drags = [c for c in sc.dispatched() if c.get("command") == "velmor_window_drag"]
            sc.judge("the_web_app_reached_the_dispatcher",
                     any((c.get("page") or "").startswith("https://app.velmor.test/") for c in drags), drags)
            sc.no_page_errors()

    def test_r_caller_identity(self):
        """A page that is not the web app never calls as the web app while the web app's
        document takes over, its answer held back and the old page calling throughout:
        after a same-site redirect hop, across Cross-Origin-Opener-Policy from another
        site and from a host of the web app's own site, on a redirect chain through the
        web app that ends elsewhere; a sandboxed page of the web app's host (an opaque
        origin) gets nothing; the web app's own calls pass while a load it started is
        pending and after it was cancelled. Judged on the X window and on the program's
        record of what reached the dispatcher."""
        attacks = ("redirect_hop", "coop_from_attacker", "coop_from_other_host", "chain_ends_on_attacker")
        with Scenario(self, "identity") as sc:
            sc.launch()
            sc.expect("start", timeout=60)
            wid = sc.window()
            maximized = []  # moments the window was seen maximised
            watch = maximize_watch(wid, maximized)

            def holds():
                try:
                    with open(sc.access, "r", encoding="utf-8", errors="replace") as f:
                        return sum(1 for line in f if line.startswith("HELD "))
                except OSError:
                    return 0

            for label in attacks:
                sc.wait(label + "_ready", timeout=60)
                before = holds()
                open(sc.hold_file, "w").close()
                sc.signal("hold-" + label)
                sc.judge(label + "_web_app_held", watch(lambda: holds() > before, 30), tail(sc.access, 5))
                watch(lambda: False, 1.5)  # the old page calls on while the answer waits
                os.remove(sc.hold_file)
                watch(lambda: sc.find(label + "_committed"), 60)
                sc.expect(label + "_committed", timeout=5)
                watch(lambda: False, 1.5)  # what was queued before the commit lands now
                sc.signal(label + "-checked")
            calls = [r["detail"] for r in sc.find("attacker_calls")]
            sys.stderr.write("[identity] attacker calls: %s\n" % json.dumps(calls[-4:]))

            sc.expect("sandboxed_page_refused", timeout=60)
            watch(lambda: False, 1.0)
            sc.signal("sandboxed-checked")
            sc.expect("own_calls_pass", timeout=60)

            sc.judge("window_never_maximized", not maximized and not is_maximized(wid), maximized[:3] or wm_state(wid))
            zooms = [c for c in sc.dispatched() if c.get("command") == "velmor_window_zoom"]
            sc.judge("no_zoom_reached_the_dispatcher", not zooms, {"count": len(zooms), "first": zooms[:3]})
            own = [c for c in sc.dispatched() if c.get("command") == "velmor_login_item_get"]
            sc.judge("the_web_app_reached_the_dispatcher",
                     len(own) == 3 and all((c.get("page") or "").startswith("https://app.velmor.test/") for c in own),
                     own)
            sc.no_page_errors()

    def click_window_centre(self, sc, wid):
        """A person's click in the middle of the window."""
        code, _, err = run_tool(["xdotool", "mousemove", "--window", str(wid), "640", "400", "click", "1"])
        sc.judge("clicked", code == 0, err)

    def test_s_popups_need_a_click(self):
        """A new-window request reaches the browser only from a person's action, one per
        action: nothing opens from script or from an embedded frame without a click, a
        loop of window.open after one click opens one address, a link with a target
        clicked opens its address. So do payment pages that a foreign page in the window
        goes to: none from its loop without a click, one from its loop after a click."""
        with Scenario(self, "popups") as sc:
            sc.launch()
            sc.expect("ready", timeout=60)
            wid = sc.window()
            self.click_window_centre(sc, wid)
            sc.wait("clicked_loop", timeout=20)
            self.click_window_centre(sc, wid)
            sc.wait("clicked_link", timeout=20)
            sc.expect("foreign_ready", timeout=20)
            self.click_window_centre(sc, wid)
            sc.wait("clicked_foreign", timeout=20)
            wait_until(lambda: len(sc.browser_opened()) >= 3, 10)
            time.sleep(1.0)  # launches are not waited for: a late one would show now
            site, pay = "https://site.velmor.test/popup", "https://checkout.pay.velmor.test/c/pay/"
            opened = sc.browser_opened()
            sc.judge("one_address_per_click", opened[:2] == [[site + "?loop=0"], [site + "?link"]] and
                     len(opened) == 3 and len(opened[2]) == 1 and opened[2][0].startswith(pay + "click-"), opened[:8])
            sc.judge("no_second_window", len(visible_windows(sc.app.pid)) == 1, visible_windows(sc.app.pid))
            sc.no_page_errors()

    def test_t_downloads(self):
        """Downloads the page starts without a person's action are refused with their line
        (its own navigation; a frame's while another frame moves on every 5 ms), and so is
        a second download riding one click; saving over an existing file keeps the file
        when the download is cut off part-way and replaces it when a download completes;
        a blob the page made, and a file the server redirects to, are saved from a click."""
        with Scenario(self, "downloads") as sc:
            saved = os.path.join(sc.dir, "saved.bin")
            with open(saved, "w") as f:
                f.write("precious")
            sc.env["VELMOR_DEV_SAVE_AS"] = saved
            sc.launch()
            sc.expect("ready", timeout=60)
            err = os.path.join(sc.dir, "velmor-1.err")

            def stderr():
                with open(err, "r", encoding="utf-8", errors="replace") as f:
                    return f.read()

            def content():
                try:
                    with open(saved, "rb") as f:
                        return f.read()
                except OSError:
                    return None

            # The page's own navigation, then a frame's beside one that moves on every 5 ms.
            unasked = "[velmor] refused a download without a user action\n"
            sc.judge("unasked_downloads_refused", wait_until(lambda: stderr().count(unasked) == 2, 10)
                     and content() == b"precious", {"stderr": tail(err, 5), "content": repr((content() or b"")[:20])})
            wid = sc.window()

            def requests(part):
                try:
                    with open(sc.access, "r", encoding="utf-8", errors="replace") as f:
                        return [line for line in f if part in line]
                except OSError:
                    return []

            self.click_window_centre(sc, wid)
            sc.wait("clicked_1", timeout=20)
            sc.judge("cut_download_requested", wait_until(lambda: requests("cut=200000"), 20), tail(sc.access, 5))
            # The engine gives up on the cut answer; whatever it wrote meanwhile is its own.
            leftovers = lambda: [n for n in os.listdir(sc.dir) if "saved.bin" in n and n != "saved.bin"]
            wait_until(lambda: not leftovers(), 20)
            time.sleep(1.0)
            sc.judge("file_kept_after_a_cut_download", content() == b"precious",
                     {"content": repr((content() or b"")[:20]), "beside": leftovers()})
            self.click_window_centre(sc, wid)
            sc.wait("clicked_2", timeout=20)
            sc.judge("file_replaced_by_a_complete_download", wait_until(lambda: content() == b"x" * 1000, 20),
                     repr((content() or b"")[:20]))
            sc.judge("one_download_per_click", wait_until(
                lambda: "[velmor] refused a second download of one user action\n" in stderr(), 10), tail(err, 5))
            self.click_window_centre(sc, wid)
            sc.wait("clicked_3", timeout=20)
            sc.judge("blob_of_the_page_saved", wait_until(lambda: content() == b"made by the page", 20),
                     repr((content() or b"")[:20]))
            self.click_window_centre(sc, wid)
            sc.wait("clicked_4", timeout=20)
            sc.judge("redirected_download_saved", wait_until(lambda: content() == b"x" * 20, 20),
                     {"content": repr((content() or b"")[:20]), "stderr": tail(err, 3)})
            sc.no_page_errors()

    def test_m_external_links(self):
        """velmor_open_external and payment pages reach the browser (a recorder in its
        place) with the parser's form of each accepted address as the only argument;
        refused ones, embedded payment frames and pop-ups without a click reach nothing;
        the page stays, no second window opens, no launcher is left a zombie."""
        with Scenario(self, "links") as sc:
            sc.launch()
            matrix = sc.expect("open_external", timeout=60)
            sys.stderr.write("[links] open_external: %s\n" % json.dumps(
                [o for o in matrix["detail"]["outcomes"] if not o["good"]] or "all as expected"))
            sc.expect("payment_frames_load", timeout=30)
            sc.expect("new_windows", timeout=20)
            # Its pop-ups come from script without a click: none reaches the browser
            # (test_s_popups_need_a_click opens them with clicks).
            expected = list(matrix["detail"]["opened"])
            for scheme in ("https", "http"):
                address = sc.wait("leaving_for_" + scheme, timeout=30)["detail"]
                seen = wait_until(lambda: [address] in sc.browser_opened(), 20)
                sc.judge("payment_%s_reaches_the_browser" % scheme, seen, [a[0][:80] for a in sc.browser_opened()])
                sc.signal(scheme + "-payment-opened")
                sc.expect("stayed_after_" + scheme, timeout=20)
                expected.append(address)
            sc.expect("done", timeout=20)

            # Launches are not waited for: the record is complete once every launcher the
            # program started has ended (each writes its line before it does).
            wait_until(lambda: len(sc.browser_opened()) >= len(expected), 10)
            sc.judge("launchers_ended", wait_until(lambda: not running_launchers(sc.app.pid), 10),
                     running_launchers(sc.app.pid))
            opened = sc.browser_opened()
            sc.judge("browser_got_exactly_the_accepted_addresses", sorted(opened) == sorted([a] for a in expected),
                     {"missing": [a[:80] for a in expected if [a] not in opened],
                      "unexpected": [[x[:80] for x in argv] for argv in opened if argv[:1] not in [[a] for a in expected]
                                     or len(argv) != 1]})
            with open(os.path.join(sc.dir, "velmor-1.err"), "r", encoding="utf-8", errors="replace") as f:
                err = f.read()
            refusals = err.count("[velmor] refused external address\n")
            sc.judge("one_line_per_refusal", refusals == matrix["detail"]["refused"],
                     {"lines": refusals, "refused": matrix["detail"]["refused"]})
            sc.judge("no_launcher_failure_logged", "could not open the system browser" not in err, tail(
                os.path.join(sc.dir, "velmor-1.err"), 5))
            sc.judge("no_zombie_launchers", not zombie_children(sc.app.pid), zombie_children(sc.app.pid))
            windows = visible_windows(sc.app.pid)
            sc.judge("no_second_window", len(windows) == 1, windows)
            sc.no_page_errors()

    def test_n_billing_return(self):
        """velmor://billing/return brings the hidden window back on "#settings/plan-credits":
        in place when the web app is showing, reloaded when it is already there, by
        navigation when the page is elsewhere; one with a query is ignored."""
        if not have("wmctrl"):
            self.skipTest("wmctrl is not installed (run scripts/bootstrap)")
        with Scenario(self, "billing") as sc:
            sc.launch()
            first = sc.expect("loaded", timeout=60)
            wid = sc.window()
            sc.hide_window(wid)

            sc.second_launch("second_launch_exits", "velmor://billing/return")
            shown = wait_until(lambda: visible_windows(sc.app.pid), 10)
            sc.judge("window_shown_again", shown, {"window": wid, "map_state": map_state(wid)})
            moved = sc.expect("hashchange", timeout=20)
            sc.judge("moved_in_place", moved["detail"] == {"host": "app.velmor.test", "hash": "#settings/plan-credits"}
                     and len(sc.find("loaded")) == 1, [r["detail"] for r in sc.find("loaded")])

            sc.second_launch("second_launch_exits_again", "velmor://billing/return")
            reloaded = wait_until(lambda: len(sc.find("loaded")) >= 2, 20)
            sc.judge("reloaded_on_plan_credits", reloaded and sc.find("loaded")[1]["detail"] == {
                "host": "app.velmor.test", "hash": "#settings/plan-credits", "type": "reload"},
                [r["detail"] for r in sc.find("loaded")])

            sc.second_launch("query_launch_exits", "velmor://billing/return?session=1")
            sc.signal("go-elsewhere")
            elsewhere = wait_until(lambda: len(sc.find("loaded")) >= 3, 20)
            sc.judge("query_ignored_then_page_elsewhere", elsewhere and sc.find("loaded")[2]["detail"]["host"] ==
                     "other.velmor.test", [r["detail"] for r in sc.find("loaded")])

            sc.second_launch("third_return_exits", "velmor://billing/return")
            back = wait_until(lambda: len(sc.find("loaded")) >= 4, 20)
            sc.judge("navigated_back_to_plan_credits", back and sc.find("loaded")[3]["detail"] == {
                "host": "app.velmor.test", "hash": "#settings/plan-credits", "type": "navigate"},
                [r["detail"] for r in sc.find("loaded")])
            sc.judge("first_load_was_the_web_app", first["detail"]["host"] == "app.velmor.test", first["detail"])
            sc.judge("process_lives", sc.app.poll() is None, sc.app.returncode)

    def test_m_menu(self):
        """The application menu as the desktop sees it: the program's three items in their
        places; Ctrl+comma opens the settings; "Check for Updates..." brings the hidden
        window back and calls the page; "Open at Login" switches the autostart entry."""
        with Scenario(self, "menu") as sc:
            sc.launch()
            sc.wait("ready", timeout=60)
            wid = sc.window()
            menu = ExportedMenu(wid)
            sc.judge("menu_exported", not menu.error, menu.error)
            items = menu.app_menu()
            sc.judge("app_menu_order", [label for label, _, _ in items] == [
                "About Velmor", "Settings", "Check for Updates...", "-", "Quit Velmor", "Open at Login"], items)
            actions = {label: (action, target) for label, action, target in items}
            toggle = actions["Open at Login"][0]
            sc.judge("open_at_login_checked_after_first_start", menu.state(toggle) == [True], menu.state(toggle))

            run_tool(["xdotool", "windowactivate", "--sync", str(wid)])
            run_tool(["xdotool", "key", "--clearmodifiers", "ctrl+comma"])
            sc.expect("settings_hash", timeout=15)

            code, _, err = run_tool(["wmctrl", "-i", "-c", "0x%x" % wid])
            hidden = wait_until(lambda: not visible_windows(sc.app.pid), 10)
            sc.judge("window_hidden", code == 0 and hidden, err or map_state(wid))
            menu.activate(*actions["Check for Updates..."])
            sc.expect("check_updates_called", timeout=15)
            sc.judge("check_updates_shows_the_window", wait_until(lambda: visible_windows(sc.app.pid), 10),
                     map_state(wid))

            menu.activate(toggle)
            callback = sc.expect("login_item_callback", timeout=15)
            sc.judge("toggle_tells_the_page_off", callback.get("detail") == [False], callback.get("detail"))
            sc.judge("toggle_removes_the_autostart_entry", autostart_entry(sc.home) is None,
                     autostart_entry(sc.home))
            sc.judge("toggle_unchecks", menu.state(toggle) == [False], menu.state(toggle))
            sc.no_page_errors()

    def test_n_login_item(self):
        """Open at login from the page: on after the first start, and the autostart entry,
        which starts this very program, disappears and appears with velmor_login_item_set."""
        with Scenario(self, "loginitem") as sc:
            sc.launch()
            sc.expect("on_after_first_start", timeout=60)
            marker = os.path.join(sc.home, ".local", "share", "ai.velmor.app", "autostart-defaulted")
            with open(marker, "r", encoding="utf-8") as f:
                sc.judge("default_marker", f.read() == "1", marker)
            program = os.path.realpath(OPTS.velmor)

            def starts_this_program():
                entry = autostart_entry(sc.home)
                return entry and entry.get("Exec") == program and os.path.isabs(entry["Exec"]), entry
            sc.judge("entry_after_first_start", *starts_this_program())
            sc.signal("default-checked")
            sc.expect("set_off", timeout=20)
            sc.judge("entry_gone", autostart_entry(sc.home) is None, autostart_entry(sc.home))
            sc.signal("off-checked")
            sc.expect("set_on", timeout=20)
            sc.judge("entry_back", *starts_this_program())
            sc.signal("on-checked")
            sc.expect("set_on_again", timeout=20)
            sc.expect("string_refused", timeout=20)
            sc.judge("entry_kept", *starts_this_program())
            sc.wait("done", timeout=10)
            sc.no_page_errors()

    def test_o_update_check(self):
        """The dev server's release 6.0.4 on the update host: the page's own check gets it,
        and so does window.__velmorUpdateFound from the silent check 4 s after launch."""
        with Scenario(self, "update", site_root=OPTS.site) as sc:
            sc.launch()
            sc.wait("ready", timeout=60)
            sc.expect("update_check", timeout=45)
            found = sc.expect("update_found", timeout=45)
            # Not before the 4 s wait (the page may have loaded a little after the launch).
            self.assertGreaterEqual(time.monotonic() - sc.launched_at, 4.0, found)
            err = os.path.join(sc.dir, "velmor-1.err")
            logged = wait_until(lambda: "[velmor] update available: 6.0.4\n" in open(err, encoding="utf-8").read(), 10)
            sc.judge("update_available_logged", logged, tail(err))
            sc.no_page_errors()

    def test_p_alerts(self):
        """An alert end to end: enabling hands the page a token from the push simulator; the
        page follows a payment link, which goes to the browser while the page stays; an
        alert sent with a route is shown by the desktop's notification service; clicking it
        brings the hidden window forward and the page gets "push-route" with the route;
        after a reload the page is handed the route once more, and only once."""
        python = python_with_gi()
        if not python:
            self.skipTest("no Python with GLib's introspection bindings (python3-gi): run scripts/bootstrap")
        if not have("wmctrl"):
            self.skipTest("wmctrl is not installed (run scripts/bootstrap)")
        route = "/inbox/42?tab=all#latest"
        with Scenario(self, "alerts") as sc:
            push = PushSimulator(sc)
            notices = NotificationServer(sc, python)
            sc.env["VELMOR_DEV_PUSH"] = push.address
            # Alerts are for the program that runs from its installed layout.
            layout = os.path.join(sc.dir, "apps", "velmor")
            shutil.copytree(app_bundle.build_layout(OPTS.velmor), layout, symlinks=True)
            sc.launch(program=os.path.join(layout, app_bundle.LAYOUT_PROGRAM))
            sc.expect("nothing_pending_at_start", timeout=60)
            enabled = sc.expect("enabled", timeout=60)
            token = ((enabled.get("detail") or {}).get("value") or {}).get("token")
            devices = push.devices()
            sc.judge("token_from_the_push_service", token in devices, {"page": token, "service": devices})
            # The page then follows a payment link: the browser gets it, the page stays and
            # still listens for routes.
            payment = "https://checkout.pay.velmor.test/c/pay/cs_alerts"
            sc.judge("payment_link_in_the_browser", wait_until(lambda: [payment] in sc.browser_opened(), 20),
                     sc.browser_opened())

            wid = sc.window()
            code, _, err = run_tool(["wmctrl", "-i", "-c", "0x%x" % wid])
            hidden = wait_until(lambda: not visible_windows(sc.app.pid), 10)
            sc.judge("window_hidden", code == 0 and hidden, err or map_state(wid))

            sent, output = push.send(route, "E2E alert", "Something happened")
            sc.judge("alert_sent", sent, output)
            notices.click_first(sc, "E2E alert", "Something happened")
            sc.expect("push_route", timeout=20)

            sc.signal("reload")
            sc.expect("route_again_after_reload", timeout=60)
            sc.expect("route_only_once", timeout=20)
            sc.judge("push_route_once", len(sc.find("push_route")) == 1, sc.find("push_route"))
            with open(os.path.join(sc.dir, "velmor-1.err"), "r", encoding="utf-8", errors="replace") as f:
                errors = f.read()
            sc.judge("alerts_set_up", "native alerts unavailable" not in errors, errors[-2000:])
            sc.no_page_errors()

    def test_p_web_push(self):
        """Alerts through the session's UnifiedPush distributor, the program installed from
        its published archive: without a distributor the page is told what to install; with
        one, the page gets a push subscription, the npm package web-push sends an alert
        for it, the notification shows, and clicking it routes the page. A message for
        another device is dropped. A new endpoint and the end of a registration reach a
        page that waits; a distributor that restarts, or gives way to another, is
        registered with again."""
        python = python_with_gi()
        if not python:
            self.skipTest("no Python with GLib's introspection bindings (python3-gi): run scripts/bootstrap")
        if not have("wmctrl"):
            self.skipTest("wmctrl is not installed (run scripts/bootstrap)")
        if web_push_unavailable():
            self.skipTest(web_push_unavailable())
        if not (OPTS.release and OPTS.release_key and OPTS.release_pubkey):
            self.skipTest("--release, --release-key and --release-pubkey are needed to publish the release")
        route = "/inbox/7?tab=web-push"
        with Scenario(self, "webpush") as sc:
            notices = NotificationServer(sc, python)
            # As a person has it: the published archive, unpacked, installed with --install.
            published = os.path.join(sc.dir, "published")
            code, out, err = run_tool([OPTS.release, "publish", "--layout", app_bundle.build_layout(OPTS.velmor),
                                       "--key", OPTS.release_key, "--pubkey", OPTS.release_pubkey,
                                       "--url-base", "https://site.velmor.test/downloads", "--output", published],
                                      timeout=120)
            archives = [n for n in os.listdir(published) if n.endswith(".tar.gz")] if code == 0 else []
            sc.judge("published", len(archives) == 1, (code, out, err))
            downloads = os.path.join(sc.dir, "Downloads")
            os.makedirs(downloads)
            code, out, err = run_tool(["tar", "-xzf", os.path.join(published, archives[0]), "-C", downloads])
            sc.judge("archive_unpacks", code == 0, (code, out, err))
            code, out, err = run_program([os.path.join(downloads, "velmor", app_bundle.LAYOUT_PROGRAM), "--install"], sc)
            sc.judge("install_succeeds", code == 0, (code, out, err))
            sc.launch(program=os.path.join(sc.env["XDG_DATA_HOME"], "velmor", app_bundle.LAYOUT_PROGRAM))
            err_path = os.path.join(sc.dir, "velmor-1.err")
            sc.expect("listener_ready", timeout=60)
            steps = iter(range(1, 1000))

            def start(command):
                n = next(steps)
                sc.signal("call-%d:%s" % (n, command))
                return n

            def finish(n, timeout=40):
                return sc.wait("call-%d" % n, timeout).get("detail") or {}

            def call(command):
                return finish(start(command))

            def errors():
                with open(err_path, "r", encoding="utf-8", errors="replace") as f:
                    return f.read()

            def subscription_of(answer):
                value = answer.get("value") if answer.get("outcome") == "resolved" else None
                try:
                    return json.loads(value["token"]) if value and value.get("granted") is True else None
                except (TypeError, ValueError):
                    return None

            def endpoint_of(answer):
                return (subscription_of(answer) or {}).get("endpoint")

            # No distributor on the bus: the page is told what the user can do.
            none = call("push_enable")
            sc.judge("without_a_distributor_the_user_is_told_to_install_one", none.get("outcome") == "rejected" and
                     none.get("error") == "Alerts need a UnifiedPush distributor. Install one, start it, then "
                                          "turn alerts on again.", none)

            first = Distributor(sc, python, "e2e")
            enabled = call("push_enable")
            subscription = subscription_of(enabled)
            registrations = first.records("register")
            def b64len(text):
                return len(base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))) if isinstance(text, str) else -1
            sc.judge("the_token_is_a_push_subscription", subscription is not None and registrations and
                     subscription.get("endpoint") == registrations[-1]["endpoint"] and
                     b64len(subscription["keys"].get("p256dh")) == 65 and b64len(subscription["keys"].get("auth")) == 16
                     and registrations[-1]["service"] == "ai.velmor.app" and enabled["value"]["environment"] ==
                     "production", {"page": enabled, "distributor": registrations})
            sc.judge("the_chosen_distributor_is_named", "registering with the push distributor " + first.name in errors(),
                     errors()[-2000:])
            keys = [os.path.join(d, f) for d, _, fs in os.walk(sc.home) for f in fs if f == "push-keys"]
            sc.judge("keys_kept_for_the_owner_alone", keys == [os.path.join(sc.env["XDG_DATA_HOME"], "ai.velmor.app",
                                                                            "push-keys")] and
                     os.lstat(keys[0]).st_mode & 0o177777 == 0o100600, keys)
            if keys:
                with open(keys[0], "r", encoding="utf-8") as f:
                    private = json.load(f).get("private_key", "?")
                sc.judge("keys_never_logged", private not in errors(), "private key in the program's output")
            if not subscription:
                return
            token = json.dumps(subscription)

            # web-push sends an alert for the subscription; the desktop shows it and a click
            # routes the page.
            sc.hide_window(sc.window())
            alert = json.dumps({"aps": {"alert": {"title": "Web Push alert", "body": "Sent by web-push"}},
                                "route": route})
            sent, output = web_push_send(token, alert)
            sc.judge("web_push_sent", sent, output)
            notices.click_first(sc, "Web Push alert", "Sent by web-push")
            routed = sc.wait("push_route", 20)
            sc.judge("push_route", routed.get("detail") == route, routed)

            # What the program must refuse: each is dropped with its line, nothing shows.
            hostile = [
                ("for_another_device", lambda: web_push_send(token, alert, "--for-another-device")[0],
                 "push message dropped: the push message does not decrypt with this device's keys"),
                ("oversize", lambda: post_raw(subscription["endpoint"], b"\x01" * 5000) == 201,
                 "push message dropped: the push message is too large"),
                ("cut_header", lambda: post_raw(subscription["endpoint"], b"\x01" * 20) == 201,
                 "push message dropped: the push message's header is cut short"),
            ]
            for name, send, line in hostile:
                sc.judge("sent_" + name, send(), name)
                sc.judge("dropped_" + name, wait_until(lambda: line in errors(), 10), errors()[-1500:])
            sc.judge("nothing_more_shown", len(notices.records()) == 1, notices.records())

            # Another process on the bus that knows the connection token is not the
            # distributor: the endpoint it names never reaches the page.
            with open(os.path.join(sc.env["XDG_DATA_HOME"], "ai.velmor.app", "push-connection"), "r") as f:
                connection = f.read()
            spoof = ("from gi.repository import Gio, GLib; import sys\n"
                     "bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)\n"
                     "bus.call_sync('ai.velmor.app', '/org/unifiedpush/Connector', 'org.unifiedpush.Connector2',"
                     " 'NewEndpoint', GLib.Variant('(a{sv})', ({'token': GLib.Variant('s', sys.argv[1]),"
                     " 'endpoint': GLib.Variant('s', 'https://attacker.test/push')},)), None,"
                     " Gio.DBusCallFlags.NONE, 10000, None)\n")
            code, out, err = run_tool([python, "-c", spoof, connection], timeout=20)
            sc.judge("spoofed_endpoint_sent", code == 0, (code, out, err))
            spoofed = call("push_enable")
            sc.judge("an_endpoint_from_another_process_is_ignored",
                     endpoint_of(spoofed) == subscription["endpoint"], spoofed)

            # The distributor moves the endpoint: the next enable hands the page the new one.
            first.command("new-endpoint")
            moved = wait_until(lambda: first.records("new-endpoint"), 10)
            again = call("push_enable")
            sc.judge("new_endpoint_reaches_the_page", moved and endpoint_of(again) == moved[-1]["endpoint"],
                     {"page": again, "distributor": moved})

            # While the page waits for its subscription: a new endpoint answers it, the
            # end of the registration answers that alerts are off.
            for outcome in ("new-endpoint", "unregistered"):
                off = call("push_disable")
                sc.judge("disabled_before_" + outcome, off.get("outcome") == "resolved", off)
                first.command("hold")
                before = len(first.records("register"))
                n = start("push_enable")
                sc.judge("registering_while_the_page_waits_" + outcome,
                         wait_until(lambda: len(first.records("register")) > before, 20), first.records("register"))
                first.command(outcome)
                answer = finish(n)
                if outcome == "new-endpoint":
                    sc.judge("waiting_page_gets_the_new_endpoint", endpoint_of(answer) ==
                             first.records("new-endpoint")[-1]["endpoint"], answer)
                else:
                    sc.judge("waiting_page_is_told_alerts_are_off", answer.get("outcome") == "rejected" and
                             answer.get("error") == "Alerts are off.", answer)
            registered = call("push_enable")
            sc.judge("enabled_again", subscription_of(registered) is not None, registered)

            # The distributor restarts: the program registers with it again by itself.
            first.stop()
            restarted = Distributor(sc, python, "e2e")
            sc.judge("registered_again_after_a_restart",
                     wait_until(lambda: restarted.records("register"), 20), errors()[-1500:])
            after_restart = call("push_enable")
            sc.judge("the_restarted_distributors_endpoint",
                     endpoint_of(after_restart) == restarted.records("register")[-1]["endpoint"]
                     if restarted.records("register") else False, after_restart)
            sent, output = web_push_send(json.dumps(subscription_of(after_restart)), alert)
            sc.judge("web_push_after_the_restart", sent and wait_until(lambda: len(notices.records()) == 2, 20),
                     (output, notices.records()))

            # Another distributor comes, then the one registered with leaves: the other one
            # takes over.
            other = Distributor(sc, python, "e2f")
            restarted.stop()
            sc.judge("registered_with_the_other_distributor", wait_until(lambda: other.records("register"), 20),
                     errors()[-1500:])
            sc.judge("the_other_distributor_is_named", "registering with the push distributor " + other.name
                     in errors(), errors()[-1500:])
            off = call("push_disable")
            sc.judge("disabled", off.get("outcome") == "resolved" and
                     wait_until(lambda: other.records("unregister"), 10), (off, other.records("unregister")))
            sc.no_page_errors()

    def test_q_update_install(self):
        """The dev build's installed layout, in the scenario's folder, takes the dev server's
        6.0.4: the page checks and installs, the program ends and starts again from the
        same place, and the new one hands over as 6.0.4."""
        with Scenario(self, "install", site_root=OPTS.site) as sc:
            layout = os.path.join(sc.dir, "apps", "velmor")
            shutil.copytree(app_bundle.build_layout(OPTS.velmor), layout, symlinks=True)
            program = os.path.join(layout, app_bundle.LAYOUT_PROGRAM)
            # The install's temporary folders go beside the layout, on its volume,
            # whatever TMPDIR says.
            sc.env["TMPDIR"] = os.path.join(sc.dir, "no-such-folder")
            sc.launch(program=program)
            sc.expect("update_check", timeout=60)
            sc.expect("install_called", timeout=20)
            self.judge_update(sc, program, layout)
            sc.no_page_errors()

    def test_q_update_in_a_shared_prefix(self):
        """`cmake --install` into a prefix that other software shares (a stand-in for
        /usr/local): the layout goes into a folder of its own with a link in the prefix's
        bin, and the update to 6.0.4 replaces that folder alone: nothing that is not
        Velmor's changes."""
        def install_pages(root):
            shutil.copytree(os.path.join(PAGES, "common"), root)
            shutil.copytree(os.path.join(PAGES, "install"), root, dirs_exist_ok=True)
        with Scenario(self, "sharedprefix", root=install_pages, site_root=OPTS.site) as sc:
            prefix = os.path.join(sc.dir, "usr-local")
            others = {"bin/othertool": "#!/bin/sh\n", "etc/other.conf": "x=1\n",
                      "lib/python3.11/dist-packages/other/__init__.py": "", "share/doc/other/README": "other\n",
                      "lib/ai.velmor.app.notes": "beside, not inside\n"}
            for name, text in others.items():
                os.makedirs(os.path.dirname(os.path.join(prefix, name)), exist_ok=True)
                with open(os.path.join(prefix, name), "w") as f:
                    f.write(text)
            build = os.path.dirname(os.path.dirname(os.path.abspath(OPTS.velmor)))
            code, out, err = run_tool(["cmake", "--install", build, "--prefix", prefix], timeout=120)
            sc.judge("cmake_install_succeeds", code == 0, (code, out, err))
            layout = os.path.join(prefix, "lib", "ai.velmor.app")
            sc.judge("installed_in_a_folder_of_its_own", same_tree(app_bundle.build_layout(OPTS.velmor), layout) and
                     os.readlink(os.path.join(prefix, "bin", "velmor")) == "../lib/ai.velmor.app/bin/velmor",
                     sorted(os.listdir(prefix)))
            # The approval an update asks for here names Velmor, and runs its helper alone.
            import xml.etree.ElementTree as ElementTree
            action = ElementTree.parse(os.path.join(
                prefix, "share", "polkit-1", "actions", "ai.velmor.app.update.policy")).getroot().find("action")
            sc.judge("approval_names_velmor", action.get("id") == "ai.velmor.app.update" and
                     "Velmor" in action.findtext("message") and
                     action.find("annotate").text == os.path.join(layout, "lib", "velmor", "velmor-update-helper"),
                     ElementTree.tostring(action).decode())
            outside = {n: d for n, d in files_under(prefix).items() if not n.startswith("lib/ai.velmor.app/")}
            sc.env["TMPDIR"] = os.path.join(sc.dir, "no-such-folder")
            # Started as a person would, through the link in the prefix's bin.
            sc.launch(program=os.path.join(prefix, "bin", "velmor"))
            sc.expect("update_check", timeout=60)
            sc.expect("install_called", timeout=20)
            self.judge_update(sc, os.path.join(layout, app_bundle.LAYOUT_PROGRAM), layout)
            after = {n: d for n, d in files_under(prefix).items() if not n.startswith("lib/ai.velmor.app/")}
            sc.judge("nothing_else_changed", after == outside, sorted(set(after.items()) ^ set(outside.items())))
            sc.no_page_errors()

    def test_q_update_that_cannot_start(self):
        """A signed 6.0.4 whose program ends at once: the previous version, kept beside it,
        comes back in its place and runs again, and nothing of the failed one is left."""
        if not (OPTS.release and OPTS.release_key and OPTS.release_pubkey):
            self.skipTest("--release, --release-key and --release-pubkey are needed to publish the release")
        def rollback_pages(root):
            shutil.copytree(os.path.join(PAGES, "common"), root)
            shutil.copytree(os.path.join(PAGES, "rollback"), root, dirs_exist_ok=True)
        sc = Scenario(self, "rollback", root=rollback_pages)
        # The update host serves this scenario's own release, published before it starts.
        sc.site_root = os.path.join(sc.dir, "site")
        build = os.path.dirname(os.path.dirname(os.path.abspath(OPTS.velmor)))
        broken = os.path.join(sc.dir, "broken", "velmor")
        shutil.copytree(os.path.join(build, "tools", "devserver", "dev-release", "velmor"), broken, symlinks=True)
        with open(os.path.join(broken, app_bundle.LAYOUT_PROGRAM), "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        code, out, err = run_tool([OPTS.release, "publish", "--layout", broken, "--key", OPTS.release_key,
                                   "--pubkey", OPTS.release_pubkey, "--url-base", "https://site.velmor.test/downloads",
                                   "--output", os.path.join(sc.site_root, "downloads")], timeout=120)
        self.assertEqual(code, 0, (out, err))
        with sc:
            layout = os.path.join(sc.dir, "apps", "velmor")
            shutil.copytree(app_bundle.build_layout(OPTS.velmor), layout, symlinks=True)
            before = files_under(layout)
            program = os.path.join(layout, app_bundle.LAYOUT_PROGRAM)
            sc.env["TMPDIR"] = os.path.join(sc.dir, "no-such-folder")
            sc.launch(program=program)
            sc.expect("install_called", timeout=60)
            sc.signal("installed_once")
            try:
                # The process that became the new version ends; the previous version comes
                # back in a process of the watch's.
                sc.judge("the_new_version_ended", wait_until(lambda: sc.app.poll() is not None, 60), sc.app.poll())
                def came_back():
                    return [r for r in sc.records() if r.get("check") == "came_back"]
                sc.judge("came_back", wait_until(came_back, 60) and came_back()[0].get("ok") is True,
                         came_back() or tail(os.path.join(sc.dir, "velmor-1.err")))
                sc.judge("the_previous_version_is_back", files_under(layout) == before, layout)
                left = [n for n in os.listdir(os.path.dirname(layout)) if n.lstrip(".").startswith("velmor-")]
                sc.judge("nothing_of_the_failed_one_left", wait_until(lambda: not [
                    n for n in os.listdir(os.path.dirname(layout)) if n.lstrip(".").startswith("velmor-")], 20), left)
            finally:
                # The previous version runs in a session of its own, started by the watch.
                for pid in [p for p in os.listdir("/proc") if p.isdigit()]:
                    try:
                        if os.readlink("/proc/%s/exe" % pid) == program:
                            os.kill(int(pid), signal.SIGTERM)
                    except OSError:
                        pass

    def judge_update(self, sc, program, layout):
        """After the page asked for the install: the program comes back as 6.0.4 from the
        same place, holding the dev server's release, and cleans up after itself."""
        # The restart replaces the process image, so the process stays the runner's own.
        started = time.monotonic()
        sc.expect("running", timeout=90)
        sys.stderr.write("[%s] from the install's call to 6.0.4's page: %.2f s\n" % (sc.name, time.monotonic() - started))

        def handed_over():
            with open(sc.access, "r", encoding="utf-8", errors="replace") as f:
                return "app.velmor.test/?desktop=6.0.4" in f.read()
        sc.judge("hand_over_as_6_0_4", wait_until(handed_over, 10), tail(sc.access, 10))
        exe = os.readlink("/proc/%d/exe" % sc.app.pid)
        sc.judge("started_from_the_install_location", exe == program, exe)
        sc.judge("the_layout_is_the_release", same_bundle(layout, os.path.join(
            OPTS.site, "downloads", "Velmor-6.0.4.tar.gz")), layout)
        err = os.path.join(sc.dir, "velmor-1.err")
        # The new program's own check finds nothing newer.
        sc.judge("no_update_after_restart",
                 wait_until(lambda: "[velmor] no update\n" in open(err, encoding="utf-8").read(), 20), tail(err))
        sc.judge("install_never_answered", not sc.find("install_answered"), sc.find("install_answered"))
        # The previous version is kept beside until the new one has loaded its first page.
        def leftovers():
            return [n for n in os.listdir(os.path.dirname(layout)) if n.lstrip(".").startswith("velmor-")]
        sc.judge("no_temporary_folders_left", wait_until(lambda: not leftovers(), 20), leftovers())

    def test_r_linux_install(self):
        """From a fresh home: the build's layout, published as 6.0.3 by the publisher's command
        and unpacked from that archive, installs itself with --install; the
        desktop entry's Exec starts it; xdg-open hands a sign-in callback to it through the
        desktop's scheme handler; it updates itself to 6.0.4 in place and the desktop entry
        still names it; --uninstall leaves the home as it was but for the user's data."""
        for tool in ("xdg-open", "xdg-mime", "desktop-file-validate"):
            if not have(tool):
                self.skipTest("%s is not installed (run scripts/bootstrap)" % tool)
        if not (OPTS.release and OPTS.release_key and OPTS.release_pubkey):
            self.skipTest("--release, --release-key and --release-pubkey are needed to publish the release")
        with Scenario(self, "linuxinstall", site_root=OPTS.site) as sc:
            # The publisher's command makes 6.0.3 from this tree's layout; what a person
            # downloads is that archive, unpacked.
            published = os.path.join(sc.dir, "published")
            started = time.monotonic()
            code, out, err = run_tool([OPTS.release, "publish", "--layout", app_bundle.build_layout(OPTS.velmor),
                                       "--key", OPTS.release_key, "--pubkey", OPTS.release_pubkey,
                                       "--url-base", "https://site.velmor.test/downloads", "--output", published],
                                      timeout=120)
            archive = os.path.join(published, "Velmor-6.0.3.tar.gz")
            sys.stderr.write("[linuxinstall] publish took %.2f s: %s; archive %.1f MB, layout %.1f MB, "
                             "6.0.4's archive %.1f MB\n" % (
                                 time.monotonic() - started, out, os.path.getsize(archive) / 1e6 if code == 0 else 0,
                                 tree_size(app_bundle.build_layout(OPTS.velmor)) / 1e6,
                                 os.path.getsize(os.path.join(OPTS.site, "downloads", "Velmor-6.0.4.tar.gz")) / 1e6))
            sc.judge("publish_succeeds", code == 0 and sorted(os.listdir(published)) == [
                "Velmor-6.0.3.tar.gz", "Velmor-6.0.3.tar.gz.minisig", "mac-update.json"], (code, out, err))
            with open(os.path.join(published, "mac-update.json"), encoding="utf-8") as f:
                listed = json.load(f)
            sc.judge("published_for_this_platform", listed["version"] == "6.0.3" and
                     list(listed["platforms"]) == ["linux-x86_64-app"], listed)
            downloads = os.path.join(sc.dir, "Downloads")
            os.makedirs(downloads)
            code, out, err = run_tool(["tar", "-xzf", archive, "-C", downloads])
            sc.judge("archive_unpacks", code == 0 and os.listdir(downloads) == ["velmor"], (code, out, err))
            unpacked = os.path.join(downloads, "velmor")
            sc.judge("archive_is_the_layout", same_tree(app_bundle.build_layout(OPTS.velmor), unpacked), unpacked)
            before = files_under(sc.home)

            started = time.monotonic()
            code, out, err = run_program([os.path.join(unpacked, app_bundle.LAYOUT_PROGRAM), "--install"], sc)
            sys.stderr.write("[linuxinstall] --install took %.2f s: %s\n" % (time.monotonic() - started, out))
            sc.judge("install_succeeds", code == 0 and len(out.splitlines()) == 1 and not err, (code, out, err))
            data_home = sc.env["XDG_DATA_HOME"]
            installed = os.path.join(data_home, "velmor")
            program = os.path.join(installed, app_bundle.LAYOUT_PROGRAM)
            entry = os.path.join(data_home, "applications", "ai.velmor.app.desktop")
            code, _, problems = run_tool(["desktop-file-validate", entry])
            sc.judge("desktop_entry_valid", code == 0, problems)
            sc.judge("installed_the_layout", same_tree(unpacked, installed), installed)
            code, handler, err = run_tool(["xdg-mime", "query", "default", "x-scheme-handler/velmor"], env=sc.env)
            sc.judge("scheme_handler", handler == "ai.velmor.app.desktop", (code, handler, err))
            icons = os.path.join(data_home, "icons", "hicolor", "48x48", "apps", "ai.velmor.app.png")
            sc.judge("icons_installed", os.path.isfile(icons), icons)
            code, out, err = run_program([os.path.join(unpacked, app_bundle.LAYOUT_PROGRAM), "--install"], sc)
            sc.judge("install_again_succeeds", code == 0 and "is installed in" not in out and out, (code, out, err))

            exec_line = desktop_keys(entry).get("Exec", "")
            argv = [a for a in shlex.split(exec_line) if a != "%u"]
            sc.judge("exec_names_the_installed_program", argv == [program], exec_line)
            sc.launch(*argv[1:], program=argv[0])
            sc.expect("ready", timeout=60)
            code, out, err = run_tool(["xdg-open", "velmor://auth/callback?code=x"], timeout=30, env=sc.env)
            sc.judge("xdg_open_succeeds", code == 0, (code, out, err))
            sc.expect("auth_callback", timeout=30)
            # While it runs, neither step touches its files.
            for step in ("--install", "--uninstall"):
                code, out, err = run_program([os.path.join(unpacked, app_bundle.LAYOUT_PROGRAM), step], sc)
                sc.judge("refused_while_running", code == 1 and not out and
                         err == "velmor %s: Velmor is running: quit it first, then %s again" % (step, step[2:]),
                         (step, code, out, err))

            sc.signal("update")
            sc.expect("update_check", timeout=60)
            sc.expect("install_called", timeout=20)
            self.judge_update(sc, program, installed)
            code, _, problems = run_tool(["desktop-file-validate", entry])
            sc.judge("desktop_entry_valid_after_update", code == 0 and desktop_keys(entry).get("Exec") == exec_line,
                     problems or desktop_keys(entry))
            sc.no_page_errors()

            PROCESSES.end(sc.app)
            started = time.monotonic()
            code, out, err = run_program([program, "--uninstall"], sc)
            sys.stderr.write("[linuxinstall] --uninstall took %.2f s: %s\n" % (time.monotonic() - started, out))
            sc.judge("uninstall_succeeds", code == 0 and len(out.splitlines()) == 1 and not err, (code, out, err))
            after = files_under(sc.home)
            added = sorted(set(after) - set(before))
            sys.stderr.write("[linuxinstall] left in the home after --uninstall:\n%s\n" % "\n".join(
                "  " + name for name in added))
            # The user's data, file by file: the program's markers and what its web view
            # kept of this session. Besides, the graphics driver's shader cache, which is
            # the driver's (every program that draws with it shares it), not Velmor's.
            users_data = [
                ".cache/ai.velmor.app/WebKit/CacheStorage/salt",
                ".cache/ai.velmor.app/WebKit/HSTS/hsts-storage.sqlite",
                ".cache/ai.velmor.app/WebKit/WebKitCache/Version 17/salt",
                ".local/share/ai.velmor.app/WebKit/mediakeys/v1/salt",
                ".local/share/ai.velmor.app/WebKit/storage/salt",
                ".local/share/ai.velmor.app/autostart-defaulted",
                ".local/share/ai.velmor.app/cache-purged-0.3.3",
            ]
            not_ours = ".cache/mesa_shader_cache/"
            # What the web view keeps of an origin's storage comes as the page's timing
            # has it: it is the user's data all the same.
            storage = ".local/share/ai.velmor.app/WebKit/storage/"
            sc.judge("home_as_before_but_the_users_data",
                     [n for n in added if not n.startswith(not_ours) and
                      not (n.startswith(storage) and n.endswith("/origin"))] == users_data and
                     {n: before[n] for n in before} == {n: after.get(n) for n in before}, added)
            code, handler, _ = run_tool(["xdg-mime", "query", "default", "x-scheme-handler/velmor"], env=sc.env)
            sc.judge("scheme_handler_gone", not handler, handler)
            code, out, err = run_program([os.path.join(unpacked, app_bundle.LAYOUT_PROGRAM), "--uninstall"], sc)
            sc.judge("uninstall_again_succeeds", code == 0 and "nothing to remove" in out, (code, out, err))
            sc.judge("nothing_more_removed", files_under(sc.home) == after, files_under(sc.home))

    def test_r_desktop_window(self):
        """The window as a Linux desktop shows it, with no colour scheme said (light): the
        page's exact size at start and maximised, legible buttons on a white and a black
        page, the product icon, the menu's items, the keyboard back on the page after the
        menu, and closing into the window list, from where the window comes back."""
        if not have("wmctrl"):
            self.skipTest("wmctrl is not installed (run scripts/bootstrap)")
        with Scenario(self, "desktop") as sc:
            sc.launch()
            size = sc.wait("size", timeout=60)
            sc.judge("page_size_at_start", size["detail"]["inner"] == [1280, 832], size["detail"])
            scheme = sc.wait("scheme")
            sc.judge("page_light_by_default", scheme["detail"] == {"dark": False, "light": True}, scheme["detail"])
            sc.wait("painted_white")
            wid = sc.window()
            run_tool(["xdotool", "mousemove", "5", "5"])  # no hover over the buttons
            time.sleep(0.5)  # the buttons' first frame after the page's
            on_white = controls_contrast(wid)
            sc.judge("buttons_legible_on_white", on_white and on_white["ratio"] >= 3, on_white)
            screenshot(os.path.join(OPTS.out, "e2e-desktop-white.png"))
            sc.signal("black")
            sc.wait("painted_black")
            time.sleep(0.5)
            on_black = controls_contrast(wid)
            sc.judge("buttons_legible_on_black", on_black and on_black["ratio"] >= 3, on_black)
            screenshot(os.path.join(OPTS.out, "e2e-desktop-black.png"))

            # A pointer over a button, then pressed on it, shows on the button; moved off
            # before the release, it clicks nothing.
            origin = window_origin(wid)
            at_rest = close_button_background(wid)
            run_tool(["xdotool", "mousemove", str(origin[0] + CLOSE_BUTTON_CENTRE[0]),
                      str(origin[1] + CLOSE_BUTTON_CENTRE[1])])
            hovered = wait_until(lambda: (close_button_background(wid) or at_rest) != at_rest and
                                 close_button_background(wid), 5)
            run_tool(["xdotool", "mousedown", "1"])
            pressed = wait_until(lambda: close_button_background(wid) not in (at_rest, hovered) and
                                 close_button_background(wid), 5)
            run_tool(["xdotool", "mousemove", "5", "5"])
            run_tool(["xdotool", "mouseup", "1"])
            sc.judge("buttons_show_hover_and_press", hovered and pressed and
                     luminance(pressed) < luminance(hovered) < luminance(at_rest),
                     {"rest": at_rest, "hover": hovered, "pressed": pressed})
            sc.judge("press_moved_off_clicks_nothing", visible_windows(sc.app.pid), map_state(wid))

            sizes = icon_sizes(wid)
            sc.judge("window_icon_sizes", {16, 32, 48, 64, 128}.issubset(sizes), sizes)

            bar = exported_menu_bar(ExportedMenu(wid))
            sc.judge("menu_on_linux", bar == [
                ("Velmor", ["About Velmor", "Settings", "Check for Updates...", "-", "Quit Velmor", "Open at Login"]),
                ("File", ["Close Window"]),
                ("Edit", ["Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"]),
                ("View", ["Toggle Full Screen"]),
                ("Window", ["Minimize", "Zoom", "-", "Close Window"])], bar)

            # F10 opens the menu; Escape closes it, and typing reaches the page again.
            run_tool(["xdotool", "windowactivate", "--sync", str(wid)])
            run_tool(["xdotool", "key", "F10"])
            time.sleep(1.0)
            screenshot(os.path.join(OPTS.out, "e2e-desktop-menu.png"))
            run_tool(["xdotool", "key", "Escape"])
            time.sleep(0.5)
            run_tool(["xdotool", "key", "h"])
            key = wait_until(lambda: [r for r in sc.find("key") if r["detail"]["key"] == "h"], 10)
            sc.judge("keyboard_back_on_the_page_after_the_menu", key, [r["detail"] for r in sc.find("key")])

            code, _, err = run_tool(["wmctrl", "-i", "-r", "0x%x" % wid, "-b", "add,maximized_vert,maximized_horz"])
            filled = wait_until(lambda: [r["detail"] for r in sc.find("size")
                                         if r["detail"]["inner"] == r["detail"]["screen"]], 15)
            sc.judge("maximised_page_fills_the_screen", code == 0 and filled, err or sc.find("size")[-1]["detail"])
            time.sleep(0.5)
            screenshot(os.path.join(OPTS.out, "e2e-desktop-maximised.png"))
            run_tool(["wmctrl", "-i", "-r", "0x%x" % wid, "-b", "remove,maximized_vert,maximized_horz"])
            wait_until(lambda: sc.find("size")[-1]["detail"]["inner"] == [1280, 832], 15)

            # Full screen: the page has the whole screen, and no buttons float over it.
            run_tool(["wmctrl", "-i", "-r", "0x%x" % wid, "-b", "add,fullscreen"])
            full = wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in wm_state(wid) and
                              sc.find("size")[-1]["detail"]["inner"] == sc.find("size")[-1]["detail"]["screen"], 15)
            time.sleep(0.5)
            bare = controls_contrast(wid)
            sc.judge("full_screen_without_buttons", full and bare and bare["ratio"] < 1.2,
                     {"state": wm_state(wid), "size": sc.find("size")[-1]["detail"], "buttons": bare})
            run_tool(["wmctrl", "-i", "-r", "0x%x" % wid, "-b", "remove,fullscreen"])
            wait_until(lambda: sc.find("size")[-1]["detail"]["inner"] == [1280, 832], 15)

            # About: the product's icon, version and the font's licence, in a window of its own.
            ExportedMenu(wid).activate("app.about")
            about = wait_until(lambda: run_tool(["xdotool", "search", "--onlyvisible", "--name", "About Velmor"])[1], 10)
            sc.judge("about_opens", about, about)
            time.sleep(2.0)
            screenshot(os.path.join(OPTS.out, "e2e-desktop-about.png"))
            if about:
                run_tool(["wmctrl", "-i", "-c", "0x%x" % int(about.split()[0])])
                closed = wait_until(
                    lambda: not run_tool(["xdotool", "search", "--onlyvisible", "--name", "About Velmor"])[1], 10)
                sc.judge("about_closes", closed, about)

            code, _, err = run_tool(["wmctrl", "-i", "-c", "0x%x" % wid])
            hidden = wait_until(lambda: not visible_windows(sc.app.pid), 10)
            sc.judge("close_hides", code == 0 and hidden, err or map_state(wid))
            _, listed, _ = run_tool(["wmctrl", "-l"])
            sc.judge("closed_window_stays_in_the_window_list", "0x%08x" % wid in listed, listed)
            sc.judge("closed_window_is_minimised", "_NET_WM_STATE_HIDDEN" in wm_state(wid), wm_state(wid))
            run_tool(["wmctrl", "-i", "-a", "0x%x" % wid])  # a click on it in the window list
            back = wait_until(lambda: visible_windows(sc.app.pid), 10)
            sc.judge("window_list_brings_it_back", back, map_state(wid))

            # A second start hands over and ends; what it reports is its own business only.
            sc.second_launch("second_launch_hands_over")
            with open(os.path.join(sc.dir, "velmor-2.err"), "r", encoding="utf-8", errors="replace") as f:
                second = f.read()
            sc.judge("second_launch_says_nothing_of_alerts", "native alerts unavailable" not in second, second[-2000:])
            sc.no_page_errors()

    def test_s_desktop_dark(self):
        """A desktop set to dark, through the settings portal or GTK's own settings file:
        the page sees prefers-color-scheme dark, and the window's buttons take their dark
        backing."""
        python = python_with_gi()

        def portal(sc):
            if not python:
                self.skipTest("no Python with GLib's introspection bindings (python3-gi)")
            return SettingsPortal(sc, python, 1)

        def settings_file(sc):
            folder = os.path.join(sc.home, ".config", "gtk-4.0")
            os.makedirs(folder)
            with open(os.path.join(folder, "settings.ini"), "w", encoding="utf-8") as f:
                f.write("[Settings]\ngtk-application-prefer-dark-theme=1\n")

        for desktop, set_dark in (("portal", portal), ("settings-file", settings_file)):
            with self.subTest(desktop=desktop), Scenario(self, "desktop") as sc:
                switcher = set_dark(sc)
                sc.launch()
                scheme = sc.wait("scheme", timeout=60)
                changed = sc.find("scheme_changed")
                dark = scheme["detail"]["dark"] or (changed and changed[-1]["detail"]["dark"])
                sc.judge("page_dark_on_a_dark_desktop", dark, [scheme["detail"]] + [r["detail"] for r in changed])
                sc.wait("painted_white")
                wid = sc.window()
                run_tool(["xdotool", "mousemove", "5", "5"])
                time.sleep(0.5)
                buttons = controls_contrast(wid)
                sc.judge("buttons_dark_and_legible",
                         buttons and buttons["ratio"] >= 3 and luminance(buttons["under"]) < 0.2, buttons)
                screenshot(os.path.join(OPTS.out, "e2e-desktop-dark-%s.png" % desktop))
                if switcher:
                    # Switched to light while running: the page and the buttons follow.
                    switcher.switch(2)
                    light = wait_until(lambda: [r for r in sc.find("scheme_changed") if not r["detail"]["dark"]], 15)
                    sc.judge("page_follows_a_switch_to_light", light, [r["detail"] for r in sc.find("scheme_changed")])
                    time.sleep(0.5)
                    buttons = controls_contrast(wid)
                    sc.judge("buttons_follow_a_switch_to_light",
                             buttons and buttons["ratio"] >= 3 and luminance(buttons["under"]) > 0.6, buttons)
                sc.no_page_errors()

    def test_i_screenshot(self):
        """The start page's loading screen while the web app's answer is held back, then the
        demo web app, captured to <build>/e2e-loading.png and <build>/e2e-shot.png."""
        with Scenario(self, "demo", root=demo_with_probe) as sc:
            open(sc.hold_file, "w").close()
            sc.launch()
            held = wait_until(sc.held, 60)
            sc.judge("web_app_request_held", held, tail(sc.access, 5))
            sc.window()
            # The icon tile is the one light area of the loading screen; once it is there,
            # the spinner and the words come after a second.
            tile = wait_until(lambda: tile_pixels(screen_pixels()) > 2000, 20)
            time.sleep(2.0)
            out = os.path.join(OPTS.out, "e2e-loading.png")
            ok, err = screenshot(out)
            sc.judge("loading_screen_shows_the_tile", tile and ok, err or tile_pixels(screen_pixels()))
            sys.stderr.write("[demo] loading screen: %s\n" % out)

            os.remove(sc.hold_file)
            sc.expect("painted", timeout=60)
            # Then wait for the picture on the screen to settle: two equal captures in a row.
            previous = None

            def settled():
                nonlocal previous
                now = screen_pixels()
                same = now is not None and now == previous
                previous = now
                return same
            wait_until(settled, 15, 0.5)
            out = os.path.join(OPTS.out, "e2e-shot.png")
            ok, err = screenshot(out)
            sc.judge("screenshot", ok and os.path.getsize(out) > 10000, err or out)
            sys.stderr.write("[demo] screenshot: %s\n" % out)
            sc.no_page_errors()


def files_under(root):
    """Every file and link under `root`, by relative path, with a digest of what it holds."""
    import hashlib
    out = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                out[os.path.relpath(path, root)] = "link " + os.readlink(path)
            else:
                with open(path, "rb") as f:
                    out[os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return out


def tree_size(root):
    """The bytes of the files under `root` (links not followed)."""
    return sum(os.lstat(os.path.join(folder, name)).st_size for folder, _, files in os.walk(root) for name in files)


def same_tree(a, b):
    return files_under(a) == files_under(b)


def desktop_keys(path):
    """The keys of a desktop entry's [Desktop Entry] group."""
    keys = {}
    try:
        with open(path, "r", encoding="utf-8") as f:
            for line in f.read().splitlines():
                if "=" in line and not line.startswith("#"):
                    key, value = line.split("=", 1)
                    keys.setdefault(key, value)
    except OSError:
        pass
    return keys


def run_program(argv, sc, timeout=60):
    """One packaging step of the program, in the scenario's environment and home."""
    return run_tool(argv, timeout=timeout, env=sc.env, cwd=sc.home)


def same_bundle(bundle, archive):
    """Whether `bundle` holds what `archive`'s top folder holds, file by file."""
    import hashlib
    import tarfile

    def digest(data):
        return hashlib.sha256(data).hexdigest()
    wanted = {}
    with tarfile.open(archive, "r:gz") as tar:
        for member in tar.getmembers():
            inside = member.name.partition("/")[2]
            if member.isfile():
                wanted[inside] = digest(tar.extractfile(member).read())
            elif inside:
                wanted[inside] = "folder" if member.isdir() else "other"
    found = {}
    for root, dirs, files in os.walk(bundle):
        for name in dirs:
            found[os.path.relpath(os.path.join(root, name), bundle)] = "folder"
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                found[os.path.relpath(os.path.join(root, name), bundle)] = digest(f.read())
    return found == wanted


HOSTILE_LINKS = (
    "velmor://auth/callback?code=" + "a" * 100000,
    "velmor:%00%ff%",
    "velmor://auth/callback?code=<script>alert(1)</script>#\"'",
    "VELMOR://AUTH/CALLBACK?code=1",
    "velmor:",
    "velmor://billing/return?x=1",
    "velmor://user:pass@auth:99/callback",
    "velmor://\u00e9\u202e/\U0001f600",
    "http://evil.example/",
)

TILE = bytes((0xF4, 0xF4, 0xF3))  # the start page's icon tile colour


def tile_pixels(rgb):
    """Roughly how many pixels of an RGB capture have the icon tile's colour."""
    return rgb.count(TILE) if rgb else 0


def demo_with_probe(folder):
    """tools/demo copied into `folder`, plus a script that reports once the page has
    loaded and painted (and, through e2e.js, any error of the page)."""
    shutil.copytree(OPTS.demo, folder)
    shutil.copy(os.path.join(PAGES, "common", "e2e.js"), folder)
    probe = ('<script src="/e2e.js"></script><script>addEventListener("load", () => requestAnimationFrame(() => '
             'requestAnimationFrame(() => E2E.report("painted", true, location.href))));</script>')
    index = os.path.join(folder, "index.html")
    with open(index, "r", encoding="utf-8") as f:
        html = f.read()
    with open(index, "w", encoding="utf-8") as f:
        f.write(html.replace("</body>", probe + "\n</body>", 1))


# --- main ------------------------------------------------------------------------------------


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--velmor", required=True, help="the velmor program")
    p.add_argument("--devserver", required=True, help="tools/devserver/velmor-devserver")
    p.add_argument("--ca", required=True, help="VELMOR_DEV_CA for the program (dev-cert/ca.pem)")
    p.add_argument("--cert", required=True, help="the dev server's certificate chain (dev-cert/server.pem)")
    p.add_argument("--key", required=True, help="the dev server's key (dev-cert/server.key)")
    p.add_argument("--demo", required=True, help="tools/demo")
    p.add_argument("--site", required=True, help="the update host's content (<build>/dev-site)")
    # For the Linux install's scenario, which publishes its release as a publisher does.
    p.add_argument("--release", help="velmor-release, the publisher's tool")
    p.add_argument("--release-key", help="the dev build's secret update key (dev-keys/release.key)")
    p.add_argument("--release-pubkey", help="its public key setting (dev-keys/release.pubkey.b64)")
    p.add_argument("--out", required=True, help="folder for e2e-shot.png (the build folder)")
    p.add_argument("--keep", action="store_true", help="keep every scenario's folder")
    p.add_argument("--deadline", type=int, default=540, help="seconds the whole run may take")
    p.add_argument("tests", nargs="*", help="test names or patterns for unittest -k")
    return p.parse_args(argv)


class Abort(KeyboardInterrupt):
    """Ends the whole run at once; unittest lets KeyboardInterrupt through, and every
    Scenario still cleans up on the way out."""


def _on_signal(signum, frame):
    raise Abort("stopped by signal %d" % signum)


def _on_deadline(signum, frame):
    raise Abort("the run passed its deadline of %d s" % OPTS.deadline)


def main(argv, cases=None):
    global OPTS
    OPTS = parse_args(argv)
    sys.stdout.reconfigure(line_buffering=True)
    for name in ("velmor", "devserver", "ca", "cert", "key", "demo", "site", "out"):
        setattr(OPTS, name, os.path.abspath(getattr(OPTS, name)))
    if not os.access(OPTS.velmor, os.X_OK):
        print("SKIPPED: velmor is not built yet (%s); build the target velmor first." % OPTS.velmor)
        return SKIPPED
    for path, what in ((OPTS.ca, "dev CA"), (OPTS.cert, "dev server certificate"), (OPTS.key, "dev server key")):
        if not os.path.isfile(path):
            print("ERROR: %s %s is missing: build the target velmor_devcert first" % (what, path))
            return 1
    if not os.environ.get("DISPLAY"):
        print("ERROR: no DISPLAY: run under xvfb-run with a window manager (see tests/e2e/CMakeLists.txt)")
        return 1
    missing = [t for t in ("xdotool", "xprop", "xwininfo", "import") if not have(t)]
    if missing:
        print("ERROR: missing tools %s: run scripts/bootstrap" % " ".join(missing))
        return 1
    if not harness.wait_for_window_manager():
        print("WARNING: no window manager answered on %s; window checks will fail" % os.environ["DISPLAY"])

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, _on_signal)
    signal.signal(signal.SIGALRM, _on_deadline)
    signal.alarm(OPTS.deadline)
    try:
        loader = unittest.TestLoader()
        if OPTS.tests:
            loader.testNamePatterns = ["*%s*" % t for t in OPTS.tests]
        suite = unittest.TestSuite(loader.loadTestsFromTestCase(case) for case in (cases or (EndToEnd,)))
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    except Abort as e:
        print("ABORTED: %s" % e)
        return 1
    finally:
        signal.alarm(0)
        PROCESSES.end_all()
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
