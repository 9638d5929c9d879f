// The application menu on the in-memory backend: what it adds to the standard bar and
// where, the set-up errors, and what each click does to the main window.
#include "menu/app_menu.h"

#include <thread>

#include "menu/login_item.h"
#include "shell/main_window_script.h"
#include "menu_fixture.h"

namespace velmor::menu {
namespace {

using platform::MenuBar;
using platform::MenuEntry;
using platform::PredefinedAction;
using Status = platform::LoginItemService::Status;

// One menu entry as a line: "about", "-", "plain open-settings 'Settings' CmdOrCtrl+,".
std::string describe(const MenuEntry& e) {
  // A predefined entry is told by its action alone, a plain or check entry by id and text. A
  // submenu gives just its title, so callers describe its items() in a separate call.
  switch (e.kind()) {
    case MenuEntry::Kind::predefined:
      switch (*e.action()) {
        case PredefinedAction::separator: return "-";
        case PredefinedAction::about: return "about";
        case PredefinedAction::services: return "services";
        case PredefinedAction::hide: return "hide";
        case PredefinedAction::hide_others: return "hide others";
        case PredefinedAction::quit: return "quit";
        // Actions without a case of their own, such as fullscreen, all come out as this one text.
        default: return "other predefined";
      }
    case MenuEntry::Kind::plain:
      // The accelerator and the space before it are added only when there is one: the settings
      // item ends in "CmdOrCtrl+,", the update item at its closing quote.
      return "plain " + e.id() + " '" + e.text() + "'" + (e.accelerator().empty() ? "" : " " + e.accelerator());
    case MenuEntry::Kind::check:
      return "check " + e.id() + " '" + e.text() + "'" + (e.checked() ? " checked" : "");
    case MenuEntry::Kind::submenu:
      return "submenu '" + e.text() + "'";
  }
  return "?";
}

// Goes one level deep and keeps the order, so a comparison of two results also checks positions.
// Each pointer is dereferenced, so the list must hold no null entry.
std::vector<std::string> describe(const std::vector<std::shared_ptr<MenuEntry>>& items) {
  std::vector<std::string> lines;
  for (const auto& item : items) lines.push_back(describe(*item));
  return lines;
}

using AppMenu = MenuFixture;

// The expected list fixes the places: settings and the update check come straight after "about",
// before the first separator, and the login check item goes to the very end, after "quit".
TEST_F(AppMenu, AddsTheThreeItemsToTheApplicationMenuInOrder) {
  // Both checks are ASSERTs because the lines below dereference sim->menu(), which is null until
  // an install has succeeded.
  ASSERT_TRUE(install_app_menu(menu(), MenuBar::standard("Velmor")));
  ASSERT_NE(sim->menu(), nullptr);
  const MenuBar& installed = *sim->menu();
  EXPECT_EQ(describe(installed.entries[0]->items()), (std::vector<std::string>{
                                                         "about",
                                                         "plain open-settings 'Settings' CmdOrCtrl+,",
                                                         "plain check-updates 'Check for Updates...'",
                                                         "-",
                                                         "services",
                                                         "-",
                                                         "hide",
                                                         "hide others",
                                                         "-",
                                                         "quit",
                                                         "check open-at-login 'Open at Login'",
                                                     }));
  // The other submenus are the standard ones, untouched.
  const MenuBar standard = MenuBar::standard("Velmor");
  // The loop below indexes both bars with the same i, so the sizes have to match before it runs.
  ASSERT_EQ(installed.entries.size(), standard.entries.size());
  EXPECT_EQ(describe(*installed.entries[0]), "submenu 'Velmor'");
  // Starts at 1 because entry 0 is the application submenu, the one the install adds to. Title and
  // items are compared separately, since describing a submenu leaves its items out.
  for (size_t i = 1; i < standard.entries.size(); ++i) {
    EXPECT_EQ(describe(*installed.entries[i]), describe(*standard.entries[i])) << i;
    EXPECT_EQ(describe(installed.entries[i]->items()), describe(standard.entries[i]->items())) << i;
  }
  // The check item other code sets is the one in the installed menu.
  EXPECT_EQ(open_at_login.item, installed.entries[0]->items().back());
  // The finished bar reaches the backend in a single install; a second one would mean that it was
  // set again after a later change.
  EXPECT_EQ(sim->menu_installs(), 1);
}

// Top-level titles only, in bar order: enough to see which submenus were left out.
std::vector<std::string> titles(const MenuBar& bar) {
  std::vector<std::string> out;
  for (const auto& entry : bar.entries) out.push_back(entry->text());
  return out;
}

// Items the desktop lacks are dropped, and so are the separators left without a purpose. Without
// services, hide and hide others, the standard run of three separators before "quit" would stand
// side by side; the expected list has one. A submenu that ends up empty goes as well, unless the
// desktop fills empty menus itself.
TEST_F(AppMenu, ShowsOnlyWhatTheDesktopOffersAndNoSubmenuWithNothingInIt) {
  using A = PredefinedAction;
  struct Case {
    const char* desktop;
    std::vector<A> lacking;
    bool fills_empty_menus;
    std::vector<std::string> app_menu;
    std::vector<std::string> submenus;
  };
  // Shared by all three cases: full screen belongs to View, so lacking it changes the submenu
  // titles but not this list.
  const std::vector<std::string> linux_app_menu = {
      "about",
      "plain open-settings 'Settings' CmdOrCtrl+,",
      "plain check-updates 'Check for Updates...'",
      "-",
      "quit",
      "check open-at-login 'Open at Login'",
  };
  const Case cases[] = {
      {"without macOS's own items", {A::services, A::hide, A::hide_others}, false, linux_app_menu,
       {"Velmor", "File", "Edit", "View", "Window"}},
      {"and without full screen: View has nothing left", {A::services, A::hide, A::hide_others, A::fullscreen},
       false, linux_app_menu, {"Velmor", "File", "Edit", "Window"}},
      {"filling empty menus itself: Help stays", {A::services, A::hide, A::hide_others}, true, linux_app_menu,
       {"Velmor", "File", "Edit", "View", "Window", "Help"}},
  };
  for (const auto& c : cases) {
    // Replaces the application and the backend and clears open_at_login, so sim has to be
    // configured after this call, not before it.
    SetUp();
    // Set ahead of the install, because the bar is fitted to the desktop while it is being
    // installed and is read back right afterwards.
    sim->lacking_items = c.lacking;
    sim->fills_empty_menus = c.fills_empty_menus;
    ASSERT_TRUE(install_app_menu(menu(), MenuBar::standard("Velmor"))) << c.desktop;
    const MenuBar& installed = *sim->menu();
    EXPECT_EQ(describe(installed.entries[0]->items()), c.app_menu) << c.desktop;
    EXPECT_EQ(titles(installed), c.submenus) << c.desktop;
    // The check mark other code sets still reaches the installed item.
    EXPECT_EQ(open_at_login.item, installed.entries[0]->items().back()) << c.desktop;
  }
}

// Enabled is the one status that counts as on. A login item still waiting for the user's approval
// starts unchecked, like one that is missing.
TEST_F(AppMenu, OpenAtLoginStartsCheckedExactlyWhenTheLoginItemIsEnabled) {
  const std::pair<Status, bool> cases[] = {{Status::enabled, true},
                                           {Status::not_registered, false},
                                           {Status::requires_approval, false},
                                           {Status::not_found, false}};
  for (const auto& [status, checked] : cases) {
    SetUp();  // a fresh application per case: the menu is built once per process
    // The status must be in place before the install, which reads it for the initial check mark;
    // no refresh follows here.
    login_items().set_status(status);
    ASSERT_TRUE(install_app_menu(menu(), MenuBar::standard("Velmor")));
    EXPECT_EQ(open_at_login.item->checked(), checked) << static_cast<int>(status);
  }
}

// The first entry has to be a submenu, since the application's items are added to it. Anything
// else is refused before the backend sees a menu.
TEST_F(AppMenu, ABarWhoseFirstEntryIsNoSubmenuEndsTheSetUp) {
  struct Case {
    const char* what;
    MenuBar bar;
  };
  // The second case has a proper submenu in second place, which does not help: only the first
  // position counts. The null entry must give the same error and not be dereferenced.
  Case cases[] = {
      {"no entries", MenuBar{}},
      {"a plain item first", MenuBar{{MenuEntry::plain("x", "X"), MenuEntry::submenu("Velmor")}}},
      {"a separator first", MenuBar{{MenuEntry::separator()}}},
      {"a null entry first", MenuBar{{nullptr}}},
  };
  // There is no SetUp() between the cases, so the two checks after the loop cover all four: not
  // one of them installed a menu or left a check item behind.
  for (auto& c : cases) {
    auto status = install_app_menu(menu(), c.bar);
    ASSERT_FALSE(status) << c.what;
    EXPECT_EQ(status.error().message, "the first menu entry is not the app submenu") << c.what;
  }
  EXPECT_EQ(sim->menu_installs(), 0);
  EXPECT_EQ(open_at_login.item, nullptr);
}

// The backend's message comes back unchanged. The check item stays null after the failure, so code
// that updates the mark later finds nothing to set instead of an item that is in no menu.
TEST_F(AppMenu, AMenuTheShellRefusesEndsTheSetUpWithItsError) {
  sim->fail_menu("no menu bar here");
  auto status = install_app_menu(menu(), MenuBar::standard("Velmor"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "no menu bar here");
  EXPECT_EQ(open_at_login.item, nullptr);
}

// Ids are matched exactly: a different case or a trailing space makes an id unknown. No menu is
// installed here, as the handler works from the id and the context alone.
TEST_F(AppMenu, ClicksActOnTheMainWindowByIdAndIgnoreEveryOtherId) {
  struct Case {
    std::string id;
    std::vector<std::string> operations;  // on the hidden main window
    std::vector<std::string> evaluated;
  };
  const Case cases[] = {
      {"open-settings", {"show", "focus", "eval"}, {"location.hash = '#settings';"}},
      {"check-updates",
       {"show", "focus", "eval"},
       {"window.__velmorCheckUpdates && window.__velmorCheckUpdates(true);"}},
      {"about", {}, {}},
      {"quit", {}, {}},
      {"Open-Settings", {}, {}},
      {"open-settings ", {}, {}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    // Hiding comes before the clearing so that it leaves no trace in the lists. It also makes the
    // visibility check below mean something: the window is visible again only if the click showed
    // it.
    ASSERT_TRUE(main().hide());
    main().operations.clear();
    main().evaluated.clear();
    handle_menu_event(menu(), c.id);
    EXPECT_EQ(main().operations, c.operations) << c.id;
    EXPECT_EQ(main().evaluated, c.evaluated) << c.id;
    EXPECT_EQ(main().visible, !c.operations.empty()) << c.id;
    // The sum is zero only if neither call was made, so no id in this table touches the login
    // item.
    EXPECT_EQ(login_items().register_calls() + login_items().unregister_calls(), 0) << c.id;
  }
}

// Show, focus and eval do not depend on each other's success: a window that refuses focus still
// gets its script.
TEST_F(AppMenu, EachStepIsTakenWhateverTheOneBeforeDid) {
  for (const char* failing : {"show", "focus", "eval"}) {
    main().operations.clear();
    // Assigning replaces the failure of the round before, so exactly one step fails at a time. The
    // backend records a refused operation too, which is why all three are expected in each round.
    main().failures = {{failing, "refused"}};
    shell::focus_and_eval_in_main_window(*app, "1;");
    EXPECT_EQ(main().operations, (std::vector<std::string>{"show", "focus", "eval"})) << failing;
  }
}

TEST_F(AppMenu, EvalLeavesTheWindowWhereItIsAndComesFromAnyThread) {
  ASSERT_TRUE(main().hide());
  main().operations.clear();
  // On the main thread the script runs within the call, with no turn of the loop; the next line
  // relies on that.
  shell::eval_in_main_window(*app, "a();");
  EXPECT_EQ(main().operations, std::vector<std::string>{"eval"});

  // From a worker: handed to the main thread, run there when the loop gets to it.
  std::thread worker([this] {
    shell::eval_in_main_window(*app, "b();");
    shell::focus_and_eval_in_main_window(*app, "c();");
  });
  worker.join();
  // The join proves that both calls have returned, yet neither script has run: they wait in the
  // queue. Running the queue then takes them in the order they were handed over, and c() also
  // shows the window that was hidden at the start.
  EXPECT_EQ(main().evaluated, std::vector<std::string>{"a();"});
  sim->run_until_idle();
  EXPECT_EQ(main().evaluated, (std::vector<std::string>{"a();", "b();", "c();"}));
  EXPECT_TRUE(main().visible);
}

// The click handler has to cope with a missing window. Settings and updates have nothing else to
// act on, while the toggle still changes the login item and the check mark and merely has no page
// to tell. main() must not be called after the close, as it dereferences the window.
TEST_F(AppMenu, WithoutAMainWindowThePlainItemsDoNothingAndTheToggleStillSwitches) {
  ASSERT_TRUE(install_app_menu(menu(), MenuBar::standard("Velmor")));
  sim->request_close("main");  // no hook keeps it: the window is gone
  ASSERT_EQ(sim->window("main"), nullptr);
  handle_menu_event(menu(), open_settings_id);
  handle_menu_event(menu(), check_updates_id);
  handle_menu_event(menu(), open_at_login_id);
  EXPECT_EQ(login_items().register_calls(), 1);
  EXPECT_TRUE(open_at_login.item->checked());
}

}  // namespace
}  // namespace velmor::menu
