// Open at login on the in-memory backend: the one-time default with its marker, the
// legacy clean-up, the page's command and the menu's toggle.
#include "menu/login_item.h"

#include <filesystem>

#include "menu/app_menu.h"
#include "menu_fixture.h"
#include "support/temp_home.h"

namespace velmor::menu {
namespace {

namespace fs = std::filesystem;
using Status = platform::LoginItemService::Status;

// A fresh home folder per test, with the desktop's folders under it (the mac layout,
// which has the legacy file).
struct LoginItemDefault : MenuFixture {
  // The order of these three members matters: folders is built from home, and marker from folders.
  test_support::TempHome home;
  platform::Folders folders = home.folders(platform::mac_folders);
  fs::path marker = folders.data_folder / "autostart-defaulted";

  // One application start, as far as the login item goes. ASSERT_TRUE needs a void function and
  // leaves only this one when it fails; the calling test goes on.
  void apply() { ASSERT_TRUE(apply_login_item_default(login_items(), folders)); }
};

// Without a marker the default is applied: one registration, then a marker holding "1". The menu
// is installed afterwards because it takes its initial check mark from the status at that moment.
TEST_F(LoginItemDefault, FirstStartRegistersAndWritesTheMarker) {
  apply();
  EXPECT_EQ(login_items().register_calls(), 1);
  EXPECT_EQ(login_items().status(), Status::enabled);
  EXPECT_EQ(test_support::read_file(marker), "1");
  // The menu built next shows it.
  ASSERT_TRUE(install_app_menu(menu(), platform::MenuBar::standard("Velmor")));
  EXPECT_TRUE(open_at_login.item->checked());
}

// A refused registration is not a set-up error, since apply() still expects success. The marker is
// written only after a registration that worked, so its absence makes the second start register
// again and the count goes from 1 to 2.
TEST_F(LoginItemDefault, AFailedRegistrationLeavesNoMarkerAndTheNextStartTriesAgain) {
  login_items().fail_next_calls(true);
  apply();
  EXPECT_EQ(login_items().register_calls(), 1);
  EXPECT_FALSE(fs::exists(marker));

  login_items().fail_next_calls(false);
  apply();
  EXPECT_EQ(login_items().register_calls(), 2);
  EXPECT_EQ(test_support::read_file(marker), "1");
}

// The marker, not the current status, decides whether the default is applied. Otherwise a login
// item that the user switched off would come back at the next start.
TEST_F(LoginItemDefault, OnceAppliedTheUsersChoiceStands) {
  apply();
  // The user unchecks "Open at Login"; at every later start it stays off.
  toggle_login_item(menu());
  ASSERT_EQ(login_items().status(), Status::not_registered);
  // Three more starts leave the count at 1, the registration of the very first one.
  for (int start = 0; start < 3; ++start) apply();
  EXPECT_EQ(login_items().register_calls(), 1);
  EXPECT_EQ(login_items().status(), Status::not_registered);
  EXPECT_EQ(test_support::read_file(marker), "1");
}

// What counts is that something exists at the path; its type and content are not looked at. Here
// not even the first start registers.
TEST_F(LoginItemDefault, AnythingAtTheMarkerPathCounts) {
  fs::create_directories(marker);  // a folder, not a file
  apply();
  EXPECT_EQ(login_items().register_calls(), 0);
}

TEST_F(LoginItemDefault, ADataFolderThatCannotBeMadeStillRegistersWithoutAMarker) {
  // A plain file at the folder's path makes it impossible to create the folder, and so to write
  // the marker in it. The start still succeeds and the registration stands.
  test_support::write_file(folders.data_folder, "a file where the folder should be");
  apply();
  EXPECT_EQ(login_items().register_calls(), 1);
  EXPECT_EQ(login_items().status(), Status::enabled);
  EXPECT_FALSE(fs::exists(marker));
}

// The clean-up does not depend on the marker: in the second round the marker is already there and
// the file still goes.
TEST_F(LoginItemDefault, TheLegacyLoginAgentFileIsRemovedAtEveryStart) {
  // Checked first because the next line dereferences the optional.
  ASSERT_TRUE(folders.legacy_login_agent_file);
  const fs::path legacy = *folders.legacy_login_agent_file;
  EXPECT_EQ(legacy, home / "Library/LaunchAgents/Velmor.plist");
  for (int start = 0; start < 2; ++start) {
    test_support::write_file(legacy, "<plist/>");
    apply();
    EXPECT_FALSE(fs::exists(legacy)) << start;
  }
  apply();  // absent: nothing to do, no error

  // A desktop without such a file has nothing removed.
  folders.legacy_login_agent_file.reset();
  // The file is back in the same place, but the folders no longer name it, so it has to survive
  // the start.
  test_support::write_file(legacy, "<plist/>");
  apply();
  EXPECT_TRUE(fs::exists(legacy));
}

// Without folders there is no place for the marker, so the routine fails before it registers
// anything.
TEST_F(LoginItemDefault, UnknownFoldersEndTheSetUpWithoutTouchingAnything) {
  auto status = apply_login_item_default(login_items(), std::nullopt);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("data folder"), std::string::npos) << status.error().message;
  EXPECT_EQ(login_items().register_calls(), 0);
}

using LoginItemCommands = MenuFixture;

// The reply is the state after the attempt, not the wish. Switching off an enabled item when
// unregistering fails replies true, because the item is still on; the check mark follows the
// reply.
TEST_F(LoginItemCommands, SetAsksOnlyForAChangeAndRepliesTheOutcome) {
  struct Case {
    const char* what;
    Status before;
    bool fails;
    bool on;
    bool reply;
    int registers, unregisters;
  };
  // Pending approval counts as off, so asking for "on" registers again. Where the state already
  // matches the wish, both call counts stay at 0.
  const Case cases[] = {
      {"on from off", Status::not_registered, false, true, true, 1, 0},
      {"on when already on: no call", Status::enabled, false, true, true, 0, 0},
      {"off from on", Status::enabled, false, false, false, 0, 1},
      {"off when already off: no call", Status::not_registered, false, false, false, 0, 0},
      {"on while approval is pending", Status::requires_approval, false, true, true, 1, 0},
      {"off when unregistering fails", Status::enabled, true, false, true, 0, 1},
      {"on when registering fails", Status::not_registered, true, true, false, 1, 0},
  };
  for (const auto& c : cases) {
    // A new backend per case starts the call counts at zero and drops the failure flag of the case
    // before.
    SetUp();
    ASSERT_TRUE(install_app_menu(menu(), platform::MenuBar::standard("Velmor")));
    auto mark = open_at_login.item;
    ASSERT_TRUE(mark->set_checked(!c.reply));  // so that the case shows the mark was set
    // Changed after the install, so the mark in the menu is out of date and only the call under
    // test can correct it.
    login_items().set_status(c.before);
    login_items().fail_next_calls(c.fails);
    EXPECT_EQ(set_login_item_for_page(menu(), c.on), c.reply) << c.what;
    EXPECT_EQ(login_items().register_calls(), c.registers) << c.what;
    EXPECT_EQ(login_items().unregister_calls(), c.unregisters) << c.what;
    EXPECT_EQ(mark->checked(), c.reply) << c.what;
    EXPECT_TRUE(main().evaluated.empty()) << c.what;  // the page knows from the reply
  }
}

// open_at_login.item is still null here; the switch must work without a check mark to update.
TEST_F(LoginItemCommands, SetBeforeTheMenuExistsStillSwitches) {
  EXPECT_TRUE(set_login_item_for_page(menu(), true));
  EXPECT_EQ(login_items().status(), Status::enabled);
}

// The direction comes from the current status: enabled leads to unregistering, anything else to
// registering. Mark and page are then given the state the system really has, so a failed call
// shows the old one.
TEST_F(LoginItemCommands, TheToggleFlipsTheStateAndTellsThePage) {
  struct Case {
    const char* what;
    Status before;
    bool fails;
    bool shown;  // check mark and page callback
    Status after;
  };
  const Case cases[] = {
      {"off to on", Status::not_registered, false, true, Status::enabled},
      {"on to off", Status::enabled, false, false, Status::not_registered},
      {"approval pending counts as off: registers again", Status::requires_approval, false, true, Status::enabled},
      {"registering fails: the system's state", Status::not_registered, true, false, Status::not_registered},
      {"unregistering fails: the system's state", Status::enabled, true, true, Status::enabled},
  };
  for (const auto& c : cases) {
    SetUp();
    ASSERT_TRUE(install_app_menu(menu(), platform::MenuBar::standard("Velmor")));
    // Hidden and then cleared, so that a single "eval" in the list and an invisible window prove
    // that the toggle does not bring the window up.
    ASSERT_TRUE(main().hide());
    main().operations.clear();
    login_items().set_status(c.before);
    login_items().fail_next_calls(c.fails);
    handle_menu_event(menu(), open_at_login_id);
    EXPECT_EQ(login_items().status(), c.after) << c.what;
    EXPECT_EQ(open_at_login.item->checked(), c.shown) << c.what;
    // The part before && makes the script do nothing on a page that has not defined the callback.
    const std::string callback = std::string("window.__velmorLoginItem && window.__velmorLoginItem(") +
                                 (c.shown ? "true" : "false") + ");";
    EXPECT_EQ(main().evaluated, std::vector<std::string>{callback}) << c.what;
    // The window stays where it was.
    EXPECT_EQ(main().operations, std::vector<std::string>{"eval"}) << c.what;
    EXPECT_FALSE(main().visible) << c.what;
  }
}

TEST_F(LoginItemCommands, FocusRefreshFollowsTheSystemOnceTheMenuExists) {
  refresh_login_item_check(menu());  // no menu yet: nothing to set, nothing fails
  ASSERT_TRUE(install_app_menu(menu(), platform::MenuBar::standard("Velmor")));
  auto mark = open_at_login.item;
  // The expected mark alternates, so a refresh that did nothing would show up at the next step.
  for (const auto& [status, checked] : {std::pair{Status::enabled, true}, std::pair{Status::requires_approval, false},
                                        std::pair{Status::enabled, true}, std::pair{Status::not_found, false}}) {
    login_items().set_status(status);
    refresh_login_item_check(menu());
    EXPECT_EQ(mark->checked(), checked) << static_cast<int>(status);
  }
}

}  // namespace
}  // namespace velmor::menu
