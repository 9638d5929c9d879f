#include "menu/login_item.h"

#include <filesystem>
#include <system_error>

#include "base/marker_file.h"
#include "menu/main_window_script.h"

namespace velmor::menu {
namespace {

platform::LoginItemService& login_items(platform::Application& app) { return app.services().login_items; }

// Best effort: the mark is cosmetic, and before the menu exists there is none to set.
void set_check_mark(platform::Application& app, bool on) {
  if (auto item = app.state<OpenAtLoginItem>(); item && item->item) (void)item->item->set_checked(on);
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

bool set_login_item_for_page(platform::Application& app, bool on) {
  platform::LoginItemService& service = login_items(app);
  bool result = login_item_enabled(service);
  if (result != on && set_login_item(service, on)) result = on;
  set_check_mark(app, result);
  return result;
}

void toggle_login_item(platform::Application& app) {
  platform::LoginItemService& service = login_items(app);
  bool target = !login_item_enabled(service);
  if (!set_login_item(service, target)) target = login_item_enabled(service);
  set_check_mark(app, target);
  eval_in_main_window(app, login_item_callback_script(target));
}

void refresh_login_item_check(platform::Application& app) {
  // Not read when there is no mark to set yet.
  if (!app.state<OpenAtLoginItem>()) return;
  set_check_mark(app, login_item_enabled(login_items(app)));
}

std::string login_item_callback_script(bool on) {
  return std::string("window.__velmorLoginItem && window.__velmorLoginItem(") + (on ? "true" : "false") + ");";
}

}  // namespace velmor::menu
