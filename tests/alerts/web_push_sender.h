// A Web Push sender for the tests: an application server's side of RFC 8291 and
// RFC 8188, written apart from the program's module with libcrypto's other HKDF
// interface, and the example of RFC 8291 section 5.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/web_push_keys.h"

namespace velmor::alerts::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes b64(std::string_view text);
Bytes text_bytes(std::string_view text);
Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts);

// The example of RFC 8291 section 5, base64url as printed there.
namespace rfc8291 {
inline const std::string plaintext = "When I grow up, I want to be a watermelon";
inline constexpr std::string_view
    as_private = "yfWPiYE-n46HLnH0KqZOF1fJJU3MYrct3AELtAQ-oRw",
    as_public = "BP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A8",
    ua_private = "q1dXpw3UpT5VOmu_cf_v6ih07Aems3njxI-JWgLcM94",
    ua_public = "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4",
    auth_secret = "BTBZMqHH6r4Tts7J_aSIgg",
    salt = "DGv6ra1nlYgDCS1FRnbzlw",
    ecdh_secret = "kyrL1jIIOHEzg3sM2ZWRHDRB62YACZhhSlknJ672kSs",
    prk_key = "Snr3JMxaHVDXHWJn5wdC52WjpCtd2EIEGBykDcZW32k",
    key_info =
        "V2ViUHVzaDogaW5mbwAEJXGyvs3942BVGq8e0PTNNmwRzr5VX4m8t7GGpTM5FzFo7OLr4BhZe9MEebhuPI-OztV3ylkYfpJGmQ22ggCLDgT-"
        "M_SrDepxkU21WCP3O1SUj0EwbZIHMtu5pZpTKGSCIA5Zent7wmC6HCJ5mFgJkuk5cwAvMBKiiujwa7t45ewP",
    ikm = "S4lYMb_L0FxCeq0WhDx813KgSYqU26kOyzWUdsXYyrg",
    prk = "09_eUZGrsvxChDCGRCdkLiDXrReGOEVeSCdCcPBSJSc",
    cek = "oIhVW04MRdy2XN9CiKLxTg",
    nonce = "4h_95klXJ5E_qnoN",
    body =
        "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBr"
        "u3jl7A_yl95bQpu6cVPTpK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN";
}  // namespace rfc8291

DeviceKeys example_device_keys();

// Every value the sender works out, for comparison with the RFC's.
struct SenderValues {
  Bytes ecdh_secret, prk_key, key_info, ikm, prk, cek, nonce;
};

// The example's sender by default; another key pair and salt may be set.
struct Sender {
  Bytes private_key = b64(rfc8291::as_private);
  Bytes public_key = b64(rfc8291::as_public);
  Bytes salt = b64(rfc8291::salt);

  SenderValues values(const Bytes& ua_public, const Bytes& auth) const;
  // The body for `records`, each already padded (delimiter and zeros), encrypted in turn.
  Bytes body(const Bytes& ua_public, const Bytes& auth, const std::vector<Bytes>& records, std::uint32_t rs) const;
  Bytes body_for(const DeviceKeys& keys, const std::vector<Bytes>& records, std::uint32_t rs = 4096) const;
};

// `text` followed by the delimiter and `zeros` zero bytes.
Bytes padded(std::string_view text, std::uint8_t delimiter, std::size_t zeros = 0);
std::string as_text(const Bytes& bytes);

}  // namespace velmor::alerts::testing
