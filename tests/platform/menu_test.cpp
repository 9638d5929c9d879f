#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/menu.h"
#include "platform/thread_check.h"

namespace velmor::platform {
namespace {

TEST(Menu, StandardBarAndEdits) {
  adopt_main_thread();
  auto bar = MenuBar::standard("Velmor");
  // The desktop's usual menus, in its usual order, the first named after the program.
  std::vector<std::string> titles;
  for (const auto& menu : bar.entries) {
    EXPECT_EQ(menu->kind(), MenuEntry::Kind::submenu) << menu->text();
    titles.push_back(menu->text());
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Velmor", "File", "Edit", "View", "Window", "Help"}));
  // The application menu runs from About to Quit; Help waits for the program's items.
  auto app_menu = bar.entries.front();
  ASSERT_FALSE(app_menu->items().empty());
  EXPECT_EQ(app_menu->items().front()->action(), PredefinedAction::about);
  EXPECT_EQ(app_menu->items().back()->action(), PredefinedAction::quit);
  EXPECT_TRUE(bar.entries.back()->items().empty());

  auto item = MenuEntry::plain("open-settings", "Settings", "CmdOrCtrl+,");
  EXPECT_TRUE(app_menu->insert(1, item));
  EXPECT_FALSE(app_menu->insert(99, item));
  EXPECT_FALSE(item->insert(0, MenuEntry::separator()));  // not a submenu

  auto check = MenuEntry::check("open-at-login", "Open at Login", false);
  EXPECT_TRUE(check->set_checked(true));
  EXPECT_TRUE(check->checked());
  EXPECT_FALSE(item->set_checked(true));  // not a check item
}

}  // namespace
}  // namespace velmor::platform
