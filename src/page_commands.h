// The page commands' bodies, every one attached here, row by row of the command table
// (shell/commands.h): the bridge subsystem's own (bridge/), the login item's, the
// updater's and the alerts'. A row without a body would answer "unknown command"; the
// start-up tests call every row to see that none does.
#pragma once

#include <memory>

#include "alerts/push_alerts.h"
#include "base/runtime.h"
#include "bridge/auth_callback_state.h"
#include "bridge/dispatcher.h"
#include "menu/login_item.h"
#include "platform/app_views.h"
#include "platform/os_services.h"
#include "updates/update_context.h"

namespace velmor {

// What the bodies use; every part outlives every call.
struct PageCommandTargets {
  rt::Runtime& runtime;  // runs the task commands
  platform::Windows& windows;
  platform::BrowserLauncher& browser;
  bridge::AuthCallbackState& auth_callbacks;
  menu::MenuContext menu;
  updates::UpdateContext& updates;
  std::shared_ptr<alerts::PushAlerts> push;
};

bridge::Dispatcher page_command_dispatcher(const PageCommandTargets& targets);

}  // namespace velmor
