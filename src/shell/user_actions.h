// What a page may start only from a person's action (a click, a key press), and then
// once per action: a pop-up or a payment page handed to the system browser, a download.
// Without that rule any frame could start them without end, a third-party widget or a
// foreign page included.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

#include "platform/window.h"

namespace velmor::shell {

class OneUsePerAction {
 public:
  // Whether a request of `gesture` may go on: the first request of each action takes
  // the action; a request of no action, or of one already taken, is refused with one
  // diagnostic line, which names the request `what` ("download", "new window").
  bool admit(platform::UserGesture gesture, std::string_view what);

 private:
  // The actions taken lately. Requests of an action come soon after it, and those of
  // two actions may come in either order.
  std::deque<std::uint64_t> used_;
};

}  // namespace velmor::shell
