// Strict standard base64 with the update protocol's error texts.
#include "updates/base64.h"

#include <gtest/gtest.h>

namespace velmor::updates {
namespace {

// Texts of zero to six bytes take the encoding through all three remainders of a length divided by
// three, so with two, one and no "=" at the end, and a text of raw bytes must survive as well. The
// second test pins the exact message for each kind of malformed input.
TEST(Base64, DecodesWhatItEncodes) {
  for (const std::string& text : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar",
                                                         std::string("\0\xff\x80", 3)}) {
    const std::string encoded = encode_base64(text);
    auto decoded = decode_base64(encoded);
    ASSERT_TRUE(decoded) << encoded << ": " << decoded.error();
    EXPECT_EQ(*decoded, text) << encoded;
  }
  EXPECT_EQ(encode_base64(std::string_view("foobar")), "Zm9vYmFy");
  EXPECT_EQ(encode_base64(std::string_view("fo")), "Zm8=");
  EXPECT_EQ(encode_base64(std::string_view("f")), "Zg==");
}

TEST(Base64, RefusesEveryMalformedTextWithItsText) {
  struct Case {
    std::string input;
    // A symbol is reported by its byte value and its offset from 0. In "Zh==" the "h" stands for
    // 33, binary 100001: two bits complete the only byte and the other four must be zero, as in
    // "Zg==". In "Zm9=" the "9" is 61, 111101, whose last two bits must be zero, as in "Zm8=".
    std::string error;
  } cases[] = {
      {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
      {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
      {"Zm9-", "Invalid symbol 45, offset 3."},   // the URL-safe alphabet is another one
      {"Zm9_", "Invalid symbol 95, offset 3."},
      {"Zm=v", "Invalid symbol 61, offset 2."},   // padding in the middle
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {std::string("Zm9\xc3\xa9", 5), "Invalid symbol 195, offset 3."},
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Z===", "Invalid input length: 4"},
      {"Zg", "Invalid padding"},      // padding is required
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zm9v=", "Invalid padding"},
      {"====", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // bits beyond the last byte
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& c : cases) {
    auto decoded = decode_base64(c.input);
    ASSERT_FALSE(decoded) << c.input;
    EXPECT_EQ(decoded.error(), c.error) << c.input;
  }
}

}  // namespace
}  // namespace velmor::updates
