"""One scenario: the dev server with a folder of test pages, a fresh HOME and the program.

The pages (pages/common plus pages/<name>) post JSON lines {"check", "ok", "detail"} to
/__report; a scenario waits for them, looks at the X windows where a page cannot, asserts,
and ends every process it started."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import harness  # tools/devserver/harness.py
from harness import tail

from . import PAGES
from .screen import close_window, have, map_state, run_tool, screenshot, visible_windows
from .waiting import wait_until

# The run's options (see runner.parse_args), filled in before any scenario runs.
OPTS = argparse.Namespace()
PROCESSES = harness.Processes("VELMOR_E2E_RUN")  # every process this run started
NO_REQUEST_LIMIT = 40  # seconds after start by which the program must have asked the dev server for something
# How long a scenario waits for the program to hand over to the running one and end.
SECOND_LAUNCH_LIMIT = 20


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


def read_text(path):
    """A text file's content; "" when there is none."""
    try:
        with open(path, "r", encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def read_json_lines(path):
    """The JSON values of a file of one per line; [] when there is none."""
    return [json.loads(line) for line in read_text(path).splitlines() if line.strip()]


def zombie_children(pid):
    """Children of `pid` that have ended and were never waited for."""
    return [child for child, (parent, _, state) in harness.process_table().items() if state == "Z" and parent == pid]


def running_launchers(pid):
    """Browser launchers (the recorder above) that `pid` started and that still run."""
    return [child for child, (parent, name, state) in harness.process_table().items()
            if parent == pid and name == "browser" and state != "Z"]


def copy_pages(*names):
    """A `root` for Scenario: pages/common, then each of pages/<name> over it."""
    def make(root):
        shutil.copytree(os.path.join(PAGES, "common"), root)
        for name in names:
            shutil.copytree(os.path.join(PAGES, name), root, dirs_exist_ok=True)
    return make


class ProgramScenarios(unittest.TestCase):
    """Base of every group of scenarios: skipped when the program is not built."""
    maxDiff = None

    def setUp(self):
        if not os.access(OPTS.velmor, os.X_OK):
            self.skipTest("velmor is not built: %s" % OPTS.velmor)

    def need_tools(self, *tools):
        for tool in tools:
            if not have(tool):
                self.skipTest("%s is not installed (run scripts/bootstrap)" % tool)

    def need_release_tool(self):
        if not (OPTS.release and OPTS.release_key and OPTS.release_pubkey):
            self.skipTest("--release, --release-key and --release-pubkey are needed to publish the release")


class Scenario:
    """The dev server, a fresh HOME and the program, for one test; a context manager.
    `root` makes the web app's folder (default: copy_pages(name))."""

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
        (root or copy_pages(name))(self.root)

    # -- set-up and clean-up --

    def __enter__(self):
        os.makedirs(self.home)
        runtime = os.path.join(self.dir, "run")
        os.makedirs(runtime, mode=0o700)
        self.port = None
        self.start_server()
        self.env = harness.program_env(PROCESSES, self.home, runtime, self.port, OPTS.ca)
        self.env["VELMOR_DEV_CALL_LOG"] = self.calls
        # No scenario opens the desktop's browser; each records what it would have opened.
        self.env["VELMOR_DEV_BROWSER"] = write_browser_recorder(self.dir, self.browser_log)
        return self

    def start_server(self, err_name="devserver.err"):
        """Starts the dev server, on the scenario's port once it has one."""
        self.server, self.port = harness.start_devserver(
            PROCESSES, OPTS.devserver,
            [*(["--port", str(self.port)] if self.port else []),
             "--root", self.root, "--report", self.report, "--access-log", self.access, "--hold", self.hold_file,
             "--cert", OPTS.cert, "--key", OPTS.key,
             *(["--site-root", self.site_root] if self.site_root else [])],
            os.path.join(self.dir, err_name))

    def stop_server(self):
        PROCESSES.end(self.server, grace=1.0)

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
        self.stop_server()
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
                tail(self.stderr_path(i + 1))]
        return "\n".join(parts) + "\n"

    # -- the program --

    def launch(self, *args, program=None):
        """Starts velmor (or `program`, a copy of it) with the scenario's environment;
        returns the process."""
        n = len(self.apps) + 1
        out = open(os.path.join(self.dir, "velmor-%d.out" % n), "wb")
        err = open(self.stderr_path(n), "wb")
        proc = PROCESSES.spawn([program or OPTS.velmor, *args], env=self.env, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                               cwd=self.home)
        out.close()
        err.close()
        self.apps.append(proc)
        if n == 1:
            self.launched_at = time.monotonic()
        return proc

    def run_program(self, argv, timeout=60):
        """One packaging step of the program, in the scenario's environment and home."""
        return run_tool(argv, timeout=timeout, env=self.env, cwd=self.home)

    def second_launch(self, check, *args):
        """Launches velmor again, which must hand over to the running one and end."""
        second = self.launch(*args)
        try:
            second.wait(timeout=SECOND_LAUNCH_LIMIT)
            exited = True
        except subprocess.TimeoutExpired:
            exited = False
        self.judge(check, exited, second.returncode)

    @property
    def app(self):
        return self.apps[0]

    def stderr_path(self, n=1):
        return os.path.join(self.dir, "velmor-%d.err" % n)

    def stderr(self, n=1):
        """What the `n`th program started has written to its standard error so far."""
        return read_text(self.stderr_path(n))

    def expect_line(self, line, timeout=30):
        """Waits for the program to write `line` and asserts it came."""
        found = wait_until(lambda: line in self.stderr(), timeout)
        self.judge("line: " + line.strip(), found, self.stderr()[-2000:])

    # -- what the dev server saw --

    def requests(self, part=""):
        """The dev server's access log lines that hold `part`."""
        return [line for line in read_text(self.access).splitlines() if part in line]

    def held(self):
        """Whether a request for the web app is being held back (see hold_file)."""
        return bool(self.requests("HELD GET https://app.velmor.test/"))

    # -- the report --

    def records(self):
        out = []
        for line in read_text(self.report).splitlines():
            try:
                record = json.loads(line)
            except ValueError:
                continue
            if isinstance(record, dict) and "check" in record:
                out.append(record)
        return out

    def dispatched(self):
        """The page calls that reached the dispatcher, as the program recorded them."""
        return read_json_lines(self.calls)

    def browser_opened(self):
        """The argument lists the browser was started with, in the order they came in."""
        return read_json_lines(self.browser_log)

    def find(self, name):
        return [r for r in self.records() if r.get("check") == name]

    def signal(self, name):
        with open(self.report, "a", encoding="utf-8") as f:
            f.write(json.dumps({"runner": name}) + "\n")

    def poll(self, found, timeout, what):
        """Polls `found` until it returns something true; fails the test if nothing comes in
        time or the program dies (or never reached the dev server)."""
        end = time.monotonic() + timeout
        while True:
            value = found()
            if value:
                return value
            if self.app.poll() is not None:
                self.failed = True
                self.test.fail("velmor exited with status %d while waiting for %s" % (self.app.returncode, what))
            if time.monotonic() - self.launched_at > NO_REQUEST_LIMIT and not os.path.exists(self.access):
                self.failed = True
                self.test.fail("velmor sent no request to the dev server within %d s of starting: does this build "
                               "read VELMOR_DEV_PROXY and VELMOR_DEV_CA (docs/dev-loopback.md)?" % NO_REQUEST_LIMIT)
            if time.monotonic() >= end:
                self.failed = True
                self.test.fail("no %s within %d s" % (what, timeout))
            time.sleep(0.1)

    def wait(self, names, timeout=30):
        """The first record of any of `names`; fails the test if none comes in time or the program dies."""
        if isinstance(names, str):
            names = (names,)
        return self.poll(lambda: next((r for r in self.records() if r.get("check") in names), None), timeout,
                         "%s report" % "/".join(names))

    def wait_for_count(self, check, n, timeout):
        """The `n`th record of `check`, once it has come; fails as wait does."""
        return self.poll(lambda: self.find(check)[n - 1] if len(self.find(check)) >= n else None, timeout,
                         "%s #%d" % (check, n))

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

    # -- the window --

    def window(self, pid=None, timeout=20):
        """The program's visible top-level X window."""
        pid = pid or self.app.pid
        return wait_until(lambda: visible_windows(pid), timeout, "visible window of pid %d" % pid, interval=0.2)[0]

    def hide_window(self, wid, check="window_hidden"):
        """Closes the window as its close button would: the program only hides it."""
        code, _, err = close_window(wid)
        self.judge("close_request_sent", code == 0, err)
        hidden = wait_until(lambda: not visible_windows(self.app.pid), 10)
        self.judge(check, hidden, {"window": wid, "map_state": map_state(wid)})

    def window_comes_back(self, check, wid):
        """Judges that the hidden window shows again within moments."""
        shown = wait_until(lambda: visible_windows(self.app.pid), 10)
        self.judge(check, shown, {"window": wid, "map_state": map_state(wid)})

    def click_window_centre(self, wid):
        """A person's click in the middle of the window."""
        code, _, err = run_tool(["xdotool", "mousemove", "--window", str(wid), "640", "400", "click", "1"])
        self.judge("clicked", code == 0, err)
