// The notification centre's delegate: how alerts show while the application is in
// front, and what happens when the user opens one. Its class is made at run time in the
// system's object runtime; its methods forward here.
#pragma once

#include <optional>
#include <string>

#include "platform/application.h"
#include "platform/notifications.h"

namespace velmor::mac_push {

// The module path, the class name and the application's version run together, so that
// another version's class in the same process never stands in for this one.
std::string notification_delegate_class_name();

// Main thread, once per process before the first delegate is made. Registers the class
// with its protocols and methods; when the name is taken already, uses the class of that
// name. Stops the process when there is neither.
platform::ObjectRuntime::ClassRef notification_delegate_class(platform::ObjectRuntime& runtime);

class NotificationDelegate final : public platform::NotificationDelegate {
 public:
  explicit NotificationDelegate(platform::Application& app) : app_(app) {}
  // Banner and sound; no badge, no list. The alert's route is not looked at.
  void will_present(OnceFunction<void(std::uint32_t options)> done) override;
  // Keeps the route (the empty text when there is none) as the one pending route and
  // hands the routing to the main thread; calls `done` in every case, without waiting.
  void did_receive_response(std::optional<std::string> route, OnceFunction<void()> done) override;

 private:
  platform::Application& app_;
};

}  // namespace velmor::mac_push
