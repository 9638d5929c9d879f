"""The application menu as the desktop sees it, and open at login (the XDG autostart
entry), from the menu and from the page."""

import os

from e2e_harness.menu import ExportedMenu, SEPARATOR
from e2e_harness.scenario import OPTS, ProgramScenarios, Scenario
from e2e_harness.screen import map_state, run_tool, visible_windows
from e2e_harness.waiting import wait_until


def autostart_entry(home):
    """The keys of the XDG autostart entry the program writes as its login item, or None."""
    path = os.path.join(home, ".config", "autostart", "ai.velmor.app.desktop")
    try:
        with open(path, "r", encoding="utf-8") as f:
            return dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
    except OSError:
        return None


class MenuAndLoginItem(ProgramScenarios):

    def test_app_menu_as_the_desktop_sees_it(self):
        """The application menu as the desktop sees it: the program's three items in their
        places; Ctrl+comma opens the settings; "Check for Updates..." brings the hidden
        window back and calls the page; "Open at Login" switches the autostart entry."""
        with Scenario(self, "menu") as sc:
            sc.launch()
            sc.wait("ready", timeout=60)
            wid = sc.window()
            menu = ExportedMenu(wid)
            sc.judge("menu_exported", not menu.error, menu.error)
            items = menu.app_menu()
            sc.judge("app_menu_order", [label for label, _, _ in items] == [
                "About Velmor", "Settings", "Check for Updates...", SEPARATOR[0], "Quit Velmor", "Open at Login"],
                items)
            actions = {label: (action, target) for label, action, target in items}
            toggle = actions["Open at Login"][0]
            sc.judge("open_at_login_checked_after_first_start", menu.state(toggle) == [True], menu.state(toggle))

            run_tool(["xdotool", "windowactivate", "--sync", str(wid)])
            run_tool(["xdotool", "key", "--clearmodifiers", "ctrl+comma"])
            sc.expect("settings_hash", timeout=15)

            sc.hide_window(wid)
            menu.activate(*actions["Check for Updates..."])
            sc.expect("check_updates_called", timeout=15)
            sc.judge("check_updates_shows_the_window", wait_until(lambda: visible_windows(sc.app.pid), 10),
                     map_state(wid))

            menu.activate(toggle)
            callback = sc.expect("login_item_callback", timeout=15)
            sc.judge("toggle_tells_the_page_off", callback.get("detail") == [False], callback.get("detail"))
            sc.judge("toggle_removes_the_autostart_entry", autostart_entry(sc.home) is None,
                     autostart_entry(sc.home))
            sc.judge("toggle_unchecks", menu.state(toggle) == [False], menu.state(toggle))
            sc.no_page_errors()

    def test_login_item_from_the_page(self):
        """Open at login from the page: on after the first start, and the autostart entry,
        which starts this very program, disappears and appears with velmor_login_item_set."""
        with Scenario(self, "loginitem") as sc:
            sc.launch()
            sc.expect("on_after_first_start", timeout=60)
            marker = os.path.join(sc.home, ".local", "share", "ai.velmor.app", "autostart-defaulted")
            with open(marker, "r", encoding="utf-8") as f:
                sc.judge("default_marker", f.read() == "1", marker)
            program = os.path.realpath(OPTS.velmor)

            def starts_this_program():
                entry = autostart_entry(sc.home)
                return entry and entry.get("Exec") == program and os.path.isabs(entry["Exec"]), entry
            sc.judge("entry_after_first_start", *starts_this_program())
            sc.signal("default-checked")
            sc.expect("set_off", timeout=20)
            sc.judge("entry_gone", autostart_entry(sc.home) is None, autostart_entry(sc.home))
            sc.signal("off-checked")
            sc.expect("set_on", timeout=20)
            sc.judge("entry_back", *starts_this_program())
            sc.signal("on-checked")
            sc.expect("set_on_again", timeout=20)
            sc.expect("string_refused", timeout=20)
            sc.judge("entry_kept", *starts_this_program())
            sc.wait("done", timeout=10)
            sc.no_page_errors()
