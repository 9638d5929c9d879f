#include <gtest/gtest.h>

#include "platform/menu.h"
#include "platform/thread_check.h"

namespace velmor::platform {
namespace {

TEST(Menu, StandardBarAndEdits) {
  adopt_main_thread();
  auto bar = MenuBar::standard("Velmor");
  ASSERT_EQ(bar.entries.size(), 6u);
  auto app_menu = bar.entries[0];
  EXPECT_EQ(app_menu->kind(), MenuEntry::Kind::submenu);
  EXPECT_EQ(app_menu->text(), "Velmor");
  EXPECT_EQ(app_menu->items().size(), 8u);
  EXPECT_EQ(bar.entries[5]->text(), "Help");
  EXPECT_TRUE(bar.entries[5]->items().empty());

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
