// Files the shell serves itself and data compiled into it at build time (see
// cmake/assets.cmake): the start page, the Geist font and its licence, the window
// icon and the updater public key. Everything is stored brotli-compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::shell {

// The decompressed file served at `path`, or nullopt. Paths match exactly:
// "/index.html" (the start page), "/Geist-Variable.woff2", "/Geist-LICENSE.txt", and the
// pages shown in place of the web app with what they share: "/page-stopped.html",
// "/cannot-reach.html", "/recovery.css", "/recovery.js".
std::optional<std::string> find_asset(std::string_view path);

// Content-Type for a path find_asset() knows; "application/octet-stream" otherwise.
std::string_view asset_mime_type(std::string_view path);

// CSP hash source of the start page's one inline script: "'sha256-<base64>'",
// 53 characters, computed for the page exactly as this build serves it.
std::string_view start_page_script_hash();

// Text in the start page's one <style> element that the window shell replaces
// with a fresh nonce for every response.
inline constexpr std::string_view style_nonce_placeholder = "__VELMOR_STYLE_NONCE__";

// Text in the pages shown in place of the web app that the window shell replaces with
// the web app's hand-over address (their button opens the web app again).
inline constexpr std::string_view hand_over_placeholder = "__VELMOR_HAND_OVER__";

// The window icon: 512 x 512 pixels, 8-bit RGBA with straight alpha, rows top to
// bottom (1,048,576 bytes). Decompressed on first use; safe from any thread.
inline constexpr int window_icon_size = 512;
const std::vector<uint8_t>& window_icon_rgba();

// Public key setting the updater verifies releases with: the base64 of a two-line
// minisign-format Ed25519 public key file, 152 characters. The release build
// carries the release key, the dev build a key pair of its build tree's own.
std::string_view updater_public_key();

namespace detail {

// One compressed blob in the generated asset table.
struct PackedAsset {
  std::string_view path;
  std::string_view mime_type;
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

// Defined in the source velmor-asset-pack generates.
std::span<const PackedAsset> packed_assets();
PackedAsset packed_window_icon();

}  // namespace detail

}  // namespace velmor::shell
