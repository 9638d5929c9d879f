#include "bridge/auth_callback_state.h"

#include <algorithm>
#include <optional>

#include "base/diagnostics.h"

namespace velmor::bridge {

void queue_auth_callback(AuthCallbackState& state, std::string address) {
  auto dropped_oldest = state.pending.with_lock([&address](std::deque<std::string>& pending) {
    if (std::find(pending.begin(), pending.end(), address) != pending.end()) return false;
    // Anyone can hand us callbacks: the newest is the likeliest to be the sign-in the
    // person has just finished, so a full queue makes room by letting the oldest go.
    const bool full = pending.size() >= max_pending_auth_callbacks;
    if (full) pending.pop_front();
    pending.push_back(std::move(address));
    return full;
  });
  if (!dropped_oldest) diag("auth callback memory unavailable");
  else if (*dropped_oldest) diag("auth callback queue full: the oldest callback was dropped");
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
