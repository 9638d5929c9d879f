"""Waiting on a signal instead of for a time."""

import time


class WaitTimeout(AssertionError):
    """What a scenario waited for did not come: a test failure, not an error."""


def wait_until(predicate, timeout, what=None, interval=0.1):
    """Polls `predicate` every `interval` seconds until it returns something true, and
    returns that. When `timeout` seconds pass first: None, or, when `what` names what was
    awaited, a failure saying so."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            if what:
                raise WaitTimeout("no %s within %g s" % (what, timeout))
            return None
        time.sleep(interval)
