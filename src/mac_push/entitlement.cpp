/*
 * Checks the program's push entitlement: a failed read, a missing entitlement, a non-string and a
 * different value all give the same error.
 */
#include "mac_push/entitlement.h"

#include <string>

#include "mac_push/messages.h"

namespace velmor::mac_push {

Status check_push_entitlement(platform::Entitlements& entitlements) {
  auto value = entitlements.read(push_entitlement);
  if (!value || !*value) return fail(needs_signed_app);
  const auto* text = std::get_if<std::string>(&**value);
  if (!text || *text != push_environment) return fail(needs_signed_app);
  return {};
}

}  // namespace velmor::mac_push
