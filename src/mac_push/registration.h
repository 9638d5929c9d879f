// Turning alerts on and off: the permission prompt, the registration with the push
// service, and the device token handed to the page; plus the two application-delegate
// methods through which the system reports the registration.
#pragma once

#include <cstdint>
#include <span>

#include "platform/application.h"
#include "platform/notifications.h"
#include "platform/page_call.h"

namespace velmor::mac_push {

// The application-delegate methods the bridge adds, with their type encoding.
inline constexpr const char* did_register_selector = "application:didRegisterForRemoteNotificationsWithDeviceToken:";
inline constexpr const char* did_fail_selector = "application:didFailToRegisterForRemoteNotificationsWithError:";
inline constexpr const char* delegate_method_types = "v@:@@";

// The page command push_enable; a worker of the runtime, never the main thread (it
// waits for the main thread and for the user). Succeeds with {"environment":
// "production", "granted": bool, "token": lowercase hex or null}.
platform::Reply push_enable(platform::Application& app);

// The page command push_disable; a worker. Succeeds with null.
platform::Reply push_disable(platform::Application& app);

// The program's side of the two application-delegate methods; main thread.
class RegistrationCallbacks final : public platform::RemoteRegistrationDelegate {
 public:
  explicit RegistrationCallbacks(platform::Application& app) : app_(app) {}
  // A token of 32 to 100 bytes becomes the outcome as lowercase hex; any other length
  // is a failure. Ignored unless a granted enable awaits a token.
  void did_register(std::span<const std::uint8_t> device_token) override;
  // Ignored unless a granted enable awaits a token.
  void did_fail_to_register() override;

 private:
  platform::Application& app_;
};

}  // namespace velmor::mac_push
