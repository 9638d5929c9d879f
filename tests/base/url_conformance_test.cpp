// The browsers' shared URL suite (web-platform-tests), read at test time from
// its copy in data/wpt: urltestdata.json for parsing and serializing,
// toascii.json for domain to ASCII. Every case has to match, apart from the
// few listed below whose answer needs newer Unicode data than the ICU we
// build with.
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/url.h"
#include "support/files.h"

namespace velmor::url {
namespace {

using nlohmann::json;

json load(const char* name) {
  const std::string path = std::string(VELMOR_CONFORMANCE_DIR) + "/" + name;
  const std::string text = test_support::read_file(path);
  if (text.empty()) {
    ADD_FAILURE() << "cannot read " << path;
    return json::array();
  }
  return json::parse(text);
}

// Inputs shown escaped: many cases are about control characters and
// unpaired bytes.
std::string show(const std::string& s) { return json(s).dump(-1, ' ', true, json::error_handler_t::replace); }

std::string show(const json& j) { return j.is_string() ? show(j.get<std::string>()) : j.dump(); }

// toascii.json inputs whose expected output comes from a later UTS #46 /
// Unicode release than ICU 72 (Unicode 15.0) carries. Each covers the input
// both through domain to ASCII and as the host of a URL.
struct Exception {
  const char* input;
  const char* reason;
};

// clang-format off
constexpr Exception kIdnaExceptions[] = {
    {"look\xE1\xA0\x8Eout.net",
     "U+180E MONGOLIAN VOWEL SEPARATOR is ignored from UTS #46 15.1 on; Unicode 15.0 disallows it"},
    {"look\xE2\x81\xAB" "out.net",
     "U+206B ACTIVATE SYMMETRIC SWAPPING is ignored from UTS #46 15.1 on; Unicode 15.0 disallows it"},
    {"\xD3\x80.com",
     "U+04C0 CYRILLIC LETTER PALOCHKA maps to U+04CF from UTS #46 15.1 on; Unicode 15.0 disallows it"},
    {"\xF0\xAF\xA1\xA8.com",
     "U+2F868 CJK COMPATIBILITY IDEOGRAPH-2F868 maps to U+36FC from UTS #46 15.1 on; Unicode 15.0 disallows it"},
    {"\xE2\x86\x83.com",
     "U+2183 ROMAN NUMERAL REVERSED ONE HUNDRED maps to U+2184 from UTS #46 15.1 on; Unicode 15.0 disallows it"},
    {"\xE1\xBA\x9E.com",
     "U+1E9E LATIN CAPITAL LETTER SHARP S maps to U+00DF from UTS #46 15.1 on; Unicode 15.0 maps it to \"ss\""},
    {"\xE1\xBA\x9E.foo.com",
     "U+1E9E LATIN CAPITAL LETTER SHARP S maps to U+00DF from UTS #46 15.1 on; Unicode 15.0 maps it to \"ss\""},
};
// clang-format on

const char* idna_exception(const std::string& input) {
  for (const auto& e : kIdnaExceptions) {
    if (input == e.input) return e.reason;
  }
  return nullptr;
}

// What went wrong for one case, empty when it passed.
std::string check_url_case(const json& c) {
  const std::string input = c.at("input").get<std::string>();
  std::optional<Url> base;
  if (c.contains("base") && c["base"].is_string()) {
    auto b = parse(c["base"].get<std::string>());
    if (!b) return "base does not parse: " + b.error().message;
    base = std::move(*b);
  }
  auto result = parse(input, base ? &*base : nullptr);
  if (c.value("failure", false)) {
    if (result) return "parsed to " + show(result->href()) + " but must fail";
    return "";
  }
  if (!result) return "failed (" + result.error().message + ") but must parse to " + show(c.at("href"));
  const Url& u = *result;
  std::ostringstream diffs;
  auto compare = [&](const char* name, const std::string& actual) {
    const std::string expected = c.at(name).get<std::string>();
    if (actual != expected) diffs << "\n    " << name << ": got " << show(actual) << ", want " << show(expected);
  };
  compare("href", u.href());
  compare("protocol", u.protocol());
  compare("username", u.username());
  compare("password", u.password());
  compare("host", u.host_and_port());
  compare("hostname", u.hostname());
  compare("port", u.port_string());
  compare("pathname", u.pathname());
  compare("search", u.search());
  compare("hash", u.hash());
  if (c.contains("origin")) compare("origin", u.origin());
  return diffs.str();
}

TEST(UrlConformance, UrlTestData) {
  const json cases = load("urltestdata.json");
  int total = 0, passed = 0;
  for (const json& c : cases) {
    if (!c.is_object()) continue;  // comments
    ++total;
    const std::string problem = check_url_case(c);
    if (problem.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << "input " << show(c.at("input")) << " base " << show(c.value("base", json()))
                    << ": " << problem;
    }
  }
  EXPECT_GT(total, 800) << "urltestdata.json looks truncated";
  std::cout << "[ url      ] urltestdata.json: " << passed << "/" << total << " passed\n";
}

// Checks one toascii.json case both ways: domain to ASCII itself, and the
// input as the host of "https://{input}/x" (null output = must fail).
std::string check_toascii_case(const json& c) {
  const std::string input = c.at("input").get<std::string>();
  const json& output = c.at("output");
  std::ostringstream problems;

  auto direct = domain_to_ascii(input);
  if (output.is_null()) {
    if (direct) problems << "\n    domain_to_ascii: got " << show(*direct) << ", want failure";
  } else if (!direct) {
    problems << "\n    domain_to_ascii: failed (" << direct.error().message << "), want " << show(output);
  } else if (*direct != output.get<std::string>()) {
    problems << "\n    domain_to_ascii: got " << show(*direct) << ", want " << show(output);
  }

  auto in_url = parse("https://" + input + "/x");
  if (output.is_null()) {
    if (in_url) problems << "\n    as a host: parsed to " << show(in_url->href()) << ", want failure";
  } else if (!in_url) {
    problems << "\n    as a host: failed (" << in_url.error().message << "), want " << show(output);
  } else {
    const std::string want = output.get<std::string>();
    if (in_url->host_and_port() != want) problems << "\n    as a host: host " << show(in_url->host_and_port());
    if (in_url->hostname() != want) problems << "\n    as a host: hostname " << show(in_url->hostname());
    if (in_url->pathname() != "/x") problems << "\n    as a host: pathname " << show(in_url->pathname());
    if (in_url->href() != "https://" + want + "/x") problems << "\n    as a host: href " << show(in_url->href());
  }
  return problems.str();
}

TEST(UrlConformance, ToAscii) {
  const json cases = load("toascii.json");
  int total = 0, passed = 0, excepted = 0;
  for (const json& c : cases) {
    if (!c.is_object()) continue;
    ++total;
    const std::string input = c.at("input").get<std::string>();
    const std::string problem = check_toascii_case(c);
    const char* reason = idna_exception(input);
    if (reason != nullptr) {
      ++excepted;
      EXPECT_FALSE(problem.empty()) << "input " << show(input)
                                    << " is listed as an exception but now passes; take it off the list";
      continue;
    }
    if (problem.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << "input " << show(input) << ", want " << show(c.at("output")) << ":" << problem;
    }
  }
  EXPECT_GT(total, 80) << "toascii.json looks truncated";
  std::cout << "[ url      ] toascii.json: " << passed << "/" << total << " passed, " << excepted
            << " listed exceptions\n";
}

// Every listed exception must still be in the data; a stale entry would
// silently widen the list.
TEST(UrlConformance, ExceptionsAreInTheData) {
  const json cases = load("toascii.json");
  for (const auto& e : kIdnaExceptions) {
    bool found = false;
    for (const json& c : cases) found = found || (c.is_object() && c.at("input") == e.input);
    EXPECT_TRUE(found) << "exception " << show(std::string(e.input)) << " is not in toascii.json";
  }
}

}  // namespace
}  // namespace velmor::url
