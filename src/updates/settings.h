// The updater's settings as the configuration carries them, checked when the application
// object is built: a non-https endpoint stops the start.
#pragma once

#include "base/error.h"
#include "platform/page_call.h"

namespace velmor::updates {

inline constexpr const char* plugin_name = "updater";

// Checks the "updater" section: every endpoint must be an https address unless
// "dangerousInsecureTransportProtocol" is true.
Status check_settings(const platform::Json& settings);

}  // namespace velmor::updates
