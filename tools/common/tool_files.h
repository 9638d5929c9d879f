// What the build tools share: their failure type, whole-file reading and writing, and
// base64 through libsodium.
#pragma once

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// Writes through a temporary file of a fresh name in the same folder, made with
// O_EXCL|O_NOFOLLOW: a link or file planted under any name we might use receives
// nothing (a secret key goes through here). `private_file` makes it readable by the
// owner only from its creation on.
inline void write_file(const std::string& path, std::string_view text, bool private_file) {
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    std::array<unsigned char, 8> random{};
    randombytes_buf(random.data(), random.size());
    temp = path + ".tmp-";
    for (unsigned char byte : random) temp += "0123456789abcdef"[byte >> 4], temp += "0123456789abcdef"[byte & 15];
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, private_file ? 0600 : 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw Failure("cannot write " + path + ": " + std::strerror(errno));
  bool written = true;
  for (std::string_view left = text; written && !left.empty();) {
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) left.remove_prefix(static_cast<size_t>(n));
  }
  written = ::close(fd) == 0 && written;
  if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw Failure("cannot write " + path + ": " + std::strerror(error));
  }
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
