// The application menu: the window shell's standard menu bar with the program's three
// items in its application menu, and the handler that routes their clicks by id.
#pragma once

#include <string_view>

#include "base/error.h"
#include "menu/login_item.h"
#include "platform/menu.h"

namespace velmor::menu {

// The program's items, by id (compared exactly).
inline constexpr std::string_view open_settings_id = "open-settings";
inline constexpr std::string_view check_updates_id = "check-updates";
inline constexpr std::string_view open_at_login_id = "open-at-login";

// Set-up, main thread (aborts elsewhere), once. Adds "Settings" (CmdOrCtrl+,) and "Check for Updates..."
// after the first item of `bar`'s first submenu and "Open at Login", checked when the
// login item is enabled, at its end; installs the bar as the application's menu and
// keeps the check item in the context's OpenAtLoginItem. `bar` is the window shell's standard bar;
// of its standard items only those the desktop offers show, and no empty submenu.
// Any failure ends the set-up with its error.
Status install_app_menu(const MenuContext& menu, platform::MenuBar bar);

// The menu-event hook, main thread (aborts elsewhere): acts on the program's items,
// ignores every other id.
void handle_menu_event(const MenuContext& menu, std::string_view id);

}  // namespace velmor::menu
