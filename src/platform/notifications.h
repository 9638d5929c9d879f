// Remote alerts: the notification centre (permission, presentation, opened alerts),
// registration with the push service, and the code-signing entitlement alerts need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/once_function.h"

namespace velmor::platform {

// Receives the notification centre's callbacks, on a thread of the system's choosing.
class NotificationDelegate {
 public:
  virtual ~NotificationDelegate() = default;
  // An alert arrives while the application is in front; returns the presentation options.
  virtual uint32_t will_present() = 0;
  // The user opened or answered an alert. `route` is the "route" text of its user
  // information, or nullopt when the key is absent or not a text.
  virtual void did_receive_response(std::optional<std::string> route) = 0;
};

class NotificationCenter {
 public:
  // Presentation and authorisation option bits, with the system's values.
  static constexpr uint32_t badge = 1, sound = 2, alert = 4, banner = 16, list = 8;
  virtual ~NotificationCenter() = default;
  // Main thread. Asks the user for permission; `done` runs once on any thread with the
  // granted flag and an error text, if any.
  virtual void request_authorization(uint32_t options,
                                     OnceFunction<void(bool granted, std::optional<std::string> error)> done) = 0;
  // Main thread. The delegate must outlive the centre's use of it.
  virtual void set_delegate(NotificationDelegate* delegate) = 0;
};

// Receives the outcome of a registration with the push service, on the main thread.
class RemoteRegistrationDelegate {
 public:
  virtual ~RemoteRegistrationDelegate() = default;
  virtual void did_register(const std::vector<uint8_t>& device_token) = 0;
  virtual void did_fail_to_register() = 0;
};

class RemoteNotifications {
 public:
  virtual ~RemoteNotifications() = default;
  // Main thread. Installs the delegate's two callbacks on the application delegate;
  // returns how many of the two could be added (an existing method blocks an addition).
  virtual int install_delegate(RemoteRegistrationDelegate* delegate) = 0;
  // Main thread. False when there is no application delegate to install on.
  virtual bool has_application_delegate() = 0;
  virtual void register_for_remote() = 0;
  virtual void unregister_for_remote() = 0;
};

// The running program's code-signing entitlements.
class Entitlements {
 public:
  struct NotAString {};
  using Value = std::variant<std::string, NotAString>;
  virtual ~Entitlements() = default;
  // Any thread. Error when the program's signing information cannot be read at all;
  // nullopt when the entitlement is absent.
  virtual expected<std::optional<Value>, Error> read(const std::string& key) = 0;
};

}  // namespace velmor::platform
