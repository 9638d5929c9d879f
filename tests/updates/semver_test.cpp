// Semantic versions: the syntax of Semantic Versioning 2.0.0 and the updater's order.
#include "updates/semver.h"

#include <gtest/gtest.h>

namespace velmor::updates::semver {
namespace {

// Writing back must lose nothing: leading zeros in build metadata ("001") survive, and hyphens
// inside an identifier are not separators. The last text holds 2^64 - 1, the largest number a
// 64-bit field can take.
TEST(Semver, ParsesAndWritesBackTheSameText) {
  for (const char* text : {"0.0.0", "6.0.3", "1.2.3-alpha", "1.2.3-alpha.1", "1.2.3-0.3.7", "1.2.3-x-y-z.--",
                           "1.2.3+build", "1.2.3+001.0x", "1.2.3-rc.1+exp.sha.5114f85",
                           "18446744073709551615.0.0"}) {
    auto v = parse(text);
    ASSERT_TRUE(v) << text << ": " << v.error();
    EXPECT_EQ(v->to_string(), text);
  }
  auto v = parse("1.2.3-rc.1+b.7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  // Identifiers are split at the dots and kept as text, numeric ones included, so "rc.1" gives
  // "rc" and "1".
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"b", "7"}));
}

// Each message names the part being read and what stopped it. Leading zeros are refused in the
// three numbers and in numeric pre-release identifiers, but not in build metadata. A character
// outside ASCII is reported by its first byte, 0xC3 for the two-byte letter here, and
// 18446744073709551616 is one more than fits.
TEST(Semver, RefusesWhatTheSyntaxDoesNotAllow) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "empty string, expected a semantic version"},
      {"1", "unexpected end of input while parsing minor version number"},
      {"1.2", "unexpected end of input while parsing patch version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.03", "invalid leading zero in patch version number"},
      {"1,2.3", "unexpected character ',' after major version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a_b", "unexpected character '_' after pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a+b", "unexpected character '+' after build metadata"},
      {"1.2.3-\xc3\xa9", "unexpected character byte 0xC3 in pre-release identifier"},
      {"18446744073709551616.0.0", "value of major version number exceeds 18446744073709551615"},
  };
  for (const auto& c : cases) {
    const auto v = parse(c.text);
    // A text accepted by mistake shows up as "parsed as" and the version read, in place of the
    // missing error.
    EXPECT_EQ(v ? "parsed as " + v->to_string() : v.error(), c.error) << c.text;
  }
}

// Numeric identifiers compare as numbers and sit below words, so 2 comes before 10 and 10 before
// "alpha". Semantic Versioning ignores build metadata for precedence, but here it decides between
// otherwise equal versions: none is lowest, "2" is below "02" although both mean two, and "10" is
// below "10.0".
TEST(Semver, OrdersReleasesWithBuildMetadataBreakingTies) {
  // Each version is below the next.
  const char* ascending[] = {
      "0.0.1",         "0.1.0",           "1.0.0-0",        "1.0.0-2",        "1.0.0-10",
      "1.0.0-alpha",   "1.0.0-alpha.1",   "1.0.0-alpha.beta", "1.0.0-beta",   "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1",      "1.0.0",          "1.0.0+0",        "1.0.0+2",
      "1.0.0+02",      "1.0.0+10",        "1.0.0+10.0",     "1.0.0+a",        "1.0.0+b",
      "1.0.1",         "1.10.0",          "2.0.0",          "10.0.0",
  };
  // Neighbours are compared, 23 pairs for the 24 versions, and in both directions so that the two
  // operators must agree.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = parse(ascending[i]), higher = parse(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_LT(*lower, *higher) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(*higher, *lower) << ascending[i + 1] << " > " << ascending[i];
  }
  // Versions are equal when their build metadata matches too.
  EXPECT_EQ(*parse("1.0.0-rc.1+x"), *parse("1.0.0-rc.1+x"));
}

}  // namespace
}  // namespace velmor::updates::semver
