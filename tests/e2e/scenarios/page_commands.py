"""Page commands and who may call them: the shell object the page gets, a command's effect
on the X window, and every page that is not the web app refused (frames, other origins,
hostile calls, pages being left, other sites, redirects and opener policies)."""

import json
import os
import sys

from e2e_harness.scenario import ProgramScenarios, Scenario
from e2e_harness.screen import have, is_maximized, maximize_watch, run_tool, wm_state
from e2e_harness.waiting import wait_until
from harness import tail

# How long a watch of the window goes on after a call that must not have got through:
# a zoom that did would be answered by the window manager within this time. Nothing
# tells that a call was dropped, so these are plain waits.
ZOOM_ANSWER_WAIT = 1.0
# While the web app's answer is held back, how long the old page goes on calling.
OLD_PAGE_CALLING_WAIT = 1.5
# After the web app's document commits, how long what the old page queued before may
# take to land.
QUEUED_CALLS_WAIT = 1.5

HOSTILE_LINKS = (
    "velmor://auth/callback?code=" + "a" * 100000,
    "velmor:%00%ff%",
    "velmor://auth/callback?code=<script>alert(1)</script>#\"'",
    "VELMOR://AUTH/CALLBACK?code=1",
    "velmor:",
    "velmor://billing/return?x=1",
    "velmor://user:pass@auth:99/callback",
    "velmor://\u00e9\u202e/\U0001f600",
    "http://evil.example/",
)


def calls_of(sc, command):
    return [c for c in sc.dispatched() if c.get("command") == command]


def from_web_app(call):
    return (call.get("page") or "").startswith("https://app.velmor.test/")


def no_zoom_dispatched(sc, check, detail=lambda zooms: zooms[:3]):
    zooms = calls_of(sc, "velmor_window_zoom")
    sc.judge(check, not zooms, detail(zooms))


class PageCommands(ProgramScenarios):

    def test_shell_object_before_first_script_and_frozen(self):
        """The shell object exists before the page's first script and cannot be changed."""
        with Scenario(self, "shell") as sc:
            sc.launch()
            sc.expect("shell_before_first_script", timeout=60)
            for check in ("shell_value", "shell_frozen", "ipc_top_level", "sloppy_replace", "sloppy_replace_bare",
                          "sloppy_member", "sloppy_delete_member", "sloppy_delete", "strict_replace",
                          "strict_member", "strict_add_member", "strict_delete_member", "strict_redefine"):
                sc.expect(check, timeout=10)
            sc.wait("done", timeout=10)
            sc.no_page_errors()

    def test_zoom_command_toggles_maximised(self):
        """Commands from the web app's origin: zoom toggles the X window's maximised state."""
        with Scenario(self, "commands") as sc:
            sc.launch()
            sc.wait("ready", timeout=60)
            wid = sc.window()
            sc.judge("not_maximized_at_start", not is_maximized(wid), wm_state(wid))
            sc.signal("start-checked")
            sc.expect("zoom_resolves_null", timeout=20)
            sc.expect("zoom_changes_size")
            maximized = wait_until(lambda: is_maximized(wid), 5)
            sc.judge("x_window_maximized", maximized, wm_state(wid))
            sc.signal("zoom-on-checked")
            sc.expect("zoom_again_resolves_null", timeout=20)
            sc.expect("zoom_restores_size")
            restored = wait_until(lambda: not is_maximized(wid), 5)
            sc.judge("x_window_restored", restored, wm_state(wid))
            sc.signal("zoom-off-checked")
            drag = sc.expect("drag_without_press", timeout=20)
            sys.stderr.write("[commands] velmor_window_drag without a press: %s\n" % json.dumps(drag.get("detail")))
            if have("xdotool"):
                run_tool(["xdotool", "key", "Escape"])  # ends a move, should one have begun
            sc.no_page_errors()

    def test_frames_cannot_reach_commands(self):
        """Embedded frames, same-origin, cross-origin and cross-site, cannot reach the commands:
        no page API of their own, no message handler to post to, no reach into the top's."""
        with Scenario(self, "frames") as sc:
            sc.launch()
            sc.expect("top_ipc", timeout=60)
            same = sc.expect("frame_same_origin", timeout=20)
            cross = sc.expect("frame_cross_origin", timeout=20)
            site = sc.expect("frame_cross_site", timeout=20)
            for record in (same, cross, site):
                sys.stderr.write("[frames] %s: %s\n" % (record["check"], json.dumps(record.get("detail"))))
            wid = sc.window()
            sc.judge("frames_did_not_zoom", not is_maximized(wid), wm_state(wid))
            no_zoom_dispatched(sc, "no_frame_reached_the_dispatcher")
            sc.no_page_errors()

    def test_other_origins_refused(self):
        """Another host, plain http and a port on the web app's host are all refused."""
        with Scenario(self, "origins") as sc:
            sc.launch()
            sc.expect("start", timeout=60)
            for step in ("other_host", "http_scheme", "with_port"):
                sc.expect("refused_" + step, timeout=30)
            sc.wait("done", timeout=10)
            sc.no_page_errors()

    def test_hostile_calls_and_links_refused(self):
        """Malformed page calls, calls cut off by a navigation and hostile deep links get a
        fixed refusal or are ignored; the process lives on and GLib reports no misuse."""
        with Scenario(self, "hostile") as sc:
            sc.launch()
            raw = sc.expect("raw_messages_refused", timeout=60)
            odd = sc.expect("odd_calls_answered", timeout=90)
            for record in (raw, odd):
                sys.stderr.write("[hostile] %s: %s\n" % (record["check"], json.dumps(record.get("detail"))[:3000]))
            sc.expect("works_after_navigation", timeout=30)
            sc.wait("ready_for_links", timeout=10)
            for address in HOSTILE_LINKS:
                sc.second_launch("second_launch_exits: %s" % address[:60], address)
            sc.signal("links-sent")
            sc.expect("works_after_links", timeout=30)
            sc.judge("process_lives", sc.app.poll() is None, sc.app.returncode)
            sc.window()
            misuse = [line for line in sc.stderr().splitlines(True) if "-CRITICAL **" in line or "-WARNING **" in line]
            sc.judge("no_glib_misuse", not misuse, misuse[:10])
            sc.no_page_errors()

    def test_leaving_page_never_calls_as_web_app(self):
        """Calls of a page on another site that is being left never count as the web app's,
        not even its unload handler's, sent as the web app's document takes over."""
        with Scenario(self, "swap") as sc:
            sc.launch()
            sc.expect("start", timeout=60)
            sc.expect("refused_on_screen", timeout=30)
            sc.wait("last_words_sent", timeout=30)
            sc.signal("last-words-seen")
            sc.expect("page_api_works_after_unload", timeout=60)
            wid = sc.window()
            sc.judge("late_calls_did_not_zoom", not is_maximized(wid), wm_state(wid))
            sc.no_page_errors()

    def test_cross_site_page_never_calls_as_web_app(self):
        """A page of another registrable domain, in a web process of its own, never calls as
        the web app while the web app's document takes over: not from a javascript:
        document made while the web app's answer is held back, not from its unload
        handlers or a timer running across the navigation, not on the way back through the
        history. Judged on the X window and on the program's record of what reached the
        dispatcher, not only on what the pages saw."""
        with Scenario(self, "crosssite") as sc:
            sc.launch()
            sc.expect("start", timeout=60)
            sc.wait("attacker_ready", timeout=30)
            wid = sc.window()
            maximized = []  # moments the window was seen maximised
            watch = maximize_watch(wid, maximized)

            # 1. The javascript: document, calling while the web app's answer is held back
            #    and on after the web app's document has committed.
            open(sc.hold_file, "w").close()
            sc.signal("holding")
            sc.judge("web_app_request_held", wait_until(sc.held, 30), tail(sc.access, 5))
            sc.wait("javascript_document_calls", timeout=30)
            os.remove(sc.hold_file)
            sc.wait("app_committed_after_javascript_document", timeout=60)

            def calls_after_commit():
                """The javascript: document's reports written after the web app's commit
                that show calls answered by then (the old process lives on a while)."""
                records = sc.records()
                names = [r.get("check") for r in records]
                start = names.index("app_committed_after_javascript_document")
                late = [r for r in records[start:] if r.get("check") == "javascript_document_calls"]
                if len(late) >= 2 and late[-1]["detail"]["sent"] > late[0]["detail"]["sent"]:
                    return late[-1]["detail"]
                return None
            # Its process is closed soon after the commit; what it had queued by then lands
            # within moments (on the code this guards against, the window flipped then).
            late = watch(calls_after_commit, 3)
            sys.stderr.write("[crosssite] javascript: document after the commit: %s\n" % json.dumps(late))
            sc.signal("javascript-document-checked")

            # 2. Unload handlers and a timer across the navigation.
            sc.wait("app_committed_after_unload", timeout=60)
            words = watch(lambda: sc.find("last_words_pagehide"), 15)
            sys.stderr.write("[crosssite] pagehide's calls sent: %s\n" % bool(words))
            watch(lambda: False, ZOOM_ANSWER_WAIT)
            sc.signal("unload-checked")

            # 3. Back through the history.
            sc.wait("app_committed_after_back", timeout=60)
            words = watch(lambda: sc.find("last_words_back"), 15)
            sys.stderr.write("[crosssite] calls on the way back sent: %s\n" % bool(words))
            watch(lambda: False, ZOOM_ANSWER_WAIT)
            sc.signal("back-checked")
            sc.expect("page_api_works_after_attacks", timeout=30)

            sc.judge("window_never_maximized", not maximized, maximized[:3])
            no_zoom_dispatched(sc, "no_zoom_reached_the_dispatcher",
                               lambda zooms: {"count": len(zooms), "first": zooms[:3]})
            drags = calls_of(sc, "velmor_window_drag")
            sc.judge("the_web_app_reached_the_dispatcher", any(from_web_app(c) for c in drags), drags)
            sc.no_page_errors()

    def test_caller_identity_across_redirects_and_opener_policy(self):
        """A page that is not the web app never calls as the web app while the web app's
        document takes over, its answer held back and the old page calling throughout:
        after a same-site redirect hop, across Cross-Origin-Opener-Policy from another
        site and from a host of the web app's own site, on a redirect chain through the
        web app that ends elsewhere; a sandboxed page of the web app's host (an opaque
        origin) gets nothing; the web app's own calls pass while a load it started is
        pending and after it was cancelled. Judged on the X window and on the program's
        record of what reached the dispatcher."""
        attacks = ("redirect_hop", "coop_from_attacker", "coop_from_other_host", "chain_ends_on_attacker")
        with Scenario(self, "identity") as sc:
            sc.launch()
            sc.expect("start", timeout=60)
            wid = sc.window()
            maximized = []  # moments the window was seen maximised
            watch = maximize_watch(wid, maximized)

            def holds():
                return len(sc.requests("HELD "))

            for label in attacks:
                sc.wait(label + "_ready", timeout=60)
                before = holds()
                open(sc.hold_file, "w").close()
                sc.signal("hold-" + label)
                sc.judge(label + "_web_app_held", watch(lambda: holds() > before, 30), tail(sc.access, 5))
                watch(lambda: False, OLD_PAGE_CALLING_WAIT)
                os.remove(sc.hold_file)
                watch(lambda: sc.find(label + "_committed"), 60)
                sc.expect(label + "_committed", timeout=5)
                watch(lambda: False, QUEUED_CALLS_WAIT)
                sc.signal(label + "-checked")
            calls = [r["detail"] for r in sc.find("attacker_calls")]
            sys.stderr.write("[identity] attacker calls: %s\n" % json.dumps(calls[-4:]))

            sc.expect("sandboxed_page_refused", timeout=60)
            watch(lambda: False, ZOOM_ANSWER_WAIT)
            sc.signal("sandboxed-checked")
            sc.expect("own_calls_pass", timeout=60)

            sc.judge("window_never_maximized", not maximized and not is_maximized(wid), maximized[:3] or wm_state(wid))
            no_zoom_dispatched(sc, "no_zoom_reached_the_dispatcher",
                               lambda zooms: {"count": len(zooms), "first": zooms[:3]})
            own = calls_of(sc, "velmor_login_item_get")
            sc.judge("the_web_app_reached_the_dispatcher", len(own) == 3 and all(from_web_app(c) for c in own), own)
            sc.no_page_errors()
