// Files of a test's own: a fresh folder, removed at the end, and whole-file reads and
// writes for what a test lays out and checks, so that no test touches the real user's
// files or leaves anything behind.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace velmor::test_support {

class TempFolder {
 public:
  // `in`: where the folder is made (the system's temporary folder unless a test needs
  // another file system).
  explicit TempFolder(const std::filesystem::path& in = std::filesystem::temp_directory_path())
      : path_(made_in(in)) {}
  ~TempFolder() {
    std::error_code ignored;  // what removing it met: the test has nothing to do about it
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

 private:
  static std::filesystem::path made_in(const std::filesystem::path& in) {
    std::string pattern = (in / "velmor-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder in " + in.string());
    return pattern;
  }

  std::filesystem::path path_;
};

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content with `content`, making its folder first; `permissions`,
// when given, are set afterwards.
inline void write_file(const std::filesystem::path& path, std::string_view content,
                       std::optional<std::filesystem::perms> permissions = std::nullopt) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  if (permissions) std::filesystem::permissions(path, *permissions);
}

}  // namespace velmor::test_support
