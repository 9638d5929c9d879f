// Files and folders that the per-user installation puts into the user's own folders, made
// and removed without following a link that stands where one of them goes. A link there
// is someone else's arrangement: writing through it would overwrite whatever it names,
// and removing through it would delete that. The user's base folders ($XDG_DATA_HOME,
// its applications/ and icons/, $XDG_CONFIG_HOME/autostart) may be links to where the
// user keeps them, and are taken as they are; what the installation makes below them is
// a real folder or file, or it is not ours.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmor::install {

// An open folder. What is done in it by name stays in it, whatever is renamed above.
class Folder {
 public:
  Folder() = default;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // The base folder at `path` as the user has it (a link on the way is followed), made
  // with its parents when `create` and missing. An empty Folder when it is missing (or a
  // file is in its place).
  static expected<Folder, Error> open_base(const std::filesystem::path& path, bool create);

  // The folder `name` in this one, made when `create` and missing. A link in its place, or
  // anything but a folder, is refused with a line that says what is there. An empty
  // Folder when it is missing.
  expected<Folder, Error> open_own(const std::string& name, bool create) const;

  explicit operator bool() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

  // The names in the folder.
  std::vector<std::string> names() const;

  // What stands at `name`, the link itself and not what it names.
  enum class Kind { missing, folder, link, other };
  Kind kind(const std::string& name) const;

  // Puts `bytes` under `name`: written to a fresh file of this folder (created
  // exclusively, never through a link) and renamed over `name`, so that a reader never
  // sees half a file and a link standing at `name` is replaced, never written through.
  Status replace_file(const std::string& name, std::string_view bytes, mode_t mode = 0644) const;

  // Removes the file or the link `name` (the link itself, never what it names). False
  // when there was nothing, or a folder, which is left alone: it is not a file of ours.
  expected<bool, Error> remove_file(const std::string& name) const;

  // Removes the folder `name` when it is empty; a link in its place is left alone.
  bool remove_if_empty(const std::string& name) const;

 private:
  Folder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// `bytes` put at `path` as Folder::replace_file does, in the base folder that holds it
// (made when missing).
Status replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// A small file's content. `follow_link`: whether a link at `path` is read through (the
// user's own configuration file may be one) or reported as a link and left unread.
// Anything but a regular file (a folder, a pipe, a device) is refused, never waited on.
struct FileContent {
  enum class Kind { missing, link, text } kind = Kind::missing;
  std::string text;
};
expected<FileContent, Error> read_file(const std::filesystem::path& path, bool follow_link);

// Whether `path` is a link, not following it.
bool is_link(const std::filesystem::path& path);

// Removes the folder `path` and the ones above it up to `stop` (not included) while they
// are empty folders, not links: what an install made and nothing else holds.
void remove_empty_folders(std::filesystem::path path, const std::filesystem::path& stop);

}  // namespace velmor::install
