"""Runs groups of scenarios: the arguments, checks of the set-up, which scenarios run and
in what order, and the run's deadline.

Scenarios run group by group in the order the run names the groups, and within a group
in the order they are written. Patterns on the command line pick scenarios by name
(fnmatch, as unittest's -k, on "module.Group.test_name"): `run_e2e.py ... downloads`
runs every scenario whose name holds "downloads"."""

import argparse
import fnmatch
import os
import signal
import sys
import unittest

import harness  # tools/devserver/harness.py

from .scenario import OPTS, PROCESSES
from .screen import have

SKIPPED = 77


def parse_args(argv, description):
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--velmor", required=True, help="the velmor program")
    p.add_argument("--devserver", required=True, help="tools/devserver/velmor-devserver")
    p.add_argument("--ca", required=True, help="VELMOR_DEV_CA for the program (dev-cert/ca.pem)")
    p.add_argument("--cert", required=True, help="the dev server's certificate chain (dev-cert/server.pem)")
    p.add_argument("--key", required=True, help="the dev server's key (dev-cert/server.key)")
    p.add_argument("--demo", required=True, help="tools/demo")
    p.add_argument("--site", required=True, help="the update host's content (<build>/dev-site)")
    # For the scenarios that publish their release as a publisher does.
    p.add_argument("--release", help="velmor-release, the publisher's tool")
    p.add_argument("--release-key", help="the dev build's secret update key (dev-keys/release.key)")
    p.add_argument("--release-pubkey", help="its public key setting (dev-keys/release.pubkey.b64)")
    p.add_argument("--out", required=True, help="folder for the screenshots (the build folder)")
    p.add_argument("--keep", action="store_true", help="keep every scenario's folder")
    p.add_argument("--deadline", type=int, default=540, help="seconds the whole run may take")
    p.add_argument("tests", nargs="*", help="scenario names or patterns, as unittest -k takes them")
    p.add_argument("--list", action="store_true", help="list the scenarios the patterns pick, in order, and stop")
    return p.parse_args(argv)


def scenario_names(group):
    """The scenarios of a group (a TestCase class), in the order they are written."""
    names = []
    for cls in reversed(group.__mro__):
        names += [n for n, v in vars(cls).items() if n.startswith("test") and callable(v) and n not in names]
    return names


def select(groups, patterns):
    """A suite of the groups' scenarios that the patterns pick (all without patterns)."""
    suite = unittest.TestSuite()
    for group in groups:
        for name in scenario_names(group):
            full = "%s.%s.%s" % (group.__module__, group.__qualname__, name)
            if not patterns or any(fnmatch.fnmatchcase(full, "*%s*" % p) for p in patterns):
                suite.addTest(group(name))
    return suite


class Abort(KeyboardInterrupt):
    """Ends the whole run at once; unittest lets KeyboardInterrupt through, and every
    Scenario still cleans up on the way out."""


def _on_signal(signum, frame):
    raise Abort("stopped by signal %d" % signum)


def _on_deadline(signum, frame):
    raise Abort("the run passed its deadline of %d s" % OPTS.deadline)


def check_setup():
    """None when the run can go on; else its exit status, having said why."""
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
    return None


def main(argv, groups, description):
    """Runs the scenarios of `groups` (TestCase classes, in order) that the command line picks."""
    vars(OPTS).update(vars(parse_args(argv, description)))
    sys.stdout.reconfigure(line_buffering=True)
    for name in ("velmor", "devserver", "ca", "cert", "key", "demo", "site", "out"):
        setattr(OPTS, name, os.path.abspath(getattr(OPTS, name)))
    suite = select(groups, OPTS.tests)
    if OPTS.list:
        for test in suite:
            print(test.id())
        return 0
    status = check_setup()
    if status is not None:
        return status

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, _on_signal)
    signal.signal(signal.SIGALRM, _on_deadline)
    signal.alarm(OPTS.deadline)
    try:
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    except Abort as e:
        print("ABORTED: %s" % e)
        return 1
    finally:
        signal.alarm(0)
        PROCESSES.end_all()
    return 0 if result.wasSuccessful() else 1
