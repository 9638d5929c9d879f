// Fuzzes the URL parser: no crash, no sanitizer report, and what we serialize
// parses back to itself (with and without a base), since the app stores and
// compares addresses in serialized form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/url.h"

namespace {

namespace url = velmor::url;

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n  input: %.*s\n  first: %s\n  again: %s\n", what, static_cast<int>(input.size()),
               input.data(), a.c_str(), b.c_str());
  std::abort();
}

void check(std::string_view input, const url::Url* base) {
  auto first = url::parse(input, base);
  if (!first) return;
  const std::string& href = first->href();
  for (char c : href) {
    if (static_cast<unsigned char>(c) >= 0x7F || static_cast<unsigned char>(c) < 0x20) {
      fail("serialization has a byte that must have been encoded", input, href, "");
    }
  }
  auto again = url::parse(href);
  if (!again) fail("serialization does not parse", input, href, again.error().message);
  if (again->href() != href) fail("serialization does not parse to itself", input, href, again->href());
  // The getters must not trip over anything the parser produced.
  (void)first->origin();
  (void)first->host_and_port();
  (void)first->search();
  (void)first->hash();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const url::Url http_base = *url::parse("https://user:pw@app.velmor.test:8443/dir/file?q=1#f");
  static const url::Url file_base = *url::parse("file:///C:/dir/file");
  static const url::Url opaque_base = *url::parse("sc:opaque?q");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, nullptr);
  check(input, &http_base);
  check(input, &file_base);
  check(input, &opaque_base);
  (void)url::domain_to_ascii(input);
  (void)url::domain_to_ascii(input, true);
  return 0;
}
