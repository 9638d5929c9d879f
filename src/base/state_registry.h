// Shared state looked up by its type: each subsystem registers its one state object at
// startup and tasks fetch it when they run. A task may run before the state it wants is
// registered, so a missing type is an ordinary null, not an error.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace velmor::rt {

class StateRegistry {
 public:
  // Any thread. Registers `state` as the T; false (and nothing changes) when a T is
  // already registered or `state` is null.
  template <typename T>
  bool manage(std::shared_ptr<T> state) {
    if (!state) return false;
    std::lock_guard lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // Any thread. The registered T, or null when there is none yet.
  template <typename T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace velmor::rt
