// The application's login item as the system records it; the system's record is the
// only source of truth.
#pragma once

#include <memory>

#include "platform/menu.h"
#include "platform/os_services.h"

namespace velmor::menu {

// True exactly when the system reports the login item as enabled; "requires approval"
// and every other status count as off.
bool login_item_enabled(platform::LoginItemService& service);

// Managed state: the menu's "Open at Login" check item, so other code can set its mark.
struct OpenAtLoginItem {
  std::shared_ptr<platform::MenuEntry> item;
};

}  // namespace velmor::menu
