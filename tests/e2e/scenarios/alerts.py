"""Alerts: the push simulator's alert shown by the desktop's notification service, and
Web Push through the session's UnifiedPush distributor, as a person installs the program.
Clicking an alert brings the window forward and routes the page."""

import base64
import json
import os

from e2e_harness.packaging import LAYOUT_PROGRAM, build_layout, copy_build_layout, publish
from e2e_harness.scenario import ProgramScenarios, Scenario
from e2e_harness.screen import run_tool
from e2e_harness.services import (Distributor, NotificationServer, PushSimulator, post_raw, python_with_gi,
                                  web_push_send, web_push_unavailable)
from e2e_harness.waiting import wait_until


class Alerts(ProgramScenarios):

    def need_python_with_gi(self):
        python = python_with_gi()
        if not python:
            self.skipTest("no Python with GLib's introspection bindings (python3-gi): run scripts/bootstrap")
        return python

    def test_alert_from_the_push_simulator(self):
        """An alert end to end: enabling hands the page a token from the push simulator; the
        page follows a payment link, which goes to the browser while the page stays; an
        alert sent with a route is shown by the desktop's notification service; clicking it
        brings the hidden window forward and the page gets "push-route" with the route;
        after a reload the page is handed the route once more, and only once."""
        python = self.need_python_with_gi()
        self.need_tools("wmctrl")
        route = "/inbox/42?tab=all#latest"
        with Scenario(self, "alerts") as sc:
            push = PushSimulator(sc)
            notices = NotificationServer(sc, python)
            sc.env["VELMOR_DEV_PUSH"] = push.address
            # Alerts are for the program that runs from its installed layout.
            sc.launch(program=copy_build_layout(os.path.join(sc.dir, "apps", "velmor")))
            sc.expect("nothing_pending_at_start", timeout=60)
            enabled = sc.expect("enabled", timeout=60)
            token = ((enabled.get("detail") or {}).get("value") or {}).get("token")
            devices = push.devices()
            sc.judge("token_from_the_push_service", token in devices, {"page": token, "service": devices})
            # The page then follows a payment link: the browser gets it, the page stays and
            # still listens for routes.
            payment = "https://checkout.pay.velmor.test/c/pay/cs_alerts"
            sc.judge("payment_link_in_the_browser", wait_until(lambda: [payment] in sc.browser_opened(), 20),
                     sc.browser_opened())

            sc.hide_window(sc.window())

            sent, output = push.send(route, "E2E alert", "Something happened")
            sc.judge("alert_sent", sent, output)
            notices.click_first(sc, "E2E alert", "Something happened")
            sc.expect("push_route", timeout=20)

            sc.signal("reload")
            sc.expect("route_again_after_reload", timeout=60)
            sc.expect("route_only_once", timeout=20)
            sc.judge("push_route_once", len(sc.find("push_route")) == 1, sc.find("push_route"))
            errors = sc.stderr()
            sc.judge("alerts_set_up", "native alerts unavailable" not in errors, errors[-2000:])
            sc.no_page_errors()

    def test_web_push_through_a_distributor(self):
        """Alerts through the session's UnifiedPush distributor, the program installed from
        its published archive: without a distributor the page is told what to install; with
        one, the page gets a push subscription, the npm package web-push sends an alert
        for it, the notification shows, and clicking it routes the page. A message for
        another device is dropped. A new endpoint and the end of a registration reach a
        page that waits; a distributor that restarts, or gives way to another, is
        registered with again."""
        python = self.need_python_with_gi()
        self.need_tools("wmctrl")
        if web_push_unavailable():
            self.skipTest(web_push_unavailable())
        self.need_release_tool()
        route = "/inbox/7?tab=web-push"
        with Scenario(self, "webpush") as sc:
            notices = NotificationServer(sc, python)
            # As a person has it: the published archive, unpacked, installed with --install.
            published = os.path.join(sc.dir, "published")
            code, out, err = publish(build_layout(), published)
            archives = [n for n in os.listdir(published) if n.endswith(".tar.gz")] if code == 0 else []
            sc.judge("published", len(archives) == 1, (code, out, err))
            downloads = os.path.join(sc.dir, "Downloads")
            os.makedirs(downloads)
            code, out, err = run_tool(["tar", "-xzf", os.path.join(published, archives[0]), "-C", downloads])
            sc.judge("archive_unpacks", code == 0, (code, out, err))
            code, out, err = sc.run_program([os.path.join(downloads, "velmor", LAYOUT_PROGRAM), "--install"])
            sc.judge("install_succeeds", code == 0, (code, out, err))
            sc.launch(program=os.path.join(sc.env["XDG_DATA_HOME"], "velmor", LAYOUT_PROGRAM))
            sc.expect("listener_ready", timeout=60)
            steps = iter(range(1, 1000))

            def start(command):
                n = next(steps)
                sc.signal("call-%d:%s" % (n, command))
                return n

            def finish(n, timeout=40):
                return sc.wait("call-%d" % n, timeout).get("detail") or {}

            def call(command):
                return finish(start(command))

            def subscription_of(answer):
                value = answer.get("value") if answer.get("outcome") == "resolved" else None
                try:
                    return json.loads(value["token"]) if value and value.get("granted") is True else None
                except (TypeError, ValueError):
                    return None

            def endpoint_of(answer):
                return (subscription_of(answer) or {}).get("endpoint")

            # No distributor on the bus: the page is told what the user can do.
            none = call("push_enable")
            sc.judge("without_a_distributor_the_user_is_told_to_install_one", none.get("outcome") == "rejected" and
                     none.get("error") == "Alerts need a UnifiedPush distributor. Install one, start it, then "
                                          "turn alerts on again.", none)

            first = Distributor(sc, python, "e2e")
            enabled = call("push_enable")
            subscription = subscription_of(enabled)
            registrations = first.records("register")

            def b64len(text):
                return len(base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))) if isinstance(text, str) else -1
            sc.judge("the_token_is_a_push_subscription", subscription is not None and registrations and
                     subscription.get("endpoint") == registrations[-1]["endpoint"] and
                     b64len(subscription["keys"].get("p256dh")) == 65 and b64len(subscription["keys"].get("auth")) == 16
                     and registrations[-1]["service"] == "ai.velmor.app" and enabled["value"]["environment"] ==
                     "production", {"page": enabled, "distributor": registrations})
            sc.judge("the_chosen_distributor_is_named", "registering with the push distributor " + first.name in sc.stderr(),
                     sc.stderr()[-2000:])
            keys = [os.path.join(d, f) for d, _, fs in os.walk(sc.home) for f in fs if f == "push-keys"]
            sc.judge("keys_kept_for_the_owner_alone", keys == [os.path.join(sc.env["XDG_DATA_HOME"], "ai.velmor.app",
                                                                            "push-keys")] and
                     os.lstat(keys[0]).st_mode & 0o177777 == 0o100600, keys)
            if keys:
                with open(keys[0], "r", encoding="utf-8") as f:
                    private = json.load(f).get("private_key", "?")
                sc.judge("keys_never_logged", private not in sc.stderr(), "private key in the program's output")
            if not subscription:
                return
            token = json.dumps(subscription)

            # web-push sends an alert for the subscription; the desktop shows it and a click
            # routes the page.
            sc.hide_window(sc.window())
            alert = json.dumps({"aps": {"alert": {"title": "Web Push alert", "body": "Sent by web-push"}},
                                "route": route})
            sent, output = web_push_send(token, alert)
            sc.judge("web_push_sent", sent, output)
            notices.click_first(sc, "Web Push alert", "Sent by web-push")
            routed = sc.wait("push_route", 20)
            sc.judge("push_route", routed.get("detail") == route, routed)

            # What the program must refuse: each is dropped with its line, nothing shows.
            hostile = [
                ("for_another_device", lambda: web_push_send(token, alert, "--for-another-device")[0],
                 "push message dropped: the push message does not decrypt with this device's keys"),
                ("oversize", lambda: post_raw(subscription["endpoint"], b"\x01" * 5000) == 201,
                 "push message dropped: the push message is too large"),
                ("cut_header", lambda: post_raw(subscription["endpoint"], b"\x01" * 20) == 201,
                 "push message dropped: the push message's header is cut short"),
            ]
            for name, send, line in hostile:
                sc.judge("sent_" + name, send(), name)
                sc.judge("dropped_" + name, wait_until(lambda: line in sc.stderr(), 10), sc.stderr()[-1500:])
            sc.judge("nothing_more_shown", len(notices.records()) == 1, notices.records())

            # Another process on the bus that knows the connection token is not the
            # distributor: the endpoint it names never reaches the page.
            with open(os.path.join(sc.env["XDG_DATA_HOME"], "ai.velmor.app", "push-connection"), "r") as f:
                connection = f.read()
            spoof = ("from gi.repository import Gio, GLib; import sys\n"
                     "bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)\n"
                     "bus.call_sync('ai.velmor.app', '/org/unifiedpush/Connector', 'org.unifiedpush.Connector2',"
                     " 'NewEndpoint', GLib.Variant('(a{sv})', ({'token': GLib.Variant('s', sys.argv[1]),"
                     " 'endpoint': GLib.Variant('s', 'https://attacker.test/push')},)), None,"
                     " Gio.DBusCallFlags.NONE, 10000, None)\n")
            code, out, err = run_tool([python, "-c", spoof, connection], timeout=20)
            sc.judge("spoofed_endpoint_sent", code == 0, (code, out, err))
            spoofed = call("push_enable")
            sc.judge("an_endpoint_from_another_process_is_ignored",
                     endpoint_of(spoofed) == subscription["endpoint"], spoofed)

            # The distributor moves the endpoint: the next enable hands the page the new one.
            first.command("new-endpoint")
            moved = wait_until(lambda: first.records("new-endpoint"), 10)
            again = call("push_enable")
            sc.judge("new_endpoint_reaches_the_page", moved and endpoint_of(again) == moved[-1]["endpoint"],
                     {"page": again, "distributor": moved})

            # While the page waits for its subscription: a new endpoint answers it, the
            # end of the registration answers that alerts are off.
            for outcome in ("new-endpoint", "unregistered"):
                off = call("push_disable")
                sc.judge("disabled_before_" + outcome, off.get("outcome") == "resolved", off)
                first.command("hold")
                before = len(first.records("register"))
                n = start("push_enable")
                sc.judge("registering_while_the_page_waits_" + outcome,
                         wait_until(lambda: len(first.records("register")) > before, 20), first.records("register"))
                first.command(outcome)
                answer = finish(n)
                if outcome == "new-endpoint":
                    sc.judge("waiting_page_gets_the_new_endpoint", endpoint_of(answer) ==
                             first.records("new-endpoint")[-1]["endpoint"], answer)
                else:
                    sc.judge("waiting_page_is_told_alerts_are_off", answer.get("outcome") == "rejected" and
                             answer.get("error") == "Alerts are off.", answer)
            registered = call("push_enable")
            sc.judge("enabled_again", subscription_of(registered) is not None, registered)

            # The distributor restarts: the program registers with it again by itself.
            first.stop()
            restarted = Distributor(sc, python, "e2e")
            sc.judge("registered_again_after_a_restart",
                     wait_until(lambda: restarted.records("register"), 20), sc.stderr()[-1500:])
            after_restart = call("push_enable")
            sc.judge("the_restarted_distributors_endpoint",
                     endpoint_of(after_restart) == restarted.records("register")[-1]["endpoint"]
                     if restarted.records("register") else False, after_restart)
            sent, output = web_push_send(json.dumps(subscription_of(after_restart)), alert)
            sc.judge("web_push_after_the_restart", sent and wait_until(lambda: len(notices.records()) == 2, 20),
                     (output, notices.records()))

            # Another distributor comes, then the one registered with leaves: the other one
            # takes over.
            other = Distributor(sc, python, "e2f")
            restarted.stop()
            sc.judge("registered_with_the_other_distributor", wait_until(lambda: other.records("register"), 20),
                     sc.stderr()[-1500:])
            sc.judge("the_other_distributor_is_named", "registering with the push distributor " + other.name
                     in sc.stderr(), sc.stderr()[-1500:])
            off = call("push_disable")
            sc.judge("disabled", off.get("outcome") == "resolved" and
                     wait_until(lambda: other.records("unregister"), 10), (off, other.records("unregister")))
            sc.no_page_errors()
