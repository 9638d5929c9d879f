#include "menu/login_item.h"

#include <filesystem>
#include <system_error>

#include "base/marker_file.h"
#include "platform/page_api.h"
#include "shell/main_window_script.h"

namespace velmor::menu {
namespace {

// Best effort: the mark is cosmetic, and before the menu exists there is none to set.
void set_check_mark(const MenuContext& menu, bool on) {
  if (menu.open_at_login.item) (void)menu.open_at_login.item->set_checked(on);
}

}  // namespace

bool login_item_enabled(platform::LoginItemService& service) {
  return service.status() == platform::LoginItemService::Status::enabled;
}

bool set_login_item(platform::LoginItemService& service, bool on) {
  return static_cast<bool>(on ? service.register_item() : service.unregister_item());
}

Status apply_login_item_default(platform::LoginItemService& service, const std::optional<platform::Folders>& folders) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  if (folders && folders->legacy_login_agent_file) fs::remove(*folders->legacy_login_agent_file, ignored);

  if (!folders) return fail("the application data folder cannot be determined: HOME is not set");
  fs::create_directories(folders->data_folder, ignored);
  const fs::path marker = folders->data_folder / login_default_marker;
  if (marker_exists(marker)) return {};
  // Once the default has been applied the user decides: the marker stays for good.
  if (set_login_item(service, true)) write_marker(marker);
  return {};
}

bool set_login_item_for_page(const MenuContext& menu, bool on) {
  platform::LoginItemService& service = menu.login_items;
  bool result = login_item_enabled(service);
  if (result != on && set_login_item(service, on)) result = on;
  set_check_mark(menu, result);
  return result;
}

void toggle_login_item(const MenuContext& menu) {
  platform::LoginItemService& service = menu.login_items;
  bool target = !login_item_enabled(service);
  if (!set_login_item(service, target)) target = login_item_enabled(service);
  set_check_mark(menu, target);
  shell::eval_in_main_window(menu.windows, platform::page_api::login_item_changed_script(target));
}

void refresh_login_item_check(const MenuContext& menu) {
  // Not read when there is no mark to set yet.
  if (!menu.open_at_login.item) return;
  set_check_mark(menu, login_item_enabled(menu.login_items));
}

}  // namespace velmor::menu
