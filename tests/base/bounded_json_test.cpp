/*
 * Checks that JSON from outside is bounded in length and nesting before it is parsed. Two helpers
 * generate deep or merely long texts, which go through parse_bounded_json for its result and its
 * stderr line, and through json_nesting_depth for the count itself.
 */
#include "base/bounded_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmor {
namespace {

// `levels` arrays (or objects, each under the key "a") around `inner`, closed or not.
std::string nested(std::size_t levels, bool objects, std::string inner = "1", bool closed = true) {
  // nested(2, true) gives {"a":{"a":1}}. `inner` may itself be nested text, which is how the mixed
  // case gets its 100,000 levels.
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += objects ? "{\"a\":" : "[";
  text += inner;
  if (closed) text += std::string(levels, objects ? '}' : ']');
  return text;
}

// `count` arrays of depth 2 side by side in one array: long, but only 3 deep.
std::string siblings(int count) {
  // siblings(2) gives [[[0]],[[1]]]. With 30,000 of them, 60,001 brackets open but at most 3 at a
  // time, so counting openings instead of depth would wrongly refuse it.
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += (i ? ",[[" : "[[") + std::to_string(i) + "]]";
  return text + "]";
}

TEST(BoundedJson, DeepOrLongTextsAreRefusedBeforeParsingWithOneLine) {
  constexpr std::size_t max_bytes = 4 * 1024 * 1024;
  const std::string deep_line = "[velmor] test input refused: nested deeper than 64 levels\n";
  // 64 levels pass and 65 do not. Exceeding a limit prints one line, while malformed text is
  // refused without one. The two quotes put the long string 2 bytes over max_bytes.
  struct Case {
    const char* name;
    std::string text;
    std::optional<JsonRefusal> refusal;  // nullopt: parsed
    std::string line;
  } cases[] = {
      {"a scalar", "\"x\"", std::nullopt, ""},
      {"64 arrays", nested(64, false), std::nullopt, ""},
      {"64 objects", nested(64, true), std::nullopt, ""},
      {"65 arrays", nested(65, false), JsonRefusal::too_deep, deep_line},
      {"65 objects", nested(65, true), JsonRefusal::too_deep, deep_line},
      {"100,000 arrays", nested(100000, false), JsonRefusal::too_deep, deep_line},
      {"100,000 objects", nested(100000, true), JsonRefusal::too_deep, deep_line},
      {"100,000 arrays never closed", nested(100000, false, "", false), JsonRefusal::too_deep, deep_line},
      {"mixed, 100,000 deep", nested(50000, false, nested(50000, true)), JsonRefusal::too_deep, deep_line},
      {"many shallow siblings", siblings(30000), std::nullopt, ""},
      {"brackets inside strings", "[\"" + std::string(100000, '[') + "\\\"{{{\"]", std::nullopt, ""},
      {"an escaped backslash ends no string", nested(63, false, "\"\\\\\""), std::nullopt, ""},
      {"malformed", "{not json", JsonRefusal::malformed, ""},
      {"too long", "\"" + std::string(max_bytes, 'x') + "\"", JsonRefusal::too_large,
       "[velmor] test input refused: longer than 4194304 bytes\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto value = parse_bounded_json("test input", c.text, max_bytes);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.name;
    if (c.refusal) {
      ASSERT_FALSE(value) << c.name;
      EXPECT_EQ(value.error(), *c.refusal) << c.name;
    } else {
      ASSERT_TRUE(value) << c.name;
      const nlohmann::json copy = *value;  // what ran the stack out before
      EXPECT_EQ(copy, *value) << c.name;
    }
  }
}

TEST(BoundedJson, NestingIsCountedOutsideStringsAndStopsPastTheLimit) {
  struct Case {
    std::string text;
    std::size_t depth;
  } cases[] = {
      {"1", 0}, {"[]", 1}, {"[[],{}]", 2}, {"{\"[\":[\"]\"]}", 2}, {"]]][[", 2}, {"\"\\\"[\"", 0},
      {nested(1000000, false), 11},  // the limit below is 10
  };
  // Closing brackets do not take the count below zero: "]]][[" gives 2, not a negative depth. Past
  // the limit the count stops at one more, so a million levels give 11.
  for (const auto& c : cases) EXPECT_EQ(json_nesting_depth(c.text, 10), c.depth) << c.text.substr(0, 40);
}

}  // namespace
}  // namespace velmor
