#include "menu/login_item.h"

namespace velmor::menu {

bool login_item_enabled(platform::LoginItemService& service) {
  return service.status() == platform::LoginItemService::Status::enabled;
}

}  // namespace velmor::menu
