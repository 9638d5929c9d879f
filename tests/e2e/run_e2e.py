#!/usr/bin/env python3
"""End-to-end tests: the real velmor program, its real web engine, the dev server.

Each scenario starts tools/devserver/velmor-devserver with a folder of test pages
(pages/common plus pages/<scenario>) as the web app and a fresh report file, then
starts velmor with a fresh HOME and VELMOR_DEV_PROXY / VELMOR_DEV_CA pointing at the
dev server. The pages post JSON lines {"check", "ok", "detail"} to /__report; the
runner waits for them, looks at the X windows where a page cannot (xdotool, xprop,
wmctrl), asserts, and ends every process it started.

The machinery is in e2e_harness/, the scenarios in scenarios/, one module per subject;
GROUPS below is the order they run in. Run inside one X session with a window manager,
as ctest does:

  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \\
    sh -c 'openbox & exec python3 run_e2e.py --velmor build/src/velmor ... [PATTERN...]'

A PATTERN picks scenarios by name ("downloads", "*desktop_window*"); --list shows what
a run would hold. Exits 77 (skipped) when the velmor program has not been built.
"""

import sys

from e2e_harness import runner
from scenarios.alerts import Alerts
from scenarios.downloads import Downloads
from scenarios.links import LinksAndDeepLinks
from scenarios.menu_login import MenuAndLoginItem
from scenarios.page_commands import PageCommands
from scenarios.updates import UpdatesAndInstall
from scenarios.window import WindowAndStartPage

GROUPS = (WindowAndStartPage, PageCommands, LinksAndDeepLinks, Downloads, MenuAndLoginItem, UpdatesAndInstall,
          Alerts)

if __name__ == "__main__":
    sys.exit(runner.main(sys.argv[1:], GROUPS, __doc__.split("\n")[0]))
