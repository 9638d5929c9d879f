#include "shell/assets.h"

#include <brotli/decode.h>

#include <cstdlib>

#include "base/diagnostics.h"

namespace velmor::shell {
namespace {

const detail::PackedAsset* lookup(std::string_view path) {
  for (const detail::PackedAsset& asset : detail::packed_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

// The blobs were made by the build and are part of the program, so a blob that
// does not decompress to its recorded size means a broken build: stop.
std::string decompress(const detail::PackedAsset& asset) {
  std::string out(asset.original_size, '\0');
  size_t size = out.size();
  BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.original_size) {
    diag("built-in asset does not decompress");
    std::abort();
  }
  return out;
}

}  // namespace

std::optional<std::string> find_asset(std::string_view path) {
  const detail::PackedAsset* asset = lookup(path);
  if (asset == nullptr) return std::nullopt;
  return decompress(*asset);
}

std::string_view asset_mime_type(std::string_view path) {
  const detail::PackedAsset* asset = lookup(path);
  return asset != nullptr ? asset->mime_type : std::string_view("application/octet-stream");
}

const std::vector<uint8_t>& window_icon_rgba() {
  static const std::vector<uint8_t> icon = [] {
    std::string bytes = decompress(detail::packed_window_icon());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }();
  return icon;
}

}  // namespace velmor::shell
