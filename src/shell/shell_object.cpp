/*
 * Gathers the members that describe this shell to a page and has the platform's page API turn them
 * into the script.
 */
#include "shell/shell_object.h"

#include "platform/page_api.h"
#include "shell/config.h"

namespace velmor::shell {

std::string shell_object_script() {
  const platform::Json members = {
      {"frame", "overlay"}, {"loginItem", true}, {"push", true},
      {"store", false},     {"updates", true},   {"version", std::string(version)},
  };
  return platform::page_api::shell_object_script(members);
}

}  // namespace velmor::shell
