// velmor-url ADDRESS [BASE]   prints how the app reads an address, as JSON.
// velmor-url --jsonl          reads {"input": ..., "base": ...} lines on stdin
//                             and prints one such object per line.
// Meant for checking our parser against a browser's `new URL(...)` by hand or
// from a script: the members are the URL API's getters, in the API's order.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/url.h"

namespace {

using nlohmann::ordered_json;
namespace url = velmor::url;

ordered_json describe(const std::string& input, const std::optional<std::string>& base_text) {
  const ordered_json failure = {{"failure", true}};
  std::optional<url::Url> base;
  if (base_text) {
    auto parsed_base = url::parse(*base_text);
    if (!parsed_base) return failure;
    base = std::move(*parsed_base);
  }
  auto parsed = url::parse(input, base ? &*base : nullptr);
  if (!parsed) return failure;
  const url::Url& u = *parsed;
  ordered_json out;
  out["href"] = u.href();
  out["protocol"] = u.protocol();
  out["username"] = u.username();
  out["password"] = u.password();
  out["host"] = u.host_and_port();
  out["hostname"] = u.hostname();
  out["port"] = u.port_string();
  out["pathname"] = u.pathname();
  out["search"] = u.search();
  out["hash"] = u.hash();
  return out;
}

// Our output may hold bytes that are not UTF-8 (they came in that way);
// they are shown as U+FFFD rather than failing the whole dump.
std::string dump(const ordered_json& j) {
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

int usage() {
  std::fputs("usage: velmor-url ADDRESS [BASE]\n       velmor-url --jsonl < lines\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--jsonl") {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      ordered_json request = ordered_json::parse(line, nullptr, false);
      if (request.is_discarded() || !request.is_object() || !request.contains("input") ||
          !request["input"].is_string()) {
        std::fprintf(stderr, "velmor-url: not a request: %s\n", line.c_str());
        return 2;
      }
      std::optional<std::string> base;
      if (request.contains("base") && request["base"].is_string()) base = request["base"].get<std::string>();
      std::cout << dump(describe(request["input"].get<std::string>(), base)) << '\n';
    }
    return 0;
  }
  if (argc < 2 || argc > 3) return usage();
  const std::string first = argv[1];
  if (first.size() > 1 && first[0] == '-' && first[1] == '-') return usage();
  std::optional<std::string> base;
  if (argc == 3) base = argv[2];
  std::cout << dump(describe(first, base)) << '\n';
  return 0;
}
