// The application menu: the platform-neutral MenuBar rendered as a GMenuModel menu bar
// with "app." actions, kept in step with later check-mark changes.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.h"
#include "platform/gtk/gtk.util.h"

namespace velmor::gtk {

// Whether the GTK menu has the standard item `action`.
bool offers_predefined(platform::PredefinedAction action);

// "CmdOrCtrl+Shift+," -> "<Control><Shift>comma"; nullopt when GTK cannot parse it.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

// What the About box shows.
struct AboutDetails {
  std::string name;
  std::string version;
  std::string licence;           // shown as it is, wrapped; empty: none
  GdkTexture* logo = nullptr;    // borrowed: lives as long as the backend; null: none
};

// The actions every installed menu bar refers to: program items ("app.menu-item" with
// the item's id as target) and the platform's own items. Lives as long as the backend.
class MenuActions {
 public:
  MenuActions(GtkApplication* app, platform::BackendHost& host, AboutDetails about, std::function<void()> quit);
  ~MenuActions();
  MenuActions(const MenuActions&) = delete;
  MenuActions& operator=(const MenuActions&) = delete;

  GtkApplication* app() const { return app_; }
  platform::BackendHost& host() const { return host_; }
  const std::string& app_name() const { return about_.name; }

 private:
  static void on_item(GSimpleAction* action, GVariant* parameter, gpointer self);
  static void on_predefined(GSimpleAction* action, GVariant* parameter, gpointer self);
  void show_about(GtkWindow* parent) const;

  GtkApplication* app_;
  platform::BackendHost& host_;
  AboutDetails about_;
  std::function<void()> quit_;
  std::vector<std::string> names_;
};

// One installed menu bar. The entries bind to it; it mirrors check marks into the
// check items' action state.
class InstalledMenu final : public platform::MenuBinding {
 public:
  static expected<std::shared_ptr<InstalledMenu>, Error> install(MenuActions& actions, const platform::MenuBar& bar);
  ~InstalledMenu() override;

  void checked_changed(const platform::MenuEntry& item) override;

 private:
  explicit InstalledMenu(MenuActions& actions) : actions_(actions) {}
  void render(GMenu* into, const std::vector<std::shared_ptr<platform::MenuEntry>>& items);
  void append_item(GMenu* section, const platform::MenuEntry& entry);
  void append_plain(GMenu* section, const platform::MenuEntry& entry);
  void append_check(GMenu* section, const platform::MenuEntry& entry);
  static void on_check(GSimpleAction* action, GVariant* parameter, gpointer self);

  MenuActions& actions_;
  platform::MenuBar bar_;  // keeps the entries the checks refer to alive
  std::map<const platform::MenuEntry*, GSimpleAction*> checks_;
  std::vector<std::string> check_names_;
  std::vector<std::string> accel_actions_;
  unsigned next_check_ = 0;
};

}  // namespace velmor::gtk
