// What macOS asks of a program before it may have alerts: the push service knows a
// program by its installed application bundle, and serves only programs signed with the
// entitlement "com.apple.developer.aps-environment" set to "production". Plain C++, so
// these rules are tested on every desktop; mac.alerts.mm answers with them.
#pragma once

#include <filesystem>
#include <string_view>

namespace velmor::platform::mac {

inline constexpr const char* push_entitlement = "com.apple.developer.aps-environment";

// Whether `executable` lies in the Contents/MacOS folder of an ".app" bundle, judged on
// the path's own components: "MacOS" and "Contents" byte for byte, and "app" after the
// last dot of the bundle folder's name. Where the bundle lies is not looked at.
bool is_in_app_bundle(const std::filesystem::path& executable);

// Whether the entitlement's value, in UTF-8 with unconvertible characters as U+FFFD,
// admits the production push service: exactly "production" ("development" is refused
// like any other value).
bool is_production_push_environment(std::string_view value);

}  // namespace velmor::platform::mac
