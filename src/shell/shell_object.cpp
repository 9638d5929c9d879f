#include "shell/shell_object.h"

#include <nlohmann/json.hpp>

#include "shell/config.h"

namespace velmor::shell {

std::string shell_object_script() {
  // nlohmann::json keeps object keys in a std::map, so dump() writes them in byte order.
  const nlohmann::json members = {
      {"frame", "overlay"}, {"loginItem", true}, {"push", true},
      {"store", false},     {"updates", true},   {"version", std::string(version)},
  };
  return "Object.defineProperty(window, '__VELMOR_SHELL__', { value: Object.freeze(" + members.dump() +
         "), configurable: false, writable: false });";
}

}  // namespace velmor::shell
