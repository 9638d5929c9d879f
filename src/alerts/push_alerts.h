// The push alerts: what turning alerts on and off, the registration callbacks and the
// routing of opened alerts share. One per program, made by start-up and kept until the
// process ends; until setup_push_alerts connects it to the desktop's alerts, every
// alert operation fails or does nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "alerts/web_push_keys.h"
#include "base/runtime.h"
#include "base/poison_mutex.h"
#include "base/watch_cell.h"
#include "platform/alerts.h"
#include "platform/app_views.h"

namespace velmor::alerts {

// The latest outcome of a registration with the push service.
struct DeviceToken {
  // What the web app's server needs to reach this device, as the page receives it: on
  // macOS the push service's token in lowercase hexadecimal; where a Web Push
  // distributor serves the desktop, the subscription as JSON text (docs/alerts.md).
  std::string value;
};
struct RegistrationFailure {
  std::string message;  // for the page
};
using RegistrationOutcome = std::variant<std::monostate, DeviceToken, RegistrationFailure>;

struct PushState {
  // Route of the last opened alert, until the page's listener takes it.
  std::optional<std::string> pending_route;
  // Taken anew by every enable and disable: a request acts only while it still holds
  // the latest value, so the latest request wins and older ones end quietly.
  std::uint64_t generation = 0;
  // A granted registration may still deliver a token; callbacks are ignored otherwise.
  bool awaiting_token = false;
  // The page in the main window has said that it listens for "push-route".
  bool listener_ready = false;
  // A Web Push distributor gave an endpoint for the current registration: messages are
  // read until alerts are turned off or the distributor ends the registration.
  bool web_push_registered = false;
};

struct PushAlerts {
  PushAlerts(platform::Windows& windows, platform::AlertService& service, rt::Runtime& runtime,
             std::filesystem::path keys_folder = {})
      : windows(windows),
        service(service),
        runtime(runtime),
        keys_folder(std::move(keys_folder)),
        registration_outcome(std::monostate{}) {}

  platform::Windows& windows;        // the main thread and the main window
  platform::AlertService& service;   // the desktop's alerts
  rt::Runtime& runtime;              // the token's deadline is a timer on it
  // The user's data folder, where the device's Web Push keys are kept; empty: none.
  const std::filesystem::path keys_folder;
  // The device's Web Push keys once read or made. Main thread only.
  std::optional<DeviceKeys> device_keys;
  // Written by the registration callbacks and the commands, watched by enables.
  rt::WatchWriter<RegistrationOutcome> registration_outcome;
  // Never held across a platform call, a hand-over to the main thread, a wait or a
  // write to registration_outcome.
  rt::PoisonMutex<PushState> state;
  // The desktop routes its alert callbacks to the program. Set once by the set-up on the
  // main thread before the loop runs, before any command or callback can read it.
  bool available = false;
};

}  // namespace velmor::alerts
