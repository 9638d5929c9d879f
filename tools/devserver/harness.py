"""What the scripts that drive a program against the dev server share: the end-to-end
tests (tests/e2e/run_e2e.py) and the whole-process benchmarks (bench/process/run).

  Processes          starts processes in groups of their own and ends all of them,
                     WebKit's sandboxed helpers included
  start_devserver    velmor-devserver on a free port
  program_env        the environment of a program that reaches the dev hosts through it
  wait_for_window_manager, tail

Import it with tools/devserver on sys.path. Python 3 standard library only.
"""

import os
import secrets
import selectors
import signal
import subprocess
import sys
import time

# Environment that must not reach a program under test: each run sets its own.
DROPPED_ENV = (
    "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
    "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
    "WAYLAND_DISPLAY", "VELMOR_DEV_PROXY", "VELMOR_DEV_CA", "VELMOR_DEV_BROWSER", "VELMOR_DEV_PUSH", "VELMOR_DEV_WEB_INSPECTOR",
)


class DevServerError(RuntimeError):
    """The dev server did not start."""


def tail(path, lines=40):
    """The last `lines` lines of a text file, for diagnostics."""
    try:
        with open(path, "r", encoding="utf-8", errors="replace") as f:
            text = f.read().splitlines()
    except OSError:
        return "(no %s)" % os.path.basename(path)
    return "\n".join(text[-lines:]) or "(empty)"


def process_table():
    """{pid: (ppid, name, state)} of every process we can see."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                stat = f.read().decode(errors="replace")
        except OSError:
            continue
        # The name is in parentheses and may itself hold spaces or parentheses.
        name = stat[stat.find("(") + 1:stat.rfind(")")]
        fields = stat[stat.rfind(")") + 2:].split()
        table[int(entry)] = (int(fields[1]), name, fields[0])
    return table


def descendants(pid, table=None):
    """`pid` and every process below it."""
    table = table or process_table()
    children = {}
    for child, (parent, _, _) in table.items():
        children.setdefault(parent, []).append(child)
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        if p in table:
            found.append(p)
        todo.extend(children.get(p, ()))
    return found


class Processes:
    """Every process a script starts: each leads a process group of its own, and each
    program's environment carries `token_name`=`token`, which finds what left the group
    (WebKit's sandboxed helpers live in sessions of their own)."""

    def __init__(self, token_name):
        self.token_name = token_name
        self.token = secrets.token_hex(8)
        self.started = []

    def mark(self, env):
        """`env` with this script's token added."""
        return dict(env, **{self.token_name: self.token})

    def spawn(self, argv, **kwargs):
        proc = subprocess.Popen(argv, start_new_session=True, **kwargs)
        self.started.append(proc)
        return proc

    def marked_pids(self):
        needle = ("%s=%s" % (self.token_name, self.token)).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if needle in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                continue
        return found

    @staticmethod
    def end(proc, grace=3.0):
        """Ends `proc`: SIGTERM, then SIGKILL after `grace` seconds, to its group and to
        whatever it started outside the group."""
        if proc is None:
            return
        below = descendants(proc.pid) if proc.poll() is None else []
        for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
            try:
                os.killpg(proc.pid, sig)
            except (ProcessLookupError, PermissionError):
                pass
            try:
                proc.wait(timeout=wait)
                break
            except subprocess.TimeoutExpired:
                continue
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        for pid in below:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def reap_marked(self, timeout=5.0):
        """Kills what is left of the programs and waits until it is gone; False (with a
        warning) if something outlives `timeout`."""
        end = time.monotonic() + timeout
        while True:
            left = self.marked_pids()
            if not left:
                return True
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            if time.monotonic() >= end:
                sys.stderr.write("WARNING: processes %s outlived their run\n" % " ".join(map(str, left)))
                return False
            time.sleep(0.05)

    def end_all(self):
        for proc in reversed(self.started):
            if proc.poll() is None:
                self.end(proc, grace=1.0)
        self.reap_marked()


def start_devserver(processes, devserver, args, err_path, timeout=20):
    """Starts velmor-devserver on a free port with `args`, its stderr to `err_path`;
    returns (process, port). Raises DevServerError when it does not say it listens."""
    argv = [sys.executable, devserver, "--port", "0", *args]
    with open(err_path, "wb") as err:
        proc = processes.spawn(argv, stdout=subprocess.PIPE, stderr=err, stdin=subprocess.DEVNULL)
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    line = b""
    end = time.monotonic() + timeout
    while not line.endswith(b"\n") and time.monotonic() < end:
        if sel.select(timeout=0.2):
            chunk = os.read(proc.stdout.fileno(), 256)
            if not chunk:
                break
            line += chunk
    sel.close()
    text = line.decode(errors="replace").strip()
    if not text.startswith("listening on "):
        raise DevServerError("the dev server did not start (%r): %s" % (text, tail(err_path)))
    return proc, int(text.split()[2])


def program_env(processes, home, runtime_dir, port, ca):
    """The environment of a program under test: this environment without DROPPED_ENV,
    a fresh HOME and XDG folders, the dev server as proxy with its CA, X11, no
    accessibility bus, and the processes' token."""
    env = {k: v for k, v in os.environ.items() if k not in DROPPED_ENV}
    env.update(
        HOME=home,
        XDG_CONFIG_HOME=os.path.join(home, ".config"),
        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
        XDG_CACHE_HOME=os.path.join(home, ".cache"),
        XDG_STATE_HOME=os.path.join(home, ".local", "state"),
        XDG_RUNTIME_DIR=runtime_dir,
        VELMOR_DEV_PROXY="http://127.0.0.1:%d" % port,
        VELMOR_DEV_CA=ca,
        GDK_BACKEND="x11",
        NO_AT_BRIDGE="1",
        GTK_A11Y="none",
    )
    return processes.mark(env)


def wait_for_window_manager(timeout=15):
    """Whether a window manager answers on this DISPLAY within `timeout` seconds."""
    end = time.monotonic() + timeout
    while True:
        try:
            r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True,
                               timeout=10)
            if r.returncode == 0 and "window id" in r.stdout:
                return True
        except FileNotFoundError:
            return False
        except subprocess.TimeoutExpired:
            pass
        if time.monotonic() >= end:
            return False
        time.sleep(0.2)
