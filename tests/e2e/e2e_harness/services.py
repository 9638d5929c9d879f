"""Stand-ins for what the program talks to besides the dev server: the desktop's services
on the session bus (notifications, the settings portal, a UnifiedPush distributor), the
push simulator, and the npm package web-push as a Web Push sender."""

import json
import os
import selectors
import subprocess
import sys
import urllib.error
import urllib.request

from harness import tail

from . import E2E_DIR, SOURCE_DIR
from .scenario import PROCESSES, read_json_lines
from .screen import have, run_tool, visible_windows
from .waiting import wait_until

PUSH_TOOL = os.path.join(SOURCE_DIR, "tools", "push", "velmor-push")
NOTIFICATION_SERVER = os.path.join(E2E_DIR, "notification_server.py")
SETTINGS_PORTAL = os.path.join(E2E_DIR, "settings_portal.py")
DISTRIBUTOR = os.path.join(E2E_DIR, "unifiedpush_distributor.py")
WEB_PUSH = os.path.join(E2E_DIR, "web_push")  # the npm package web-push, installed there by scripts/test
STAND_IN_START_LIMIT = 20  # seconds a stand-in may take to say it is ready


def python_with_gi():
    """A Python that has GLib's introspection bindings, or None."""
    probe = "import gi; gi.require_version('Gio', '2.0'); from gi.repository import Gio"
    for candidate in (sys.executable, "/usr/bin/python3"):
        if candidate and os.access(candidate, os.X_OK) and run_tool([candidate, "-c", probe])[0] == 0:
            return candidate
    return None


def start_bus_stand_in(sc, argv, err_name, what):
    """Starts a stand-in service of the session bus that says "ready" on its standard
    output once it holds its name; the scenario fails when it does not in time."""
    err_path = os.path.join(sc.dir, err_name)
    with open(err_path, "wb") as err:
        proc = PROCESSES.spawn(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
    sc.helpers.append(proc)
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    ready = sel.select(timeout=STAND_IN_START_LIMIT) and proc.stdout.readline().strip() == b"ready"
    sel.close()
    if not ready:
        sc.failed = True
        sc.test.fail("%s did not start: %s" % (what, tail(err_path)))
    return proc


class BusStandIn:
    """A stand-in on the session bus, told what to do by lines on its standard input."""

    def __init__(self, sc, argv, err_name, what):
        self.proc = start_bus_stand_in(sc, argv, err_name, what)

    def command(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()


class SettingsPortal(BusStandIn):
    """settings_portal.py on the session bus, saying the desktop's colour scheme."""

    def __init__(self, sc, python, scheme):
        super().__init__(sc, [python, SETTINGS_PORTAL, str(scheme)], "portal.err", "the stand-in settings portal")

    def switch(self, scheme):
        """The user switches the desktop to `scheme`."""
        self.command("scheme %d" % scheme)


class NotificationServer(BusStandIn):
    """notification_server.py on the session bus: records notifications, activates them."""

    def __init__(self, sc, python):
        self.records_path = os.path.join(sc.dir, "notifications.jsonl")
        super().__init__(sc, [python, NOTIFICATION_SERVER, self.records_path], "notifications.err",
                         "the stand-in notification server")

    def records(self):
        return read_json_lines(self.records_path)

    def activate(self, number):
        """The user clicks the notification: its default action."""
        self.command("activate %d" % number)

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


class Distributor(BusStandIn):
    """unifiedpush_distributor.py on the session bus as org.unifiedpush.Distributor.<name>,
    with its Web Push service on loopback."""

    def __init__(self, sc, python, name):
        self.name = "org.unifiedpush.Distributor." + name
        n = len(sc.helpers) + 1
        self.records_path = os.path.join(sc.dir, "distributor-%d.jsonl" % n)
        super().__init__(sc, [python, DISTRIBUTOR, self.records_path, "--name", name], "distributor-%d.err" % n,
                         "the stand-in distributor " + self.name)

    def records(self, event):
        return [r for r in read_json_lines(self.records_path) if r.get("event") == event]

    def stop(self):
        """The distributor ends: its name leaves the bus."""
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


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
        self.address = wait_until(address, STAND_IN_START_LIMIT)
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
