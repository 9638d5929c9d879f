// The page's contract with the program, in one place for every desktop: the globals a
// top-level document finds or may define, the application events it can listen to, the
// page-side script behind window.__VELMOR_IPC__, and the scripts the program evaluates
// to call the page back. A backend adds only the transport (how a call reaches the
// program and its reply comes back, how a script is evaluated) and the sender's identity
// (which frame and document a call came from, known from where it arrived). Subsystems
// build what they evaluate in a page here and write no JavaScript of their own.
#pragma once

#include <string>
#include <string_view>

#include "platform/page_call.h"

namespace velmor::platform::page_api {

// What the program defines in every top-level document before the page's own scripts
// run; neither can be replaced or deleted by the page.
inline constexpr std::string_view ipc_global = "__VELMOR_IPC__";
inline constexpr std::string_view shell_global = "__VELMOR_SHELL__";

// What the page may define for the program to call. A page without one is left alone.
inline constexpr std::string_view login_item_callback = "__velmorLoginItem";
inline constexpr std::string_view update_found_callback = "__velmorUpdateFound";
inline constexpr std::string_view check_updates_callback = "__velmorCheckUpdates";

// Page operations of the shell itself: subscribing to application events. They go
// through the permission check like every page command.
inline constexpr std::string_view event_listen_operation = "event:listen";
inline constexpr std::string_view event_unlisten_operation = "event:unlisten";

// The application events a page can listen to.
inline constexpr std::string_view push_route_event = "push-route";

// The page-side API as a function expression of one argument, the transport's sender:
//   send(address, origin, nameJson, argsJson, resolve, reject)
// called once per invoke with the calling document's address and origin (read from the
// document through getters taken before any page script ran), the command name and its
// arguments as JSON texts, and the promise's two functions, exactly one of which the
// transport calls once. Evaluated and called with the sender for each new top-level
// document, it defines window.__VELMOR_IPC__ ({invoke, listen}, frozen, neither
// writable nor configurable). A backend that knows the caller from its own channel may
// ignore the address and origin; no backend may trust them over what it knows.
std::string_view ipc_api_factory();

// The script that hands an application event to the page's listeners. ASCII only.
std::string event_dispatch_script(std::string_view event, const Json& payload);

// The script that defines window.__VELMOR_SHELL__ as the frozen `members`, serialised
// compactly with the keys in byte order.
std::string shell_object_script(const Json& members);

// The page callbacks: "window.__velmorX && window.__velmorX(...);".
// After "Open at Login" changed: the state the system now reports.
std::string login_item_changed_script(bool on);
// A newer release is offered: its version, null when it is not UTF-8.
std::string update_found_script(const std::string& version);
// The menu's "Check for Updates...": the page's own check, as asked for by the user.
std::string check_updates_script();

// The menu's "Settings": the page's settings route.
std::string open_settings_script();

}  // namespace velmor::platform::page_api
