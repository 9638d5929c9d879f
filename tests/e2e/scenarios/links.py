"""Navigation, links and deep links: sign-in callbacks and billing returns given to a
second launch, addresses the page hands to the system browser, and pop-ups, which open
only from a person's click."""

import json
import sys
import time

from e2e_harness.scenario import ProgramScenarios, Scenario, running_launchers, zombie_children
from e2e_harness.screen import visible_windows
from e2e_harness.waiting import wait_until

# The browser's launches are not waited for, and nothing says that no more are coming:
# after the ones expected have come, a late, unexpected one would show within this time.
LATE_LAUNCH_WAIT = 1.0


class LinksAndDeepLinks(ProgramScenarios):

    def test_auth_callbacks_reach_the_running_page(self):
        """Sign-in callbacks given to a second launch reach the running instance's page, which
        takes them with velmor_take_auth_callback; a flood leaves the newest eight, each once.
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

    def test_external_links_reach_the_browser(self):
        """velmor_open_external and payment pages reach the browser (a recorder in its
        place) with the parser's form of each accepted address as the only argument;
        refused ones, embedded payment frames and pop-ups without a click reach nothing;
        the page stays, no second window opens, no launcher is left a zombie."""
        with Scenario(self, "links") as sc:
            sc.launch()
            matrix = sc.expect("open_external", timeout=60)
            sys.stderr.write("[links] open_external: %s\n" % json.dumps(
                [o for o in matrix["detail"]["outcomes"] if not o["good"]] or "all as expected"))
            sc.expect("payment_frames_load", timeout=30)
            sc.expect("new_windows", timeout=20)
            # Its pop-ups come from script without a click: none reaches the browser
            # (test_popups_need_a_click opens them with clicks).
            expected = list(matrix["detail"]["opened"])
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
            err = sc.stderr()
            refusals = err.count("[velmor] refused external address\n")
            sc.judge("one_line_per_refusal", refusals == matrix["detail"]["refused"],
                     {"lines": refusals, "refused": matrix["detail"]["refused"]})
            sc.judge("no_launcher_failure_logged", "could not open the system browser" not in err,
                     err.splitlines()[-5:])
            sc.judge("no_zombie_launchers", not zombie_children(sc.app.pid), zombie_children(sc.app.pid))
            windows = visible_windows(sc.app.pid)
            sc.judge("no_second_window", len(windows) == 1, windows)
            sc.no_page_errors()

    def test_popups_need_a_click(self):
        """A new-window request reaches the browser only from a person's action, one per
        action: nothing opens from script or from an embedded frame without a click, a
        loop of window.open after one click opens one address, a link with a target
        clicked opens its address. So do payment pages that a foreign page in the window
        goes to: none from its loop without a click, one from its loop after a click."""
        with Scenario(self, "popups") as sc:
            sc.launch()
            sc.expect("ready", timeout=60)
            wid = sc.window()
            sc.click_window_centre(wid)
            sc.wait("clicked_loop", timeout=20)
            sc.click_window_centre(wid)
            sc.wait("clicked_link", timeout=20)
            sc.expect("foreign_ready", timeout=20)
            sc.click_window_centre(wid)
            sc.wait("clicked_foreign", timeout=20)
            wait_until(lambda: len(sc.browser_opened()) >= 3, 10)
            time.sleep(LATE_LAUNCH_WAIT)
            site, pay = "https://site.velmor.test/popup", "https://checkout.pay.velmor.test/c/pay/"
            opened = sc.browser_opened()
            sc.judge("one_address_per_click", opened[:2] == [[site + "?loop=0"], [site + "?link"]] and
                     len(opened) == 3 and len(opened[2]) == 1 and opened[2][0].startswith(pay + "click-"), opened[:8])
            sc.judge("no_second_window", len(visible_windows(sc.app.pid)) == 1, visible_windows(sc.app.pid))
            sc.no_page_errors()

    def test_billing_return_brings_the_window_back(self):
        """velmor://billing/return brings the hidden window back on "#settings/plan-credits":
        in place when the web app is showing, reloaded when it is already there, by
        navigation when the page is elsewhere; one with a query is ignored."""
        self.need_tools("wmctrl")
        with Scenario(self, "billing") as sc:
            sc.launch()
            first = sc.expect("loaded", timeout=60)
            wid = sc.window()
            sc.hide_window(wid)

            def loaded():
                return [r["detail"] for r in sc.find("loaded")]

            sc.second_launch("second_launch_exits", "velmor://billing/return")
            sc.window_comes_back("window_shown_again", wid)
            moved = sc.expect("hashchange", timeout=20)
            sc.judge("moved_in_place", moved["detail"] == {"host": "app.velmor.test", "hash": "#settings/plan-credits"}
                     and len(loaded()) == 1, loaded())

            sc.second_launch("second_launch_exits_again", "velmor://billing/return")
            reloaded = wait_until(lambda: len(loaded()) >= 2, 20)
            sc.judge("reloaded_on_plan_credits", reloaded and loaded()[1] == {
                "host": "app.velmor.test", "hash": "#settings/plan-credits", "type": "reload"}, loaded())

            sc.second_launch("query_launch_exits", "velmor://billing/return?session=1")
            sc.signal("go-elsewhere")
            elsewhere = wait_until(lambda: len(loaded()) >= 3, 20)
            sc.judge("query_ignored_then_page_elsewhere", elsewhere and loaded()[2]["host"] == "other.velmor.test",
                     loaded())

            sc.second_launch("third_return_exits", "velmor://billing/return")
            back = wait_until(lambda: len(loaded()) >= 4, 20)
            sc.judge("navigated_back_to_plan_credits", back and loaded()[3] == {
                "host": "app.velmor.test", "hash": "#settings/plan-credits", "type": "navigate"}, loaded())
            sc.judge("first_load_was_the_web_app", first["detail"]["host"] == "app.velmor.test", first["detail"])
            sc.judge("process_lives", sc.app.poll() is None, sc.app.returncode)
