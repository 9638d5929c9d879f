// Fuzzes the decoders of release keys and signatures: base64, the minisign key and
// signature files, and the whole verification with the input as key and as signature.
// No crash, no sanitizer report; base64 that decodes encodes back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/base64.h"
#include "updates/minisign.h"

namespace updates = velmor::updates;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::span<const uint8_t> bytes(data, size);

  if (auto decoded = updates::decode_base64(input)) {
    if (updates::encode_base64(*decoded) != input) std::abort();
  }
  (void)updates::minisign::read_public_key_file(input);
  (void)updates::minisign::read_signature_file(input);
  // The input as the key and as the signature, both as the manifest carries them.
  const std::string encoded = updates::encode_base64(input);
  (void)updates::verify_update_signature(bytes, encoded, encoded);
  (void)updates::verify_update_signature(bytes, input, input);
  return 0;
}
