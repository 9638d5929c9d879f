// Open at login: the application's login item as the system records it. The system's
// record is the only source of truth; the program keeps no setting of its own, only a
// marker that the one-time default has been applied.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/app_views.h"
#include "platform/folders.h"
#include "platform/menu.h"
#include "platform/os_services.h"

namespace velmor::menu {

// In the data folder: the one-time default has been applied.
inline constexpr std::string_view login_default_marker = "autostart-defaulted";

// True exactly when the system reports the login item as enabled; "requires approval"
// and every other status count as off.
bool login_item_enabled(platform::LoginItemService& service);

// Registers (true) or unregisters (false) the login item; whether the system reported
// success. The system's error text is dropped: no caller shows or logs it.
bool set_login_item(platform::LoginItemService& service, bool on);

// The menu's "Open at Login" check item, so that the page's command can set its mark;
// null until the menu is installed.
struct OpenAtLoginItem {
  std::shared_ptr<platform::MenuEntry> item;
};

// What the menu and the login item's commands use: the desktop's menu, the system's
// record of the login item, the check item and the main window. Main thread only.
struct MenuContext {
  platform::DesktopMenu& desktop;
  platform::LoginItemService& login_items;
  OpenAtLoginItem& open_at_login;
  platform::Windows& windows;
};

// Set-up, before the menu is built: removes the legacy login-agent file (where the
// desktop has one and the folders are known), then switches the login item on once per
// user: without the marker in the data folder it registers, and only a successful
// registration writes the marker, so a failed one is tried again at the next start.
// Fails only when the data folder cannot be determined.
Status apply_login_item_default(platform::LoginItemService& service, const std::optional<platform::Folders>& folders);

// The command velmor_login_item_set: asks for `on` unless that is already the state,
// puts the menu's check mark on the outcome and returns it (the requested state when
// the system accepted the request).
bool set_login_item_for_page(const MenuContext& menu, bool on);

// The menu's "Open at Login": flips the state, shows the outcome (as the system reports
// it, should the change fail) in the check mark and tells the page through its login
// item callback (platform::page_api::login_item_changed_script), without bringing the
// window forward.
void toggle_login_item(const MenuContext& menu);

// The main window gained focus: the check mark follows the system's state, which the
// user may have changed in the system's settings meanwhile.
void refresh_login_item_check(const MenuContext& menu);

}  // namespace velmor::menu
