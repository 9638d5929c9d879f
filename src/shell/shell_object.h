// The shell object: the frozen description of the native shell that every top-level
// document finds as window.__VELMOR_SHELL__ before its own scripts run.
#pragma once

#include <string>

namespace velmor::shell {

// The installing script (platform::page_api::shell_object_script) with this program's
// members.
std::string shell_object_script();

}  // namespace velmor::shell
