// The page asks to show an address in the user's default browser. Only a fixed list of
// the product's own pages, the desktop sign-in hand-off and the two identity providers'
// authorize pages go out; every other address is refused, so a compromised or confused
// page cannot make the desktop open what it likes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/os_services.h"
#include "platform/page_call.h"

namespace velmor::bridge {

inline constexpr std::string_view address_not_allowed = "address is not allowed";

// What goes to the browser for the page's `raw` argument: the parser's serialisation,
// when one of the rules accepts `raw`; nullopt when none does.
std::optional<std::string> external_address_to_open(std::string_view raw);

// velmor_open_external, main thread: hands the accepted address to the launcher and
// replies null once the launcher has handed it to a browser, or "could not open the
// browser: <why>" with a diagnostic line when it failed. A refused address is logged and
// answered "address is not allowed" at once.
void open_external(platform::BrowserLauncher& browser, std::string_view raw, platform::Responder responder);

}  // namespace velmor::bridge
