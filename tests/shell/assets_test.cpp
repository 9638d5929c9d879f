/*
 * Checks the assets built into the program: the start page, the font and its licence, the window
 * icon and the updater's public key. The page tests read /index.html through one helper and search
 * its text, so they depend on the exact spelling of its tags. The script hash is computed afresh
 * from the served page and compared with the one the program reports, which ties the two together
 * when the page is edited. The libsodium helpers encode that hash and decode the key, and the
 * tests that use them call sodium_init first.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "shell/hosts.h"

namespace velmor::shell {
namespace {

// Moves on by one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t count(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t pos = hay.find(needle); pos != std::string_view::npos; pos = hay.find(needle, pos + 1)) ++n;
  return n;
}

// The encoded length from libsodium includes a closing NUL, which pop_back removes: 32 bytes need
// 45 characters of room and give a string of 44.
std::string base64(const unsigned char* data, size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// Decoded data is shorter than its base64 text, so a buffer of the text's size is enough. With an
// end pointer given, libsodium can stop at a foreign character and still report success; comparing
// end with the end of the text is what turns that into nullopt.
std::optional<std::string> unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t size = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// ASSERT macros need a function returning void, so a missing page is recorded as a failure here
// and returned as an empty string for the caller to deal with.
std::string start_page() {
  std::optional<std::string> page = find_asset("/index.html");
  EXPECT_TRUE(page.has_value());
  return page.value_or("");
}

TEST(ShellAssets, StartPageHandsOverToTheWebApp) {
  const std::string page = start_page();
  ASSERT_FALSE(page.empty());
  const std::string origin = "https://" + std::string(hosts::web_app);
  const std::string hand_over = "window.location.replace(\"" + origin + "/?desktop=6.0.3\");";
  const size_t open = page.find("<script>");
  const size_t close = page.find("</script>", open);
  // Covers a missing opening tag as well: a search that starts at npos finds nothing, so close is
  // npos too.
  ASSERT_NE(close, std::string::npos);
  EXPECT_NE(page.substr(open, close - open).find(hand_over), std::string::npos);
  EXPECT_NE(page.find("href=\"" + origin + "/\""), std::string::npos);
  // No template marker may be left unfilled in the served page.
  EXPECT_EQ(page.find("{{"), std::string::npos);
  EXPECT_NE(page.find("<title>Velmor</title>"), std::string::npos);
  EXPECT_EQ(asset_mime_type("/index.html"), "text/html;charset=utf-8");
}

// One <style in total and one with the nonce together mean that the only style element carries it.
// Style attributes are ruled out because a nonce in a content security policy does not cover them.
TEST(ShellAssets, StartPageHasOneNoncedStyleAndOneScript) {
  const std::string page = start_page();
  EXPECT_EQ(count(page, style_nonce_placeholder), 1u);
  EXPECT_EQ(count(page, "<style nonce=\"" + std::string(style_nonce_placeholder) + "\">"), 1u);
  EXPECT_EQ(count(page, "<style"), 1u);
  EXPECT_EQ(count(page, "<script"), 1u);
  EXPECT_EQ(count(page, " style="), 0u);
}

TEST(ShellAssets, ScriptHashMatchesTheServedPage) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  const std::string page = start_page();
  const size_t open = page.find("<script>");
  ASSERT_NE(open, std::string::npos);
  const size_t body = open + std::string_view("<script>").size();
  const size_t close = page.find("</script>", body);
  ASSERT_NE(close, std::string::npos);
  // The browser hashes exactly the bytes between the tags, so line breaks and indentation belong
  // to the script.
  const std::string script = page.substr(body, close - body);

  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  const std::string expected = "'sha256-" + base64(digest, sizeof digest) + "'";
  EXPECT_EQ(start_page_script_hash(), expected);
  // 8 characters for the quote and "sha256-", 44 for the base64 of 32 bytes, and 1 for the closing
  // quote.
  EXPECT_EQ(start_page_script_hash().size(), 53u);
}

TEST(ShellAssets, FontAndLicence) {
  std::optional<std::string> font = find_asset("/Geist-Variable.woff2");
  ASSERT_TRUE(font.has_value());
  ASSERT_GE(font->size(), 4u);
  // The signature that opens a WOFF2 file.
  EXPECT_EQ(font->substr(0, 4), "wOF2");
  EXPECT_EQ(asset_mime_type("/Geist-Variable.woff2"), "font/woff2");

  std::optional<std::string> licence = find_asset("/Geist-LICENSE.txt");
  ASSERT_TRUE(licence.has_value());
  EXPECT_NE(licence->find("SIL Open Font License"), std::string::npos);
  EXPECT_EQ(asset_mime_type("/Geist-LICENSE.txt"), "text/plain;charset=utf-8");
}

TEST(ShellAssets, OnlyExactPathsAreFound) {
  for (std::string_view path : {"", "/", "/index.htm", "index.html", "/INDEX.HTML", "/../index.html",
                                "/index.html/", "//index.html", "/index.html?x", "/window-icon"}) {
    EXPECT_FALSE(find_asset(path).has_value()) << path;
    EXPECT_EQ(asset_mime_type(path), "application/octet-stream") << path;
  }
  // The length of 12 takes in the NUL after the 11 characters of the path, so a lookup that
  // compared C strings would wrongly find the page.
  EXPECT_FALSE(find_asset(std::string_view("/index.html\0", 12)).has_value());
}

TEST(ShellAssets, WindowIcon) {
  const std::vector<uint8_t>& icon = window_icon_rgba();
  // 512 by 512 pixels of four bytes each.
  ASSERT_EQ(icon.size(), 1'048'576u);
  // The same address twice: the pixels are kept and handed out by reference, not built for each
  // call.
  EXPECT_EQ(&icon, &window_icon_rgba());
  // Pixels lie row by row with alpha as the fourth byte, so (256, 4) is at (4 * 512 + 256) * 4 + 3
  // = 9219.
  auto alpha = [&](int x, int y) { return icon[(static_cast<size_t>(y) * window_icon_size + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(511, 511), 0);
  EXPECT_EQ(alpha(256, 256), 255);
  EXPECT_EQ(alpha(256, 4), 255);  // edge of the tile, between the corners
  // The tile colour away from the mark.
  const size_t tile = (static_cast<size_t>(500) * window_icon_size + 256) * 4;
  EXPECT_EQ(icon[tile], 0xf4);
  EXPECT_EQ(icon[tile + 2], 0xf3);
}

// The setting is base64 around a whole minisign key file: a comment line, then a line that is
// base64 again.
TEST(ShellAssets, UpdaterPublicKey) {
  ASSERT_GE(sodium_init(), 0);
  const std::string_view setting = updater_public_key();
  ASSERT_EQ(setting.size(), 152u);
  std::optional<std::string> file = unbase64(setting);
  ASSERT_TRUE(file.has_value());
  const size_t first = file->find('\n');
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(file->rfind("untrusted comment: ", 0), 0u);
  ASSERT_EQ(file->back(), '\n');
  // The second line feed is the last character, so the file has exactly two lines.
  EXPECT_EQ(file->find('\n', first + 1), file->size() - 1);
  // The 2 drops both line feeds: for "ab\ncd\n", first is 2 and the size 6, which leaves the two
  // characters from position 3, "cd".
  std::optional<std::string> key = unbase64(std::string_view(*file).substr(first + 1, file->size() - first - 2));
  ASSERT_TRUE(key.has_value());
  // Two bytes of algorithm, eight of key id and 32 of Ed25519 key.
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ(key->substr(0, 2), "Ed");
}

}  // namespace
}  // namespace velmor::shell
