#include "bridge/auth_callback_state.h"

#include <algorithm>
#include <optional>

#include "base/diagnostics.h"

namespace velmor::bridge {

void queue_auth_callback(AuthCallbackState& state, std::string address) {
  auto queued = state.pending.with_lock([&address](std::deque<std::string>& pending) {
    if (pending.size() >= max_pending_auth_callbacks) return;
    if (std::find(pending.begin(), pending.end(), address) != pending.end()) return;
    pending.push_back(std::move(address));
  });
  if (!queued) diag("auth callback memory unavailable");
}

platform::Reply take_auth_callback(AuthCallbackState& state) {
  auto oldest = state.pending.with_lock([](std::deque<std::string>& pending) -> std::optional<std::string> {
    if (pending.empty()) return std::nullopt;
    std::optional<std::string> front(std::move(pending.front()));
    pending.pop_front();
    return front;
  });
  if (!oldest) return platform::Reply::failure(std::string(auth_callback_unavailable));
  if (!*oldest) return platform::Reply::success(nullptr);
  return platform::Reply::success(std::move(**oldest));
}

}  // namespace velmor::bridge
