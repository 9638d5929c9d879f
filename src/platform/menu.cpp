/*
 * Builds trees of shared menu entries and edits them, before or after a backend has attached its
 * binding. The factories set the fields their kind uses and leave the rest at their defaults. bind
 * spreads the binding down a tree, insert passes it on to what is added later, and set_checked
 * reports through it. Entries hold it weakly, so once the backend drops it, edits change the
 * entries alone.
 */
#include "platform/menu.h"

#include "platform/thread_check.h"

namespace velmor::platform {

std::shared_ptr<MenuEntry> MenuEntry::predefined(PredefinedAction action) {
  // The constructor is private, which std::make_shared could not call, hence new.
  auto e = std::shared_ptr<MenuEntry>(new MenuEntry(Kind::predefined));
  e->action_ = action;
  return e;
}

std::shared_ptr<MenuEntry> MenuEntry::plain(std::string id, std::string text, std::string accelerator, bool enabled) {
  auto e = std::shared_ptr<MenuEntry>(new MenuEntry(Kind::plain));
  e->id_ = std::move(id);
  e->text_ = std::move(text);
  e->accelerator_ = std::move(accelerator);
  e->enabled_ = enabled;
  return e;
}

std::shared_ptr<MenuEntry> MenuEntry::check(std::string id, std::string text, bool checked, bool enabled) {
  auto e = std::shared_ptr<MenuEntry>(new MenuEntry(Kind::check));
  e->id_ = std::move(id);
  e->text_ = std::move(text);
  e->checked_ = checked;
  e->enabled_ = enabled;
  return e;
}

std::shared_ptr<MenuEntry> MenuEntry::submenu(std::string text, std::vector<std::shared_ptr<MenuEntry>> items) {
  auto e = std::shared_ptr<MenuEntry>(new MenuEntry(Kind::submenu));
  e->text_ = std::move(text);
  e->items_ = std::move(items);
  return e;
}

Status MenuEntry::set_checked(bool checked) {
  check_main_thread("MenuEntry::set_checked");
  if (kind_ != Kind::check) return fail("menu item " + id_ + " is not a check item");
  checked_ = checked;
  // The new state is stored first, because the binding is handed only the entry and has to read it
  // from there.
  if (auto binding = binding_.lock()) binding->checked_changed(*this);
  return {};
}

Status MenuEntry::insert(size_t index, std::shared_ptr<MenuEntry> item) {
  check_main_thread("MenuEntry::insert");
  if (kind_ != Kind::submenu) return fail("menu entry is not a submenu");
  if (!item) return fail("no menu item to insert");
  // With three items, index 3 appends and 4 is refused.
  if (index > items_.size()) return fail("menu index out of range");
  // This has to come before the move below, which leaves item null.
  if (auto binding = binding_.lock()) item->bind(binding);
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
  return {};
}

Status MenuEntry::append(std::shared_ptr<MenuEntry> item) { return insert(items_.size(), std::move(item)); }

void MenuEntry::bind(const std::shared_ptr<MenuBinding>& binding) {
  binding_ = binding;
  for (auto& item : items_) item->bind(binding);
}

MenuBar MenuBar::standard(const std::string& app_name) {
  using A = PredefinedAction;
  auto p = [](A a) { return MenuEntry::predefined(a); };
  MenuBar bar;
  bar.entries.push_back(MenuEntry::submenu(
      app_name, {p(A::about), p(A::separator), p(A::services), p(A::separator), p(A::hide), p(A::hide_others),
                 p(A::separator), p(A::quit)}));
  bar.entries.push_back(MenuEntry::submenu("File", {p(A::close_window)}));
  bar.entries.push_back(MenuEntry::submenu(
      "Edit", {p(A::undo), p(A::redo), p(A::separator), p(A::cut), p(A::copy), p(A::paste), p(A::select_all)}));
  bar.entries.push_back(MenuEntry::submenu("View", {p(A::fullscreen)}));
  // Each call of p makes a new entry, so this close_window is a separate object from the one under
  // File.
  bar.entries.push_back(
      MenuEntry::submenu("Window", {p(A::minimize), p(A::zoom), p(A::separator), p(A::close_window)}));
  bar.entries.push_back(MenuEntry::submenu("Help"));
  return bar;
}

}  // namespace velmor::platform
