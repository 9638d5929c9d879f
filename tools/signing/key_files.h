// Updater key and signature files shared by velmor-keygen and velmor-sign.
//
// Public key file (the format the updater reads, two lines):
//   untrusted comment: minisign public key <KEY ID>
//   base64("Ed" + key id (8 bytes) + Ed25519 public key (32 bytes))
// Secret key file (ours, never encrypted, kept out of the repository):
//   untrusted comment: velmor updater secret key <KEY ID>
//   base64("Ed" + key id (8 bytes) + libsodium Ed25519 secret key (64 bytes))
// The key id is random; <KEY ID> prints it as the upper-case hex of the 64-bit
// little-endian number its eight bytes make.
#pragma once

#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::tools {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kUntrusted = "untrusted comment: ";
inline constexpr std::string_view kTrusted = "trusted comment: ";
using KeyId = std::array<unsigned char, 8>;

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes through a temporary file; `private_file` makes it readable by the owner only.
inline void write_file(const std::string& path, std::string_view text, bool private_file) {
  const std::string temp = path + ".tmp";
  std::remove(temp.c_str());
  mode_t old_mask = 0;
  if (private_file) old_mask = ::umask(077);
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  if (private_file) ::umask(old_mask);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) throw Failure("cannot write " + temp);
  if (private_file && ::chmod(temp.c_str(), 0600) != 0) throw Failure("cannot restrict " + temp);
  if (std::rename(temp.c_str(), path.c_str()) != 0) throw Failure("cannot write " + path);
}

inline std::string base64(const unsigned char* data, size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}
inline std::string base64(std::string_view text) {
  return base64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

inline std::vector<unsigned char> unbase64(std::string_view text) {
  std::vector<unsigned char> out(text.size());
  size_t size = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    throw Failure("invalid base64");
  }
  out.resize(size);
  return out;
}

inline std::string key_id_hex(const KeyId& id) {
  uint64_t n = 0;
  for (size_t i = 0; i < id.size(); ++i) n |= static_cast<uint64_t>(id[i]) << (8 * i);
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(n));
  return text;
}

struct SecretKey {
  KeyId id{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> key{};
  ~SecretKey() { sodium_memzero(key.data(), key.size()); }
};

inline std::string public_key_file(const KeyId& id, const unsigned char* public_key) {
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(id.data()), id.size());
  raw.append(reinterpret_cast<const char*>(public_key), crypto_sign_PUBLICKEYBYTES);
  return std::string(kUntrusted) + "minisign public key " + key_id_hex(id) + "\n" + base64(raw) + "\n";
}

inline std::string secret_key_file(const SecretKey& sk) {
  std::vector<unsigned char> raw = {'E', 'd'};
  raw.insert(raw.end(), sk.id.begin(), sk.id.end());
  raw.insert(raw.end(), sk.key.begin(), sk.key.end());
  std::string text = std::string(kUntrusted) + "velmor updater secret key " + key_id_hex(sk.id) + "\n" +
                     base64(raw.data(), raw.size()) + "\n";
  sodium_memzero(raw.data(), raw.size());
  return text;
}

inline void read_secret_key(const std::string& path, SecretKey& sk) {
  std::string text = read_file(path);
  const size_t first = text.find('\n');
  if (text.substr(0, kUntrusted.size()) != kUntrusted || first == std::string::npos) {
    throw Failure(path + " is not a secret key file");
  }
  size_t end = text.find('\n', first + 1);
  if (end == std::string::npos) end = text.size();
  std::vector<unsigned char> raw = unbase64(std::string_view(text).substr(first + 1, end - first - 1));
  sodium_memzero(text.data(), text.size());
  if (raw.size() != 2 + sk.id.size() + sk.key.size() || raw[0] != 'E' || raw[1] != 'd') {
    sodium_memzero(raw.data(), raw.size());
    throw Failure(path + " is not an Ed25519 secret key file");
  }
  std::copy(raw.begin() + 2, raw.begin() + 10, sk.id.begin());
  std::copy(raw.begin() + 10, raw.end(), sk.key.begin());
  sodium_memzero(raw.data(), raw.size());
}

}  // namespace velmor::tools
