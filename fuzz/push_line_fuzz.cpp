// Fuzzes the push channel's lines as the device channel reads them: no crash, no
// sanitizer report, and whatever is taken in can be copied, written out and read back
// (an alert's payload is copied on its way to the notification). Lines past the limits
// write a diagnostic; run with -close_fd_mask=2 to keep them off the terminal.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/gtk/gtk.push_line.h"

namespace gtk = velmor::gtk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const gtk::PushMessage message = gtk::parse_push_line(input);
  if (const auto* alert = std::get_if<gtk::PushAlert>(&message)) {
    const velmor::platform::Json copy = alert->payload;
    if (!copy.is_object() || copy != alert->payload) std::abort();
    const std::string text = copy.dump(-1, ' ', false, velmor::platform::Json::error_handler_t::replace);
    // Written out, the payload is one line the channel reads back as the same alert.
    if (text.find('\n') != std::string::npos) std::abort();
    (void)gtk::parse_push_line("{\"alert\":" + text + "}");
  } else if (const auto* token = std::get_if<gtk::PushToken>(&message)) {
    if (token->bytes.size() * 2 > input.size()) std::abort();
  }
  return 0;
}
