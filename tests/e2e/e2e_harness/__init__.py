"""What every end-to-end scenario stands on: the real velmor program, its real web engine
and the dev server, driven and watched from outside.

  scenario   Scenario (the dev server, a fresh HOME and the program for one test), the
             run's options and processes, wait_until
  screen     the X windows and the screen: window state, pixels, colours, screenshots
  menu       the program's menu bar and actions as it exports them for the desktop
  services   stand-ins for the desktop's services (session bus) and for push services
  runner     arguments, checks of the set-up, scenario selection and order, the deadline

The scenarios themselves live in tests/e2e/scenarios/, one module per subject; run_e2e.py
and run_faults.py say which groups each run holds. Python 3 standard library only (the
bus stand-ins want python3-gi, the Web Push sender node).
"""

import os
import sys

E2E_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_DIR = os.path.dirname(os.path.dirname(E2E_DIR))
PAGES = os.path.join(E2E_DIR, "pages")

# The dev server's own helpers (processes, the dev server, the program's environment).
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "devserver"))
