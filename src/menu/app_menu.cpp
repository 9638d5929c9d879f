/*
 * Builds the application's menu from the window shell's standard bar and acts on clicks on the
 * three entries it adds. Installation puts them into the first submenu, filters the whole tree
 * down to what the desktop offers, hands the result over and only then stores the check item in
 * the shared context. Clicks come back as ids: two run a script in the main window, the third
 * toggles the login item and so the stored item's mark.
 */
#include "menu/app_menu.h"

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/main_thread.h"
#include "menu/login_item.h"
#include "platform/page_api.h"
#include "shell/main_window_script.h"

namespace velmor::menu {

namespace {

using platform::MenuEntry;
using Entries = std::vector<std::shared_ptr<MenuEntry>>;

bool is_separator(const MenuEntry& e) {
  return e.kind() == MenuEntry::Kind::predefined && e.action() == platform::PredefinedAction::separator;
}

// `items` with only what the desktop has: standard items it lacks go, then submenus
// with nothing to show, then separators that no longer separate anything (at either
// end, or next to another).
Entries only_offered(const platform::DesktopMenu& desktop, const Entries& items) {
  Entries kept;
  for (const auto& item : items) {
    if (!item) continue;
    if (item->kind() == MenuEntry::Kind::predefined && !is_separator(*item) && !desktop.offers(*item->action())) continue;
    if (item->kind() == MenuEntry::Kind::submenu) {
      auto sub = MenuEntry::submenu(item->text(), only_offered(desktop, item->items()));
      if (sub->items().empty() && !desktop.fills_empty_submenus()) continue;
      kept.push_back(std::move(sub));
      continue;
    }
    // Comparing with the last kept entry, not the previous input, also catches separators left
    // adjacent by a dropped item: separator, Copy, separator, an unoffered item, separator keeps
    // Copy and one separator, which the check after the loop removes.
    if (is_separator(*item) && (kept.empty() || is_separator(*kept.back()))) continue;
    kept.push_back(item);
  }
  if (!kept.empty() && is_separator(*kept.back())) kept.pop_back();
  return kept;
}

}  // namespace

Status install_app_menu(const MenuContext& menu, platform::MenuBar bar) {
  check_main_thread("menu::install_app_menu");
  const bool enabled = login_item_enabled(menu.login_items);
  auto open_at_login = MenuEntry::check(std::string(open_at_login_id), "Open at Login", enabled);
  auto settings = MenuEntry::plain(std::string(open_settings_id), "Settings", "CmdOrCtrl+,");
  auto check_updates = MenuEntry::plain(std::string(check_updates_id), "Check for Updates...");

  if (bar.entries.empty() || !bar.entries.front() || bar.entries.front()->kind() != MenuEntry::Kind::submenu) {
    return fail("the first menu entry is not the app submenu");
  }
  MenuEntry& app_submenu = *bar.entries.front();
  VELMOR_TRY_STATUS(app_submenu.insert(1, settings));
  VELMOR_TRY_STATUS(app_submenu.insert(2, check_updates));
  VELMOR_TRY_STATUS(app_submenu.append(open_at_login));
  // The program's items keep their places among the standard ones; then the desktop's
  // answer decides which standard ones show.
  bar.entries = only_offered(menu.desktop, bar.entries);
  VELMOR_TRY_STATUS(menu.desktop.set_menu(bar));
  // Stored only once the desktop took the menu, so a failure above leaves the context's item as it
  // was. The filter rebuilds submenus but keeps other items as the same shared objects, so this is
  // the entry the desktop was given.
  menu.open_at_login.item = std::move(open_at_login);
  return {};
}

void handle_menu_event(const MenuContext& menu, std::string_view id) {
  check_main_thread("menu::handle_menu_event");
  if (id == open_settings_id) {
    shell::focus_and_eval_in_main_window(menu.windows, platform::page_api::open_settings_script());
  } else if (id == check_updates_id) {
    shell::focus_and_eval_in_main_window(menu.windows, platform::page_api::check_updates_script());
  } else if (id == open_at_login_id) {
    toggle_login_item(menu);
  }
}

}  // namespace velmor::menu
