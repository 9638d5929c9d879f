#!/usr/bin/env python3
"""End-to-end tests of the window through faults (scenarios/faults.py): the web process
killed or stopped, the web app unreachable at start, the network process killed, a web
process killed while it starts. Same set-up and arguments as run_e2e.py, in a run of its
own (ctest e2e_faults).
"""

import sys

from e2e_harness import runner
from scenarios.faults import Faults

if __name__ == "__main__":
    sys.exit(runner.main(sys.argv[1:], (Faults,), __doc__.split("\n")[0]))
