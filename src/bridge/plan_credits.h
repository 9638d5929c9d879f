// The plan-credits settings screen of the web app: where a billing return lands, and
// the first address of the page's external-link list.
#pragma once

#include <string>
#include <string_view>

#include "shell/web_app.h"

namespace velmor::bridge {

inline std::string plan_credits_address() { return shell::web_app_origin() + "/#settings/plan-credits"; }

// Evaluated in a page that is already on the web app: a page already on the screen is
// reloaded (the user may have just bought credits), any other moves to it in place.
inline constexpr std::string_view plan_credits_script =
    "if (location.hash === '#settings/plan-credits') { location.reload(); } "
    "else { location.hash = '#settings/plan-credits'; }";

}  // namespace velmor::bridge
