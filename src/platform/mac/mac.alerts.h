// Alerts on macOS: UserNotifications for permission and presentation, AppKit for the
// registration with the Apple Push Notification service, the object runtime for the
// callbacks the system makes, and the Security framework for the push entitlement.
// Built only by the macOS backend (not on Linux); its plain rules are in
// mac.app_bundle.h, tested everywhere.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/alerts.h"

namespace velmor::platform::mac {

class Alerts final : public AlertService {
 public:
  // `version`: the program's, which names the callbacks' class (one per version).
  explicit Alerts(std::string version) : version_(std::move(version)) {}

  // An installed application bundle (mac.app_bundle.h), as _NSGetExecutablePath names
  // the program, links not resolved.
  bool alerts_available() override;
  // SecTaskCopyValueForEntitlement's "com.apple.developer.aps-environment", read as
  // UTF-8 in chunks of at most 32 bytes, an unconvertible character as U+FFFD, and
  // judged by is_production_push_environment.
  bool signed_for_push() override;
  // Adds application:didRegisterForRemoteNotificationsWithDeviceToken: and
  // application:didFailToRegisterForRemoteNotificationsWithError: ("v@:@@") to the
  // class of NSApp's delegate, then makes the notification centre's delegate. False
  // when there is no application delegate, or its class has either method already.
  bool listen(std::shared_ptr<AlertEvents> events) override;
  // requestAuthorizationWithOptions:completionHandler:; granted only when the flag is
  // true and no error was given.
  void request_permission(AlertStyle style, OnceFunction<void(bool granted)> done) override;
  // [NSApp registerForRemoteNotifications], [NSApp unregisterForRemoteNotifications].
  void register_for_token() override;
  void unregister() override;

  // The event loop ended: permission prompts still open are dropped, so that none holds
  // up the quit.
  void drop_pending_permissions();

 private:
  std::string version_;
};

}  // namespace velmor::platform::mac
