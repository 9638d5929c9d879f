"""The window and the start page: the hand-over to the web app, the loading screen, the
window on a Linux desktop (its size, buttons, icon, menu, light and dark), and closing,
which only hides it."""

import os
import shutil
import sys

from e2e_harness import PAGES
from e2e_harness.menu import ExportedMenu
from e2e_harness.scenario import OPTS, ProgramScenarios, Scenario
from e2e_harness.screen import (CLOSE_BUTTON_CENTRE, TILE, close_button_background, icon_sizes, luminance,
                                map_state, run_tool, screen_pixels, screen_width, screenshot, set_window_state,
                                still_screen, tile_pixels, visible_windows, wait_for_controls, window_origin,
                                windows_named, wm_state)
from e2e_harness.services import SettingsPortal, python_with_gi
from e2e_harness.waiting import wait_until
from harness import tail

# Below the start page's icon tile, the spinner and the words, which show once the web
# app is slow to come: pixels that are not black in the band under the tile.
BELOW_TILE = (10, 120, 150)  # from, to (rows under the tile), half the band's width
SPINNER_AND_WORDS_PIXELS = 100


def spinner_and_words(rgb, width):
    """Whether a capture of the loading screen shows something under the icon tile."""
    if not rgb or not width:
        return False
    rows = [y for y in range(len(rgb) // (3 * width)) if rgb[3 * width * y:3 * width * (y + 1)].count(TILE) > 20]
    if not rows:
        return False
    line = rgb[3 * width * rows[0]:3 * width * (rows[0] + 1)]
    xs = [x for x in range(width) if line[3 * x:3 * x + 3] == TILE]
    centre = (xs[0] + xs[-1]) // 2
    start, end, half = BELOW_TILE
    lit = 0
    for y in range(rows[-1] + start, min(rows[-1] + end, len(rgb) // (3 * width))):
        band = rgb[3 * (width * y + centre - half):3 * (width * y + centre + half)]
        lit += sum(1 for i in range(0, len(band), 3) if band[i:i + 3] != bytes(3))
    return lit > SPINNER_AND_WORDS_PIXELS


def demo_with_probe(folder):
    """tools/demo copied into `folder`, plus a script that reports once the page has
    loaded and painted (and, through e2e.js, any error of the page)."""
    shutil.copytree(OPTS.demo, folder)
    shutil.copy(os.path.join(PAGES, "common", "e2e.js"), folder)
    probe = ('<script src="/e2e.js"></script><script>addEventListener("load", () => requestAnimationFrame(() => '
             'requestAnimationFrame(() => E2E.report("painted", true, location.href))));</script>')
    index = os.path.join(folder, "index.html")
    with open(index, "r", encoding="utf-8") as f:
        html = f.read()
    with open(index, "w", encoding="utf-8") as f:
        f.write(html.replace("</body>", probe + "\n</body>", 1))


def legible(buttons):
    return buttons["ratio"] >= 3


def page_size(sc):
    return sc.find("size")[-1]["detail"]


class WindowAndStartPage(ProgramScenarios):

    def test_start_page_hands_over_without_history(self):
        """The start page hands over to the web app, leaving no history behind."""
        with Scenario(self, "handover") as sc:
            sc.launch()
            sc.expect("search", timeout=60)
            sc.expect("origin")
            sc.expect("history_length")
            sc.expect("referrer")
            sc.expect("back_stays", timeout=15)
            sc.no_page_errors()

    def test_loading_screen_then_demo_screenshots(self):
        """The start page's loading screen while the web app's answer is held back, then the
        demo web app, captured to <build>/e2e-loading.png and <build>/e2e-shot.png."""
        with Scenario(self, "demo", root=demo_with_probe) as sc:
            open(sc.hold_file, "w").close()
            sc.launch()
            held = wait_until(sc.held, 60)
            sc.judge("web_app_request_held", held, tail(sc.access, 5))
            sc.window()
            # The icon tile is the one light area of the loading screen; once it is there,
            # the spinner and the words come after a second.
            tile = wait_until(lambda: tile_pixels(screen_pixels()) > 2000, 20)
            width = screen_width()
            wait_until(lambda: spinner_and_words(screen_pixels(), width), 10)
            out = os.path.join(OPTS.out, "e2e-loading.png")
            ok, err = screenshot(out)
            sc.judge("loading_screen_shows_the_tile", tile and ok, err or tile_pixels(screen_pixels()))
            sys.stderr.write("[demo] loading screen: %s\n" % out)

            os.remove(sc.hold_file)
            sc.expect("painted", timeout=60)
            # Then wait for the picture on the screen to settle.
            still_screen(15, interval=0.5)
            out = os.path.join(OPTS.out, "e2e-shot.png")
            ok, err = screenshot(out)
            sc.judge("screenshot", ok and os.path.getsize(out) > 10000, err or out)
            sys.stderr.write("[demo] screenshot: %s\n" % out)
            sc.no_page_errors()

    def test_close_hides_and_second_launch_shows(self):
        """Closing the window hides it; the page lives on; a second launch shows it again."""
        self.need_tools("wmctrl")
        with Scenario(self, "close") as sc:
            sc.launch()
            sc.wait("ready", timeout=60)
            sc.wait("tick", timeout=10)
            wid = sc.window()
            sc.hide_window(wid)
            quit_ = wait_until(lambda: sc.app.poll() is not None, 1.0)  # a process about to quit does so now
            sc.judge("process_lives", not quit_, sc.app.returncode)

            def last_tick():
                ticks = [r.get("detail", {}).get("n", 0) for r in sc.find("tick")]
                return max(ticks) if ticks else 0
            at_hide = last_tick()
            later = wait_until(lambda: last_tick() >= at_hide + 2, 20)
            sc.judge("page_runs_while_hidden", later, {"at_hide": at_hide, "now": last_tick()})

            sc.second_launch("second_launch_exits")
            sc.window_comes_back("window_shown_again", wid)
            before = last_tick()
            resumed = wait_until(lambda: last_tick() > before, 10)
            sc.judge("state_survives", resumed and len(sc.find("ready")) == 1,
                     {"page_loads": len(sc.find("ready")), "ticks": last_tick()})
            sc.no_page_errors()

    def test_desktop_window_light(self):
        """The window as a Linux desktop shows it, with no colour scheme said (light): the
        page's exact size at start and maximised, legible buttons on a white and a black
        page, the product icon, the menu's items, the keyboard back on the page after the
        menu, and closing into the window list, from where the window comes back."""
        self.need_tools("wmctrl")
        with Scenario(self, "desktop") as sc:
            sc.launch()
            size = sc.wait("size", timeout=60)
            sc.judge("page_size_at_start", size["detail"]["inner"] == [1280, 832], size["detail"])
            scheme = sc.wait("scheme")
            sc.judge("page_light_by_default", scheme["detail"] == {"dark": False, "light": True}, scheme["detail"])
            sc.wait("painted_white")
            wid = sc.window()
            run_tool(["xdotool", "mousemove", "5", "5"])  # no hover over the buttons
            on_white = wait_for_controls(wid, legible)
            sc.judge("buttons_legible_on_white", on_white and legible(on_white), on_white)
            screenshot(os.path.join(OPTS.out, "e2e-desktop-white.png"))
            sc.signal("black")
            sc.wait("painted_black")
            # The buttons' backing lets a little of the page through: it shows the black frame.
            on_black = wait_for_controls(wid, lambda c: legible(c) and c["under"] != (on_white or {}).get("under"))
            sc.judge("buttons_legible_on_black", on_black and legible(on_black), on_black)
            screenshot(os.path.join(OPTS.out, "e2e-desktop-black.png"))

            # A pointer over a button, then pressed on it, shows on the button; moved off
            # before the release, it clicks nothing.
            origin = window_origin(wid)
            at_rest = close_button_background(wid)
            run_tool(["xdotool", "mousemove", str(origin[0] + CLOSE_BUTTON_CENTRE[0]),
                      str(origin[1] + CLOSE_BUTTON_CENTRE[1])])
            hovered = wait_until(lambda: (close_button_background(wid) or at_rest) != at_rest and
                                 close_button_background(wid), 5)
            run_tool(["xdotool", "mousedown", "1"])
            pressed = wait_until(lambda: close_button_background(wid) not in (at_rest, hovered) and
                                 close_button_background(wid), 5)
            run_tool(["xdotool", "mousemove", "5", "5"])
            run_tool(["xdotool", "mouseup", "1"])
            sc.judge("buttons_show_hover_and_press", hovered and pressed and
                     luminance(pressed) < luminance(hovered) < luminance(at_rest),
                     {"rest": at_rest, "hover": hovered, "pressed": pressed})
            sc.judge("press_moved_off_clicks_nothing", visible_windows(sc.app.pid), map_state(wid))

            sizes = icon_sizes(wid)
            sc.judge("window_icon_sizes", {16, 32, 48, 64, 128}.issubset(sizes), sizes)

            bar = ExportedMenu(wid).labels()
            sc.judge("menu_on_linux", bar == [
                ("Velmor", ["About Velmor", "Settings", "Check for Updates...", "-", "Quit Velmor", "Open at Login"]),
                ("File", ["Close Window"]),
                ("Edit", ["Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"]),
                ("View", ["Toggle Full Screen"]),
                ("Window", ["Minimize", "Zoom", "-", "Close Window"])], bar)

            # F10 opens the menu; Escape closes it, and typing reaches the page again.
            run_tool(["xdotool", "windowactivate", "--sync", str(wid)])
            windows = len(visible_windows(sc.app.pid))
            run_tool(["xdotool", "key", "F10"])
            menu_open = wait_until(lambda: len(visible_windows(sc.app.pid)) > windows, 5)  # the menu's own surface
            still_screen(5)
            screenshot(os.path.join(OPTS.out, "e2e-desktop-menu.png"))
            run_tool(["xdotool", "key", "Escape"])
            wait_until(lambda: len(visible_windows(sc.app.pid)) == windows, 5)

            def typed_h():
                return [r for r in sc.find("key") if r["detail"]["key"] == "h"]

            def type_h():
                # The page has the keyboard back a moment after the menu has gone: until
                # then a key goes nowhere, so it is typed again.
                run_tool(["xdotool", "key", "h"])
                return wait_until(typed_h, 0.5)
            key = wait_until(type_h, 10, interval=0)
            sc.judge("keyboard_back_on_the_page_after_the_menu", key,
                     {"menu_seen": bool(menu_open), "keys": [r["detail"] for r in sc.find("key")]})

            code, _, err = set_window_state(wid, "add,maximized_vert,maximized_horz")
            filled = wait_until(lambda: [r["detail"] for r in sc.find("size")
                                         if r["detail"]["inner"] == r["detail"]["screen"]], 15)
            sc.judge("maximised_page_fills_the_screen", code == 0 and filled, err or page_size(sc))
            wait_until(lambda: [r for r in sc.find("size_painted")
                                if r["detail"]["inner"] == r["detail"]["screen"]], 5)
            screenshot(os.path.join(OPTS.out, "e2e-desktop-maximised.png"))
            set_window_state(wid, "remove,maximized_vert,maximized_horz")
            wait_until(lambda: page_size(sc)["inner"] == [1280, 832], 15)

            # Full screen: the page has the whole screen, and no buttons float over it.
            set_window_state(wid, "add,fullscreen")
            full = wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in wm_state(wid) and
                              page_size(sc)["inner"] == page_size(sc)["screen"], 15)
            bare = wait_for_controls(wid, lambda c: c["ratio"] < 1.2)
            sc.judge("full_screen_without_buttons", full and bare and bare["ratio"] < 1.2,
                     {"state": wm_state(wid), "size": page_size(sc), "buttons": bare})
            set_window_state(wid, "remove,fullscreen")
            wait_until(lambda: page_size(sc)["inner"] == [1280, 832], 15)

            # About: the product's icon, version and the font's licence, in a window of its own.
            ExportedMenu(wid).activate("app.about")
            about = wait_until(lambda: windows_named("About Velmor"), 10)
            sc.judge("about_opens", about, about)
            still_screen(5)
            screenshot(os.path.join(OPTS.out, "e2e-desktop-about.png"))
            if about:
                run_tool(["wmctrl", "-i", "-c", "0x%x" % int(about.split()[0])])
                closed = wait_until(lambda: not windows_named("About Velmor"), 10)
                sc.judge("about_closes", closed, about)

            sc.hide_window(wid, check="close_hides")
            _, listed, _ = run_tool(["wmctrl", "-l"])
            sc.judge("closed_window_stays_in_the_window_list", "0x%08x" % wid in listed, listed)
            sc.judge("closed_window_is_minimised", "_NET_WM_STATE_HIDDEN" in wm_state(wid), wm_state(wid))
            run_tool(["wmctrl", "-i", "-a", "0x%x" % wid])  # a click on it in the window list
            sc.window_comes_back("window_list_brings_it_back", wid)

            # A second start hands over and ends; what it reports is its own business only.
            sc.second_launch("second_launch_hands_over")
            second = sc.stderr(2)
            sc.judge("second_launch_says_nothing_of_alerts", "native alerts unavailable" not in second, second[-2000:])
            sc.no_page_errors()

    def test_desktop_window_dark(self):
        """A desktop set to dark, through the settings portal or GTK's own settings file:
        the page sees prefers-color-scheme dark, and the window's buttons take their dark
        backing."""
        python = python_with_gi()

        def portal(sc):
            if not python:
                self.skipTest("no Python with GLib's introspection bindings (python3-gi)")
            return SettingsPortal(sc, python, 1)

        def settings_file(sc):
            folder = os.path.join(sc.home, ".config", "gtk-4.0")
            os.makedirs(folder)
            with open(os.path.join(folder, "settings.ini"), "w", encoding="utf-8") as f:
                f.write("[Settings]\ngtk-application-prefer-dark-theme=1\n")

        def dark_buttons(c):
            return legible(c) and luminance(c["under"]) < 0.2

        def light_buttons(c):
            return legible(c) and luminance(c["under"]) > 0.6

        for desktop, set_dark in (("portal", portal), ("settings-file", settings_file)):
            with self.subTest(desktop=desktop), Scenario(self, "desktop") as sc:
                switcher = set_dark(sc)
                sc.launch()
                scheme = sc.wait("scheme", timeout=60)
                changed = sc.find("scheme_changed")
                dark = scheme["detail"]["dark"] or (changed and changed[-1]["detail"]["dark"])
                sc.judge("page_dark_on_a_dark_desktop", dark, [scheme["detail"]] + [r["detail"] for r in changed])
                sc.wait("painted_white")
                wid = sc.window()
                run_tool(["xdotool", "mousemove", "5", "5"])
                buttons = wait_for_controls(wid, dark_buttons)
                sc.judge("buttons_dark_and_legible", buttons and dark_buttons(buttons), buttons)
                screenshot(os.path.join(OPTS.out, "e2e-desktop-dark-%s.png" % desktop))
                if switcher:
                    # Switched to light while running: the page and the buttons follow.
                    switcher.switch(2)
                    light = wait_until(lambda: [r for r in sc.find("scheme_changed") if not r["detail"]["dark"]], 15)
                    sc.judge("page_follows_a_switch_to_light", light, [r["detail"] for r in sc.find("scheme_changed")])
                    buttons = wait_for_controls(wid, light_buttons)
                    sc.judge("buttons_follow_a_switch_to_light", buttons and light_buttons(buttons), buttons)
                sc.no_page_errors()
