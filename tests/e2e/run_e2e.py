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
import json
import os
import re
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools", "devserver"))
import app_bundle  # noqa: E402
import harness  # noqa: E402
from harness import tail  # noqa: E402
PUSH_TOOL = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools", "push", "velmor-push")
NOTIFICATION_SERVER = os.path.join(HERE, "notification_server.py")
SKIPPED = 77
NO_REQUEST_LIMIT = 40  # seconds after start by which the program must have asked the dev server for something

OPTS = None
PROCESSES = harness.Processes("VELMOR_E2E_RUN")  # every process this run started


# --- X ---------------------------------------------------------------------------------


def run_tool(argv, timeout=10):
    try:
        r = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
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
        with open(os.path.join(sc.dir, "notifications.err"), "wb") as err:
            self.proc = PROCESSES.spawn([python, NOTIFICATION_SERVER, self.records_path], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=err)
        sc.helpers.append(self.proc)
        sel = selectors.DefaultSelector()
        sel.register(self.proc.stdout, selectors.EVENT_READ)
        ready = sel.select(timeout=20) and self.proc.stdout.readline().strip() == b"ready"
        sel.close()
        if not ready:
            sc.failed = True
            sc.test.fail("the stand-in notification server did not start: %s"
                         % tail(os.path.join(sc.dir, "notifications.err")))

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
        takes them with velmor_take_auth_callback; a flood leaves the first eight, each once.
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

            def watch(until, timeout):
                """Polls the window's state until `until()` is true; whether it came."""
                def step():
                    if is_maximized(wid):
                        maximized.append(wm_state(wid))
                    return until()
                return wait_until(step, timeout, 0.05)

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

    def test_m_external_links(self):
        """velmor_open_external, payment pages and pop-ups reach the browser (a recorder in
        its place) with the parser's form of each accepted address as the only argument;
        refused ones, embedded payment frames, mail links and credentials reach nothing;
        the page stays, no second window opens, no launcher is left a zombie."""
        with Scenario(self, "links") as sc:
            sc.launch()
            matrix = sc.expect("open_external", timeout=60)
            sys.stderr.write("[links] open_external: %s\n" % json.dumps(
                [o for o in matrix["detail"]["outcomes"] if not o["good"]] or "all as expected"))
            sc.expect("payment_frames_load", timeout=30)
            sc.expect("new_windows", timeout=20)
            expected = list(matrix["detail"]["opened"])
            expected += ["https://site.velmor.test/popup?x=1", "http://site.velmor.test/blank"]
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
                "About Velmor", "Settings", "Check for Updates...", "-", "Services", "-", "Hide Velmor",
                "Hide Others", "-", "Quit Velmor", "Open at Login"], items)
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
        """An alert end to end: enabling hands the page a token from the push simulator; an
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
            sc.launch(program=app_bundle.lay_out(os.path.join(sc.dir, "Velmor.app"), OPTS.velmor,
                                                 app_bundle.build_page_bridge(OPTS.velmor)))
            sc.expect("nothing_pending_at_start", timeout=60)
            enabled = sc.expect("enabled", timeout=60)
            token = ((enabled.get("detail") or {}).get("value") or {}).get("token")
            devices = push.devices()
            sc.judge("token_from_the_push_service", token in devices, {"page": token, "service": devices})

            wid = sc.window()
            code, _, err = run_tool(["wmctrl", "-i", "-c", "0x%x" % wid])
            hidden = wait_until(lambda: not visible_windows(sc.app.pid), 10)
            sc.judge("window_hidden", code == 0 and hidden, err or map_state(wid))

            sent, output = push.send(route, "E2E alert", "Something happened")
            sc.judge("alert_sent", sent, output)
            shown = wait_until(notices.records, 20)
            sc.judge("alert_shown", bool(shown) and shown[0]["summary"] == "E2E alert" and
                     shown[0]["body"] == "Something happened" and "default" in shown[0]["actions"], shown)
            if shown:
                notices.activate(shown[0]["id"])
            forward = wait_until(lambda: visible_windows(sc.app.pid), 10)
            sc.judge("window_brought_forward", forward, map_state(wid))
            sc.expect("push_route", timeout=20)

            sc.signal("reload")
            sc.expect("route_again_after_reload", timeout=60)
            sc.expect("route_only_once", timeout=20)
            sc.judge("push_route_once", len(sc.find("push_route")) == 1, sc.find("push_route"))
            with open(os.path.join(sc.dir, "velmor-1.err"), "r", encoding="utf-8", errors="replace") as f:
                errors = f.read()
            sc.judge("alerts_set_up", "native alerts unavailable" not in errors, errors[-2000:])
            sc.no_page_errors()

    def test_q_update_install(self):
        """The dev build installed as a bundle in the scenario's folder takes the dev
        server's 6.0.4: the page checks and installs, the program ends and starts again
        from the same place, and the new one hands over as 6.0.4."""
        with Scenario(self, "install", site_root=OPTS.site) as sc:
            bundle = os.path.join(sc.dir, "Applications", "Velmor.app")
            program = app_bundle.lay_out(bundle, OPTS.velmor, app_bundle.build_page_bridge(OPTS.velmor))
            # The install's temporary folders go here, on the bundle's volume, where the
            # test can see that none is left.
            tmp = os.path.join(sc.dir, "tmp")
            os.makedirs(tmp)
            sc.env["TMPDIR"] = tmp
            sc.launch(program=program)
            sc.expect("update_check", timeout=60)
            sc.expect("install_called", timeout=20)
            # The restart replaces the process image, so the process stays the runner's own.
            sc.expect("running", timeout=90)

            def handed_over():
                with open(sc.access, "r", encoding="utf-8", errors="replace") as f:
                    return "app.velmor.test/?desktop=6.0.4" in f.read()
            sc.judge("hand_over_as_6_0_4", wait_until(handed_over, 10), tail(sc.access, 10))
            exe = os.readlink("/proc/%d/exe" % sc.app.pid)
            sc.judge("started_from_the_install_location", exe == program, exe)
            sc.judge("the_bundle_is_the_release", same_bundle(bundle, os.path.join(
                OPTS.site, "downloads", "Velmor-6.0.4.tar.gz")), bundle)
            err = os.path.join(sc.dir, "velmor-1.err")
            # The new program's own check finds nothing newer.
            sc.judge("no_update_after_restart",
                     wait_until(lambda: "[velmor] no update\n" in open(err, encoding="utf-8").read(), 20), tail(err))
            sc.judge("install_never_answered", not sc.find("install_answered"), sc.find("install_answered"))
            sc.judge("no_temporary_folders_left", not [n for n in os.listdir(tmp) if n.startswith("velmor-")],
                     os.listdir(tmp))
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
            # give the embedded font a moment (font-display: block hides the text until then).
            tile = wait_until(lambda: tile_pixels(screen_pixels()) > 2000, 20)
            time.sleep(1.0)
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


def main(argv):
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
        suite = loader.loadTestsFromTestCase(EndToEnd)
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
