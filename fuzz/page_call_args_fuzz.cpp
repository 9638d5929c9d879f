// Fuzzes a page call's arguments as the window shell reads them: the bounded JSON reader
// and the argument reader on what it gives. No crash, no sanitizer report, a refusal is
// one of the shell's texts, and accepted arguments can be copied and written out. Texts
// past the limits write a diagnostic; run with -close_fd_mask=2 to keep them quiet.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/page_call.h"

namespace platform = velmor::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto args = platform::read_page_call_arguments(input);
  if (!args) {
    const std::string& text = args.error();
    if (text != platform::invalid_arguments_text && text != platform::nested_arguments_text &&
        text != platform::oversized_arguments_text) {
      std::abort();
    }
    return 0;
  }
  platform::PageCall call{"velmor_fuzz", *args, "main", std::nullopt, platform::Responder()};
  if (call.args != *args) std::abort();
  for (const char* key : {"url", "on", "event", "id", ""}) {
    (void)call.string_arg(key);
    (void)call.bool_arg(key);
    (void)call.unsigned_arg(key);
  }
  (void)call.args.dump(-1, ' ', true, platform::Json::error_handler_t::replace);
  return 0;
}
