// What the build tools share: their failure type, whole-file reading and writing, and
// base64 through libsodium.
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

}  // namespace velmor::tools
