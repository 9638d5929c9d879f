// The few things about addresses that the app leans on directly, plus the
// regressions found by fuzzing. Everything else is the conformance suite's.
#include <gtest/gtest.h>

#include "base/url.h"

namespace velmor::url {
namespace {

Url must_parse(std::string_view input, const Url* base = nullptr) {
  auto u = parse(input, base);
  EXPECT_TRUE(u.has_value()) << input << ": " << (u ? "" : u.error().message);
  return u ? *u : Url();
}

TEST(Url, DefaultHttpsPortIsDropped) {
  const Url u = must_parse("https://app.velmor.test:443/");
  EXPECT_EQ(u.port(), std::nullopt);
  EXPECT_EQ(u.href(), "https://app.velmor.test/");
  EXPECT_EQ(u.origin(), "https://app.velmor.test");
}

TEST(Url, ExplicitPortIsKept) {
  const Url u = must_parse("https://app.velmor.test:8443/?desktop=6.0.3");
  EXPECT_EQ(u.port(), 8443);
  EXPECT_EQ(u.host_and_port(), "app.velmor.test:8443");
  EXPECT_EQ(u.origin(), "https://app.velmor.test:8443");
  EXPECT_EQ(u.search(), "?desktop=6.0.3");
}

TEST(Url, HostIsLowerCased) {
  const Url u = must_parse("HTTPS://App.Velmor.TEST/Settings");
  EXPECT_EQ(u.scheme(), "https");
  EXPECT_EQ(u.host(), "app.velmor.test");
  EXPECT_EQ(u.pathname(), "/Settings");  // the path keeps its case
}

TEST(Url, Userinfo) {
  const Url u = must_parse("https://us er:p@ss:w@app.velmor.test/");
  EXPECT_EQ(u.username(), "us%20er");
  EXPECT_EQ(u.password(), "p%40ss%3Aw");
  EXPECT_EQ(u.href(), "https://us%20er:p%40ss%3Aw@app.velmor.test/");
}

TEST(Url, CustomSchemeCallback) {
  const Url u = must_parse("velmor://auth/callback?code=abc&state=xyz");
  EXPECT_FALSE(u.is_special());
  EXPECT_EQ(u.host(), "auth");
  EXPECT_EQ(u.pathname(), "/callback");
  EXPECT_EQ(u.query(), "code=abc&state=xyz");
  EXPECT_EQ(u.origin(), "null");
}

TEST(Url, FailuresSayWhy) {
  EXPECT_EQ(parse("/settings").error().message, "relative URL without a base");
  EXPECT_EQ(parse("https://app.velmor.test:99999/").error().message, "invalid port number");
  EXPECT_EQ(parse("https://[::1/").error().message, "invalid IPv6 address");
  EXPECT_EQ(parse("https://a b/").error().message, "invalid domain character");
}

TEST(Url, IllFormedUtf8IsReplacementCharacter) {
  const Url u = must_parse("https://app.velmor.test/\xC3(\xF0\x9F\x98?\xFF#\xE2\x82");
  EXPECT_EQ(u.pathname(), "/%EF%BF%BD(%EF%BF%BD");
  EXPECT_EQ(u.search(), "?%EF%BF%BD");
  EXPECT_EQ(u.hash(), "#%EF%BF%BD");
  EXPECT_FALSE(parse("https://\xFF.test/").has_value());
}

// What we serialize must read back as itself; the first entry is the fuzzer's
// first report (a harness mistake then, kept because spaces in opaque paths
// are easy to get wrong).
TEST(Url, SerializationReparsesToItself) {
  for (const char* input : {"a: foo.com", "sc:x ?q", "sc:x #f", "web+demo:/.//not-a-host/", "file:///C|/../x",
                            "http://[::127.0.0.1]:080/%2e%2E/a?b#c", "sc://%5B/", "blob:https://a.test/x"}) {
    auto first = parse(input);
    ASSERT_TRUE(first.has_value()) << input;
    auto again = parse(first->href());
    ASSERT_TRUE(again.has_value()) << input << " -> " << first->href();
    EXPECT_EQ(again->href(), first->href()) << input;
  }
}

}  // namespace
}  // namespace velmor::url
