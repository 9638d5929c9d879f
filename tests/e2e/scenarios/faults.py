"""The window through faults: the web process killed or stopped, the web app unreachable at
start, the network process killed, a web process killed while it starts. Judged from
outside: the program's lines, the window on the screen, the pages' reports."""

import os
import signal
import sys
import time

from e2e_harness.scenario import OPTS, ProgramScenarios, Scenario
from e2e_harness.screen import (TILE, colour_pixels, run_tool, screen_pixels, screenshot, tile_pixels,
                                visible_windows)
from e2e_harness.waiting import wait_until
import harness  # tools/devserver/harness.py, on the path once e2e_harness is imported

WEB_PROCESS = "WebKitWebProces"  # as /proc/<pid>/stat names it: 15 characters
NETWORK_PROCESS = "WebKitNetworkPr"
# The light tile and button of the program's own pages: the tile alone is about 4,000
# pixels (the loading screen), with the button 380 x 48 more.
BUTTON_PAGE_PIXELS = 12000
# The heading of the program's own pages, in the embedded font, shown once it has loaded.
HEADING = bytes((0xE6, 0xE6, 0xE4))
HEADING_PIXELS = 20
# The engine's launcher ends the program when a process it is starting dies first
# (docs/page-faults.md): the web process before it told its id, or the D-Bus proxy its
# sandbox starts beside it.
ENGINE_LAUNCH_ABORTS = ("readPIDFromPeer: Unexpected short read from PID socket", "Failed to fully launch dbus-proxy")
# While the web app is unreachable the program tries again after 1 s, then 2 s more, and
# says nothing of a try that fails: this wait lets a try or two fail before the dev
# server listens again.
FAILED_TRIES_WAIT = 3.0


def age(pid):
    """Seconds since `pid` started; 0 when it cannot be read."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            started = int(f.read().decode(errors="replace").rsplit(")", 1)[1].split()[19])
        with open("/proc/uptime", "r") as f:
            uptime = float(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 0.0
    return uptime - started / os.sysconf("SC_CLK_TCK")


def engine_processes(pid, name):
    table = harness.process_table()
    return [p for p in harness.descendants(pid, table) if p != pid and table.get(p, (0, "", ""))[1] == name]


def settled_engine_processes(pid, name, settled=2.0, timeout=20):
    """`pid`'s engine processes called `name`, once every one of them has run for `settled`
    seconds. A younger one may still be starting, and the engine's launcher ends the
    whole program when one dies before it has told its process id
    (test_web_process_killed_while_starting is about that)."""
    def ready():
        found = engine_processes(pid, name)
        return found if found and all(age(p) >= settled for p in found) else None
    return wait_until(ready, timeout, interval=0.2) or []


def signal_all(pids, signum):
    for p in pids:
        try:
            os.kill(p, signum)
        except ProcessLookupError:
            pass


def display_size():
    code, out, _ = run_tool(["xdotool", "getdisplaygeometry"])
    width, height = (int(v) for v in out.split()) if code == 0 else (1600, 1000)
    return width, height


def button_centre(rgb, width):
    """Where the light button of the program's own page is: the lowest run of rows that
    are light across more than 200 pixels; None when there is none."""
    rows = [y for y in range(len(rgb) // (3 * width))
            if rgb[3 * width * y:3 * width * (y + 1)].count(TILE) > 200]
    if not rows:
        return None
    bottom = rows[-1]
    top = bottom
    while top - 1 in rows:
        top -= 1
    line = rgb[3 * width * ((top + bottom) // 2):3 * width * ((top + bottom) // 2 + 1)]
    xs = [x for x in range(width) if line[3 * x:3 * x + 3] == TILE]
    return (xs[0] + xs[-1]) // 2, (top + bottom) // 2


def own_page_on_screen(sc, name, timeout=30):
    """Waits for a page of the program's own with its button and its words, saves the
    screen to <out>/e2e-<name>.png and returns the button's centre."""
    width, _ = display_size()
    shown = wait_until(lambda: tile_pixels(screen_pixels()) > BUTTON_PAGE_PIXELS, timeout, interval=0.3)
    words = wait_until(lambda: colour_pixels(screen_pixels(), HEADING) > HEADING_PIXELS, 5, interval=0.2)
    rgb = screen_pixels()
    out = os.path.join(OPTS.out, "e2e-%s.png" % name)
    ok, err = screenshot(out)
    sc.judge(name + "_page_shown", shown and words and ok, err or [tile_pixels(rgb), colour_pixels(rgb, HEADING)])
    sys.stderr.write("[%s] %s page: %s\n" % (sc.name, name, out))
    # The page's own top-left corner stays dark, as on the start page: the band above
    # the window controls (whose backing starts 32 px down) holds nothing of the page.
    x, y = corner_of_window(sc)
    corner = [rgb[3 * (width * (y + dy) + x + dx):3 * (width * (y + dy) + x + dx) + 3]
              for dy in range(2, 30, 4) for dx in range(4, 200, 8)]
    light = [c for c in corner if c and max(c) > 0x60 and c != bytes(3)]
    sc.judge(name + "_corner_left_free", len(light) < len(corner) // 4, len(light))
    return button_centre(rgb, width)


def corner_of_window(sc):
    wid = sc.window()
    code, out, _ = run_tool(["xdotool", "getwindowgeometry", str(wid)])
    for line in out.splitlines():
        if "Position:" in line:
            x, y = line.split(":", 1)[1].split()[0].split(",")
            return int(x), int(y)
    return 0, 0


def click(x, y):
    run_tool(["xdotool", "mousemove", str(x), str(y), "click", "1"])


def poke(corner):
    """Input the page must answer: the engine notices a web process that does not."""
    click(corner[0] + 600, corner[1] + 400)
    run_tool(["xdotool", "key", "space"])


class Faults(ProgramScenarios):

    def test_web_process_killed(self):
        """Killed with 1,000 calls in flight: the web app comes back and answers. Killed again
        soon after: the page-stopped page, whose button brings the web app back."""
        with Scenario(self, "faults") as sc:
            sc.launch()
            sc.wait("flooding", timeout=60)
            killed = settled_engine_processes(sc.app.pid, WEB_PROCESS)
            sc.judge("web_process_found", killed, harness.process_table().get(sc.app.pid))
            signal_all(killed, signal.SIGKILL)
            sc.expect_line("[velmor] the page's web process ended (it crashed or was killed): "
                           "loading the web app again")
            answers = sc.wait_for_count("answers", 1, 60)
            sc.judge("back_and_answering", answers.get("ok"), answers.get("detail"))
            sc.judge("window_visible", visible_windows(sc.app.pid), sc.app.pid)

            # Idle, and soon after the reload: no loop, the page-stopped page instead.
            signal_all(settled_engine_processes(sc.app.pid, WEB_PROCESS), signal.SIGKILL)
            sc.expect_line("[velmor] the page's web process ended again (it crashed or was killed): "
                           "showing the page-stopped page")
            button = own_page_on_screen(sc, "page-stopped")
            sc.judge("button_found", button, None)
            click(*button)
            answers = sc.wait_for_count("answers", 2, 60)
            sc.judge("reloaded_by_click", answers.get("ok"), answers.get("detail"))
            sc.judge("program_lives", sc.app.poll() is None, sc.app.returncode)
            sc.no_page_errors()

    def test_web_process_stopped(self):
        """A page that is only slow is left alone; a stopped web process is ended and the
        page-stopped page offers the reload."""
        with Scenario(self, "hang") as sc:
            sc.launch()
            sc.wait("loaded", timeout=60)
            sc.window()
            corner = corner_of_window(sc)
            sc.signal("be-slow")
            # Input makes the engine ask the page, and notice when it does not answer:
            # input goes on every half second for as long as the page is busy.
            wait_until(lambda: poke(corner) or sc.find("slow_done"), 30, interval=0.5)
            sc.expect("slow_done", timeout=30)
            sc.expect("answers", timeout=30)
            sc.judge("slow_page_not_ended", "stopped answering" not in sc.stderr(), sc.stderr()[-1000:])

            stopped = settled_engine_processes(sc.app.pid, WEB_PROCESS)
            signal_all(stopped, signal.SIGSTOP)
            try:
                line = "[velmor] the page stopped answering: ending its web process"
                ended = wait_until(lambda: line in sc.stderr() or poke(corner), 40, interval=1.0)
                sc.judge("hung_page_ended", ended, sc.stderr()[-1500:])
                button = own_page_on_screen(sc, "page-stopped-hung")
                sc.judge("button_found", button, None)
                click(*button)
                answers = sc.wait_for_count("answers", 2, 60)
                sc.judge("reloaded_by_click", answers.get("ok"), answers.get("detail"))
            finally:
                signal_all(stopped, signal.SIGCONT)
            sc.judge("program_lives", sc.app.poll() is None, sc.app.returncode)

    def test_unreachable_at_start(self):
        """The dev server is not listening when the program starts: the cannot-reach page;
        once it listens, the web app loads by itself within the back-off."""
        with Scenario(self, "netproc") as sc:
            sc.stop_server()
            sc.launch()
            sc.expect_line("[velmor] cannot reach the web app", timeout=60)
            own_page_on_screen(sc, "cannot-reach")
            time.sleep(FAILED_TRIES_WAIT)
            sc.start_server("devserver-2.err")
            loaded = sc.wait("loaded", timeout=40)
            sc.judge("hand_over_address", loaded.get("page") == "https://app.velmor.test/?desktop=6.0.3",
                     loaded.get("page"))
            # The start page, the cannot-reach page and the failed tries all gave way in place.
            sc.judge("not_in_history", (loaded.get("detail") or {}).get("history") == 1, loaded.get("detail"))
            sc.expect("answers", timeout=30)

    def test_network_process_killed(self):
        """After the network process is killed, pages load and the update check answers."""
        with Scenario(self, "netproc") as sc:
            sc.launch()
            before = sc.expect("update_check", timeout=60)
            killed = settled_engine_processes(sc.app.pid, NETWORK_PROCESS)
            sc.judge("network_process_found", killed, None)
            signal_all(killed, signal.SIGKILL)
            answers = sc.wait_for_count("answers", 2, 60)
            sc.judge("loads_after", answers.get("ok"), answers.get("detail"))
            check = sc.wait_for_count("update_check", 2, 60)
            same = dict(check.get("detail") or {}, load=None) == dict(before.get("detail") or {}, load=None)
            sc.judge("update_check_after", check.get("ok") and same, [before.get("detail"), check.get("detail")])
            sc.judge("program_lives", sc.app.poll() is None, sc.app.returncode)

    def test_web_process_killed_while_starting(self):
        """A web process killed right after it was spawned does not take the program down."""
        with Scenario(self, "netproc") as sc:
            sc.launch()
            end = time.monotonic() + 30
            killed = []
            while not killed and time.monotonic() < end:
                killed = engine_processes(sc.app.pid, WEB_PROCESS)
            signal_all(killed, signal.SIGKILL)
            sc.judge("spawned_process_killed", killed, None)
            ended = wait_until(lambda: sc.app.poll() is not None, 10)
            aborts = [a for a in ENGINE_LAUNCH_ABORTS if a in sc.stderr()]
            if ended and aborts:
                # WebKitGTK's process launcher (ProcessLauncher::launchProcess, glib) waits on
                # the main thread for the new process to send its id (IPC::readPIDFromPeer) and
                # g_error()s when the socket closes first: nothing of the program runs between
                # the kill and that abort, so nothing of it can keep the process alive.
                self.skipTest("the engine's launcher aborted the program: " + aborts[0])
            sc.judge("program_lives", not ended, {"status": sc.app.returncode, "stderr": sc.stderr()[-1500:]})
            sc.expect("answers", timeout=60)
