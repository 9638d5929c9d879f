// Remote alerts as they reach a program on macOS, in small pieces: the system's object
// runtime, through which the system calls methods that the program adds or registers;
// the notification centre (permission, presentation, opened alerts); registration with
// the push service; and the code-signing entitlement that alerts need.
//
// The program decides the class and method names, the order of the additions and what a
// refusal means; a backend supplies the implementation behind each method and forwards
// the system's call to the program's delegate object given here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/once_function.h"

namespace velmor::platform {

// --- the object runtime -------------------------------------------------------------------

class ObjectRuntime {
 public:
  // A class of the runtime; the value is the backend's and means nothing elsewhere.
  using ClassRef = std::uintptr_t;

  virtual ~ObjectRuntime() = default;

  // Main thread. The class of the application's delegate object; nullopt when the
  // application has none.
  virtual std::optional<ClassRef> application_delegate_class() = 0;

  // Any thread. A new class named `name` below NSObject, not yet registered; nullopt
  // when the runtime refuses the name because a class of that name exists already.
  virtual std::optional<ClassRef> allocate_class(const std::string& name) = 0;
  // Any thread. Adds the protocol to an allocated class; false (nothing added) when the
  // runtime does not know a protocol of that name.
  virtual bool add_protocol(ClassRef cls, std::string_view protocol) = 0;
  // Any thread. Adds the backend's implementation of `selector`, with the type encoding
  // `types`; false when the class already has a method of that name, or when the
  // backend implements no such method.
  virtual bool add_method(ClassRef cls, std::string_view selector, std::string_view types) = 0;
  // Any thread. Makes an allocated class usable and findable by name.
  virtual void register_class(ClassRef cls) = 0;
  // Any thread. The registered class named `name`.
  virtual std::optional<ClassRef> find_class(const std::string& name) = 0;
};

// --- the notification centre ---------------------------------------------------------------

// The program's side of the notification centre's delegate methods; any thread.
class NotificationDelegate {
 public:
  virtual ~NotificationDelegate() = default;
  // An alert arrives while the application is in front; `done` takes the presentation
  // options (NotificationCenter's bits).
  virtual void will_present(OnceFunction<void(std::uint32_t options)> done) = 0;
  // The user opened or answered an alert. `route` is the text under "route" in the
  // alert's user information, nullopt when the key is absent or its value is not text.
  // `done` tells the system that the response has been handled.
  virtual void did_receive_response(std::optional<std::string> route, OnceFunction<void()> done) = 0;
};

class NotificationCenter {
 public:
  // Authorisation and presentation option bits, with the system's values.
  static constexpr std::uint32_t badge = 1, sound = 2, alert = 4, list = 8, banner = 16;

  virtual ~NotificationCenter() = default;

  // Main thread. Asks the user for permission; `done` runs at most once, on a thread of
  // the system's choosing, with the granted flag and an error text when there was one.
  // It may never run while the user leaves the prompt open. A request still unanswered
  // when the event loop ends is dropped: `done` is destroyed unrun.
  virtual void request_authorization(std::uint32_t options,
                                     OnceFunction<void(bool granted, std::optional<std::string> error)> done) = 0;

  // Main thread. Makes an instance of `delegate_class` (registered, with the delegate
  // methods added), whose methods forward to `delegate`, sets it as the centre's
  // delegate and keeps it for the life of the process; an instance kept before is
  // released.
  virtual void set_delegate(ObjectRuntime::ClassRef delegate_class, std::shared_ptr<NotificationDelegate> delegate) = 0;
};

// --- registration with the push service -------------------------------------------------

// The program's side of the two application-delegate methods that report a
// registration; main thread. The system calls them only once the program has added
// them to the application delegate's class (ObjectRuntime::add_method).
class RemoteRegistrationDelegate {
 public:
  virtual ~RemoteRegistrationDelegate() = default;
  // The device token, any length; valid only during the call.
  virtual void did_register(std::span<const std::uint8_t> device_token) = 0;
  virtual void did_fail_to_register() = 0;
};

class RemoteNotifications {
 public:
  virtual ~RemoteNotifications() = default;
  // Main thread. Where the application-delegate methods forward to; kept for the life of
  // the process, replacing an earlier one.
  virtual void set_registration_delegate(std::shared_ptr<RemoteRegistrationDelegate> delegate) = 0;
  // Main thread. The outcome arrives later through the registration delegate, or never.
  virtual void register_for_remote() = 0;
  virtual void unregister_for_remote() = 0;
};

// --- code signing ------------------------------------------------------------------------

// The running program's code-signing entitlements.
class Entitlements {
 public:
  struct NotAString {};
  // A string value in UTF-8; characters that cannot be converted are U+FFFD.
  using Value = std::variant<std::string, NotAString>;
  virtual ~Entitlements() = default;
  // Any thread. Error when the program's signing information cannot be read at all (no
  // task reference for the running program); nullopt when the entitlement is absent.
  virtual expected<std::optional<Value>, Error> read(const std::string& key) = 0;
};

}  // namespace velmor::platform
