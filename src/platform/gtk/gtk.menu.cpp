/*
 * Turns the platform's menu description into a GMenu model whose items name "app." actions.
 * MenuActions registers the actions that menus share; InstalledMenu renders one menu bar, adds an
 * action per check item and the accelerators, and takes these away again when it is destroyed. A
 * click goes from GTK to the action's "activate" handler, and from there to the host with the
 * item's id, or to the active window, its web view or the quit callback. InstalledMenu uses
 * MenuActions up to its own destructor, so MenuActions must outlive it.
 */
#include "platform/gtk/gtk.menu.h"

#include <webkit/webkit.h>

#include <cctype>

#include "base/diagnostics.h"
#include "platform/gtk/gtk.window.h"
#include "platform/thread_check.h"

namespace velmor::gtk {
namespace {

using platform::PredefinedAction;

// Plain items share these two actions and differ only in the string target, which holds the item's
// id. GTK greys out an item whose action is disabled, so a disabled item names the second one,
// which is registered disabled and has no handler.
constexpr const char* item_action = "menu-item";
constexpr const char* item_off_action = "menu-item-off";

struct Predefined {
  PredefinedAction action;
  const char* name;   // the "app." action
  const char* label;  // "%s" is the application's name
  const char* accel;  // nullptr: none (editing keys stay with the page)
  bool enabled;
};

// What this desktop has. Services, Hide and Hide Others are macOS's and have no
// counterpart here; shortcuts are only those a page does not use for itself (Ctrl+H,
// Ctrl+M and the editing keys stay with the page).
constexpr Predefined predefined_items[] = {
    {PredefinedAction::about, "about", "About %s", nullptr, true},
    {PredefinedAction::quit, "quit", "Quit %s", "<Control>q", true},
    {PredefinedAction::close_window, "close-window", "Close Window", "<Control>w", true},
    {PredefinedAction::undo, "undo", "Undo", nullptr, true},
    {PredefinedAction::redo, "redo", "Redo", nullptr, true},
    {PredefinedAction::cut, "cut", "Cut", nullptr, true},
    {PredefinedAction::copy, "copy", "Copy", nullptr, true},
    {PredefinedAction::paste, "paste", "Paste", nullptr, true},
    {PredefinedAction::select_all, "select-all", "Select All", nullptr, true},
    {PredefinedAction::fullscreen, "fullscreen", "Toggle Full Screen", "F11", true},
    {PredefinedAction::minimize, "minimize", "Minimize", nullptr, true},
    {PredefinedAction::zoom, "zoom", "Zoom", nullptr, true},
};

// Null for an action without a row in the table. Separators have no row either, so render() and
// offers_predefined() test for them first.
const Predefined* find_predefined(PredefinedAction action) {
  for (const auto& p : predefined_items) {
    if (p.action == action) return &p;
  }
  return nullptr;
}

// Leads from an activated action's name back to its row. The first match wins, so names in the
// table must be unique.
const Predefined* find_predefined(std::string_view name) {
  for (const auto& p : predefined_items) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower() is undefined for negative values other than EOF, so a byte above 127 has to pass
  // through unsigned char first.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Translates the key part of an accelerator to the name GDK knows. A single character goes through
// its keyval, so "+" gives "plus" and "K" gives "k": an upper-case letter does not imply Shift.
// Longer names are looked up without regard to case, and an unknown one gives nothing.
std::optional<std::string> key_name(std::string_view key) {
  if (key.size() == 1) {
    const auto c = static_cast<unsigned char>(key[0]);
    const guint keyval = gdk_unicode_to_keyval(std::isalpha(c) ? static_cast<unsigned>(std::tolower(c)) : c);
    const char* name = gdk_keyval_name(keyval);
    if (!name) return std::nullopt;
    return std::string(name);
  }
  static const std::pair<const char*, const char*> named[] = {
      {"enter", "Return"},   {"return", "Return"},       {"esc", "Escape"},        {"escape", "Escape"},
      {"space", "space"},    {"tab", "Tab"},             {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"insert", "Insert"},  {"home", "Home"},           {"end", "End"},           {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"}, {"up", "Up"},           {"down", "Down"},         {"left", "Left"},
      {"right", "Right"},    {"plus", "plus"},           {"minus", "minus"},       {"comma", "comma"},
      {"period", "period"},
  };
  const std::string k = lower(key);
  for (const auto& [from, to] : named) {
    if (k == from) return std::string(to);
  }
  // Turns "f5" into "F5", looking at the first digit only. Something like "f1x" passes here and is
  // turned down when gtk_accelerator() has GTK parse the result.
  if (k.size() >= 2 && k[0] == 'f' && std::isdigit(static_cast<unsigned char>(k[1]))) return "F" + k.substr(1);
  return std::nullopt;
}

GtkWindow* active_window(GtkApplication* app) { return gtk_application_get_active_window(app); }

// Sends the command to the web view stored on the active window under web_view_key; without a
// window or a view it is dropped.
void editing_command(GtkApplication* app, const char* command) {
  GtkWindow* window = active_window(app);
  if (!window) return;
  auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(window), web_view_key));
  if (view) webkit_web_view_execute_editing_command(view, command);
}

// "About %s" with the name Velmor gives "About Velmor". The name is put in by replacement, not by
// formatting, so a percent sign in it stays plain text.
std::string label_for(const Predefined& p, const std::string& app_name) {
  std::string label = p.label;
  if (auto pos = label.find("%s"); pos != std::string::npos) label.replace(pos, 2, app_name);
  return label;
}

}  // namespace

// Separators count as offered although the table has no row for them, because render() turns them
// into section breaks itself.
bool offers_predefined(PredefinedAction action) {
  return action == PredefinedAction::separator || find_predefined(action) != nullptr;
}

// Rewrites "CmdOrCtrl+Shift+K" as "<Control><Shift>k". An unknown modifier or key voids the whole
// accelerator, so that no shortcut is set with a part of it missing.
std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
  if (accelerator.empty()) return std::nullopt;
  std::string result;
  std::string_view rest = accelerator;
  // The key is what follows the last "+", unless the key itself is "+" ("Ctrl++").
  size_t split = rest.rfind('+');
  // In "Ctrl++" the last "+" is at 5, the final place, so the search goes on from 4 and finds the
  // dividing "+" there: the key is "+" and the modifiers are "Ctrl".
  if (split != std::string_view::npos && split + 1 == rest.size() && split > 0) split = rest.rfind('+', split - 1);
  std::string_view key = split == std::string_view::npos ? rest : rest.substr(split + 1);
  std::string_view modifiers = split == std::string_view::npos ? std::string_view() : rest.substr(0, split);
  // Takes one modifier off the front per round: "Ctrl+Shift" gives "ctrl" and leaves "Shift"; the
  // round that finds no "+" empties the view and ends the loop.
  while (!modifiers.empty()) {
    const size_t plus = modifiers.find('+');
    const std::string m = lower(modifiers.substr(0, plus));
    modifiers = plus == std::string_view::npos ? std::string_view() : modifiers.substr(plus + 1);
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "cmd" || m == "command" || m == "ctrl" || m == "control") {
      result += "<Control>";
    } else if (m == "alt" || m == "option") {
      result += "<Alt>";
    } else if (m == "shift") {
      result += "<Shift>";
    } else if (m == "super" || m == "meta") {
      result += "<Super>";
    } else {
      return std::nullopt;
    }
  }
  auto name = key_name(key);
  if (!name) return std::nullopt;
  result += *name;
  // GTK parses the finished string as a last check, so callers only get what it accepts; a keyval
  // of 0 means that it recognised no key.
  guint keyval = 0;
  GdkModifierType mods{};
  if (!gtk_accelerator_parse(result.c_str(), &keyval, &mods) || keyval == 0) return std::nullopt;
  return result;
}

// --- MenuActions ----------------------------------------------------------------------

MenuActions::MenuActions(GtkApplication* app, platform::BackendHost& host, AboutDetails about,
                         std::function<void()> quit)
    : app_(app), host_(host), about_(std::move(about)), quit_(std::move(quit)) {
  // Takes over the caller's reference: the action map holds its own once the action is added. The
  // names kept here are what the destructor removes, so each action has to be registered through
  // this.
  auto add = [&](GSimpleAction* action, bool enabled) {
    g_simple_action_set_enabled(action, enabled);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    names_.emplace_back(g_action_get_name(G_ACTION(action)));
    g_object_unref(action);
  };
  GSimpleAction* item = g_simple_action_new(item_action, G_VARIANT_TYPE_STRING);
  connect(item, "activate", &MenuActions::on_item, this);
  add(item, true);
  add(g_simple_action_new(item_off_action, G_VARIANT_TYPE_STRING), false);
  for (const auto& p : predefined_items) {
    GSimpleAction* action = g_simple_action_new(p.name, nullptr);
    connect(action, "activate", &MenuActions::on_predefined, this);
    add(action, p.enabled);
    if (p.accel) {
      // Accelerators go by the full name with its "app." prefix, while the action map knows the
      // action without it: "quit" here becomes "app.quit".
      const std::string detailed = std::string("app.") + p.name;
      const char* accels[] = {p.accel, nullptr};
      gtk_application_set_accels_for_action(app_, detailed.c_str(), accels);
    }
  }
}

// Handlers are disconnected before the removal because GTK may still hold a reference to an
// action, whose handler would otherwise run with a destroyed `this`.
MenuActions::~MenuActions() {
  for (const auto& name : names_) {
    if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(app_), name.c_str())) {
      g_signal_handlers_disconnect_by_data(action, this);
    }
    g_action_map_remove_action(G_ACTION_MAP(app_), name.c_str());
  }
}

void MenuActions::on_item(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* self = static_cast<MenuActions*>(data);
  if (!parameter) return;
  // The parameter is the target that append_plain() set on the clicked item: its id.
  self->host_.menu_clicked(g_variant_get_string(parameter, nullptr));
}

// One handler serves all predefined actions: the action's name leads to the row, and the row to
// the case. `window` is null when the application has no active window, and the window cases then
// do nothing.
void MenuActions::on_predefined(GSimpleAction* action, GVariant*, gpointer data) {
  auto* self = static_cast<MenuActions*>(data);
  const Predefined* p = find_predefined(g_action_get_name(G_ACTION(action)));
  if (!p) return;
  GtkWindow* window = active_window(self->app_);
  switch (p->action) {
    case PredefinedAction::quit:
      // Calling an empty std::function would throw, so a missing callback is skipped.
      if (self->quit_) self->quit_();
      break;
    case PredefinedAction::about:
      self->show_about(window);
      break;
    case PredefinedAction::close_window:
      if (window) gtk_window_close(window);  // goes through close-request like the frame's button
      break;
    case PredefinedAction::minimize:
      if (window) gtk_window_minimize(window);
      break;
    case PredefinedAction::zoom:
      if (window) {
        // The direction comes from the window's present state rather than from a flag kept here,
        // so it also fits when the user has maximized the window by its frame.
        if (gtk_window_is_maximized(window)) {
          gtk_window_unmaximize(window);
        } else {
          gtk_window_maximize(window);
        }
      }
      break;
    case PredefinedAction::fullscreen:
      if (window) {
        if (gtk_window_is_fullscreen(window)) {
          gtk_window_unfullscreen(window);
        } else {
          gtk_window_fullscreen(window);
        }
      }
      break;
    case PredefinedAction::undo: editing_command(self->app_, WEBKIT_EDITING_COMMAND_UNDO); break;
    case PredefinedAction::redo: editing_command(self->app_, WEBKIT_EDITING_COMMAND_REDO); break;
    case PredefinedAction::cut: editing_command(self->app_, WEBKIT_EDITING_COMMAND_CUT); break;
    case PredefinedAction::copy: editing_command(self->app_, WEBKIT_EDITING_COMMAND_COPY); break;
    case PredefinedAction::paste: editing_command(self->app_, WEBKIT_EDITING_COMMAND_PASTE); break;
    case PredefinedAction::select_all: editing_command(self->app_, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    // These have no row in the table, so the lookup above has already returned for them; they are
    // listed to cover the remaining values.
    case PredefinedAction::services:
    case PredefinedAction::hide:
    case PredefinedAction::hide_others:
    case PredefinedAction::separator:
      break;
  }
}

// Builds a new dialog on each call. Version, logo and licence are set only when there is something
// to show, and without a parent the dialog stands on its own.
void MenuActions::show_about(GtkWindow* parent) const {
  GtkWidget* widget = gtk_about_dialog_new();
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(widget);
  gtk_about_dialog_set_program_name(about, about_.name.c_str());
  if (!about_.version.empty()) gtk_about_dialog_set_version(about, about_.version.c_str());
  if (about_.logo) gtk_about_dialog_set_logo(about, GDK_PAINTABLE(about_.logo));
  if (!about_.licence.empty()) {
    gtk_about_dialog_set_license(about, about_.licence.c_str());
    gtk_about_dialog_set_wrap_license(about, TRUE);
  }
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(widget), parent);
  gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
  // As each call makes a new dialog, closing one must destroy it; hidden ones would pile up.
  gtk_window_set_hide_on_close(GTK_WINDOW(widget), FALSE);
  // The dialog gives its first focusable part the keyboard once it is shown: the name
  // label, selected whole, as if it were to be copied. Nothing is to be typed there, so
  // once GTK has done so, the label loses the focus and its selection again.
  g_signal_connect_after(widget, "map", G_CALLBACK(+[](GtkWidget* w, gpointer) {
    // The idle callback holds its own reference to the dialog, released by g_object_unref, so the
    // pointer stays valid even if the user closes the dialog before it runs.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer window) -> gboolean {
          GtkWidget* focused = gtk_window_get_focus(GTK_WINDOW(window));
          if (focused && GTK_IS_LABEL(focused)) {
            gtk_label_select_region(GTK_LABEL(focused), 0, 0);
            gtk_window_set_focus(GTK_WINDOW(window), nullptr);
          }
          return G_SOURCE_REMOVE;
        },
        g_object_ref(w), g_object_unref);
  }), nullptr);
  gtk_window_present(GTK_WINDOW(widget));
}

// --- InstalledMenu --------------------------------------------------------------------

expected<std::shared_ptr<InstalledMenu>, Error> InstalledMenu::install(MenuActions& actions,
                                                                      const platform::MenuBar& bar) {
  platform::check_main_thread("gtk::InstalledMenu::install");
  std::shared_ptr<InstalledMenu> self(new InstalledMenu(actions));
  // checks_ is keyed by the entries' addresses, so the entries must live as long as this menu; the
  // copy shares ownership of the top-level ones.
  self->bar_ = bar;
  GObjectPtr<GMenu> model(g_menu_new());
  for (const auto& entry : bar.entries) {
    if (!entry) continue;
    if (entry->kind() == platform::MenuEntry::Kind::submenu) {
      GObjectPtr<GMenu> sub(g_menu_new());
      self->render(sub.get(), entry->items());
      g_menu_append_submenu(model.get(), entry->text().c_str(), G_MENU_MODEL(sub.get()));
    } else {
      // A top-level item outside a submenu: GTK menu bars only hold submenus, so it
      // gets one of its own.
      GObjectPtr<GMenu> sub(g_menu_new());
      self->render(sub.get(), {entry});
      // A lone entry without a text of its own, as a predefined one may be, gets a menu titled
      // with the application's name.
      const std::string title = entry->text().empty() ? actions.app_name() : entry->text();
      g_menu_append_submenu(model.get(), title.c_str(), G_MENU_MODEL(sub.get()));
    }
  }
  gtk_application_set_menubar(actions.app(), G_MENU_MODEL(model.get()));
  // The entries are told of the menu last, when checks_ is filled and checked_changed() can find
  // their actions.
  for (const auto& entry : self->bar_.entries) {
    if (entry) entry->bind(self);
  }
  return self;
}

// Takes back what rendering registered with the application: the check items' actions by name, and
// the accelerators by giving each action an empty list.
InstalledMenu::~InstalledMenu() {
  GtkApplication* app = actions_.app();
  for (const auto& name : check_names_) {
    if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(app), name.c_str())) {
      g_signal_handlers_disconnect_by_data(action, this);
    }
    g_action_map_remove_action(G_ACTION_MAP(app), name.c_str());
  }
  const char* none[] = {nullptr};
  for (const auto& detailed : accel_actions_) gtk_application_set_accels_for_action(app, detailed.c_str(), none);
}

void InstalledMenu::render(GMenu* into, const std::vector<std::shared_ptr<platform::MenuEntry>>& items) {
  // GMenuModel has no separators: a separator ends a section.
  GObjectPtr<GMenu> section(g_menu_new());
  // An empty section is not appended, so separators at either end or in a row leave nothing
  // behind: A, separator, separator, B gives two sections, one with A and one with B.
  const auto flush = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
      g_menu_append_section(into, nullptr, G_MENU_MODEL(section.get()));
      // `into` now refers to the old section, so later items need a new one; appended to the old,
      // they would show up above the separator.
      section = GObjectPtr<GMenu>(g_menu_new());
    }
  };
  for (const auto& entry : items) {
    if (!entry) continue;
    if (entry->kind() == platform::MenuEntry::Kind::predefined && entry->action() == PredefinedAction::separator) {
      flush();
      continue;
    }
    append_item(section.get(), *entry);
  }
  flush();
}

void InstalledMenu::append_item(GMenu* section, const platform::MenuEntry& entry) {
  switch (entry.kind()) {
    case platform::MenuEntry::Kind::submenu: {
      GObjectPtr<GMenu> sub(g_menu_new());
      render(sub.get(), entry.items());
      g_menu_append_submenu(section, entry.text().c_str(), G_MENU_MODEL(sub.get()));
      break;
    }
    case platform::MenuEntry::Kind::plain: append_plain(section, entry); break;
    case platform::MenuEntry::Kind::check: append_check(section, entry); break;
    case platform::MenuEntry::Kind::predefined: {
      // A predefined action that this desktop lacks, such as services, is left out of the menu
      // without a message.
      const Predefined* p = entry.action() ? find_predefined(*entry.action()) : nullptr;
      if (!p) break;
      const std::string detailed = std::string("app.") + p->name;
      g_menu_append(section, label_for(*p, actions_.app_name()).c_str(), detailed.c_str());
      break;
    }
  }
}

void InstalledMenu::append_plain(GMenu* section, const platform::MenuEntry& entry) {
  GObjectPtr<GMenuItem> item(g_menu_item_new(entry.text().c_str(), nullptr));
  const char* action = entry.enabled() ? "app.menu-item" : "app.menu-item-off";
  g_menu_item_set_action_and_target_value(item.get(), action, g_variant_new_string(entry.id().c_str()));
  if (!entry.accelerator().empty() && entry.enabled()) {
    if (auto accel = gtk_accelerator(entry.accelerator())) {
      // The accelerator is tied to action and target together, as in "app.menu-item::open" for the
      // id "open"; the action alone would not tell which plain item is meant.
      GCharPtr detailed(g_action_print_detailed_name(action, g_variant_new_string(entry.id().c_str())));
      const char* accels[] = {accel->c_str(), nullptr};
      gtk_application_set_accels_for_action(actions_.app(), detailed.get(), accels);
      // Kept so that the destructor can clear the accelerator, which the application would
      // otherwise hold on to after the menu is gone.
      accel_actions_.push_back(detailed.str());
    } else {
      diag("menu item " + entry.id() + ": the accelerator " + entry.accelerator() + " has no GTK equivalent");
    }
  }
  g_menu_append_item(section, item.get());
}

void InstalledMenu::append_check(GMenu* section, const platform::MenuEntry& entry) {
  static unsigned serial = 0;
  // The counter runs on across menus, so a new menu's actions do not replace those of an older one
  // still alive, and the older one's destructor, which removes by name, leaves the new ones alone.
  const std::string name = "menu-check-" + std::to_string(++serial);
  GSimpleAction* action = g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(entry.checked()));
  g_simple_action_set_enabled(action, entry.enabled());
  // The action owns this copy of the id and frees it with itself, so on_check() does not depend on
  // the entry.
  g_object_set_data_full(G_OBJECT(action), "velmor-menu-id", g_strdup(entry.id().c_str()), g_free);
  // A handler of our own replaces GLib's toggling: the program sets the mark.
  connect(action, "activate", &InstalledMenu::on_check, this);
  g_action_map_add_action(G_ACTION_MAP(actions_.app()), G_ACTION(action));
  // A borrowed pointer: it stays valid through the application's reference, which lasts until the
  // destructor removes the action.
  checks_[&entry] = action;
  check_names_.push_back(name);
  g_object_unref(action);  // the application holds it
  const std::string detailed = "app." + name;
  g_menu_append(section, entry.text().c_str(), detailed.c_str());
}

void InstalledMenu::checked_changed(const platform::MenuEntry& item) {
  auto it = checks_.find(&item);
  if (it == checks_.end()) return;  // added after installation: not rendered
  // Setting the state does not emit "activate", so a mark changed by the program is not reported
  // back to the host as a click.
  g_simple_action_set_state(it->second, g_variant_new_boolean(item.checked()));
}

// Reports the click and leaves the state as it is; the mark moves only when checked_changed() is
// called for the entry.
void InstalledMenu::on_check(GSimpleAction* action, GVariant*, gpointer data) {
  auto* self = static_cast<InstalledMenu*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(action), "velmor-menu-id"));
  if (id) self->actions_.host().menu_clicked(id);
}

}  // namespace velmor::gtk
