// Platform-neutral menus. The program builds and edits these objects; each backend
// renders an installed menu bar and follows later changes (check marks) through the
// binding it attaches. Main-thread only, like the menus of every desktop toolkit.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace velmor::platform {

// Standard items whose action and text belong to the platform.
enum class PredefinedAction {
  separator, about, services, hide, hide_others, quit, close_window,
  undo, redo, cut, copy, paste, select_all, fullscreen, minimize, zoom
};

class MenuEntry;

// Attached by a backend when a menu bar is installed, so it hears of later changes.
class MenuBinding {
 public:
  virtual ~MenuBinding() = default;
  virtual void checked_changed(const MenuEntry& item) = 0;
};

class MenuEntry {
 public:
  enum class Kind { predefined, plain, check, submenu };

  static std::shared_ptr<MenuEntry> predefined(PredefinedAction action);
  static std::shared_ptr<MenuEntry> separator() { return predefined(PredefinedAction::separator); }
  static std::shared_ptr<MenuEntry> plain(std::string id, std::string text, std::string accelerator = {},
                                          bool enabled = true);
  static std::shared_ptr<MenuEntry> check(std::string id, std::string text, bool checked, bool enabled = true);
  static std::shared_ptr<MenuEntry> submenu(std::string text, std::vector<std::shared_ptr<MenuEntry>> items = {});

  Kind kind() const { return kind_; }
  const std::string& id() const { return id_; }
  const std::string& text() const { return text_; }
  // "CmdOrCtrl+," style: modifiers joined by "+", then the key.
  const std::string& accelerator() const { return accelerator_; }
  bool enabled() const { return enabled_; }
  bool checked() const { return checked_; }
  std::optional<PredefinedAction> action() const { return action_; }
  const std::vector<std::shared_ptr<MenuEntry>>& items() const { return items_; }

  // Check items only.
  Status set_checked(bool checked);
  // Submenus only; `index` may equal the item count (append).
  Status insert(size_t index, std::shared_ptr<MenuEntry> item);
  Status append(std::shared_ptr<MenuEntry> item);

  // Backend-facing: attaches the renderer to this entry and everything below it.
  void bind(const std::shared_ptr<MenuBinding>& binding);

 private:
  explicit MenuEntry(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string id_, text_, accelerator_;
  bool enabled_ = true;
  bool checked_ = false;
  std::optional<PredefinedAction> action_;
  std::vector<std::shared_ptr<MenuEntry>> items_;
  std::weak_ptr<MenuBinding> binding_;
};

struct MenuBar {
  std::vector<std::shared_ptr<MenuEntry>> entries;

  // The standard desktop menu bar: the application menu (shown under `app_name`) with
  // About, Services, Hide, Hide Others and Quit; File, Edit, View, Window and Help.
  static MenuBar standard(const std::string& app_name);
};

}  // namespace velmor::platform
