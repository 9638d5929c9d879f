/*
 * Does its file work through open folder descriptors: a Folder owns one, and its members reach
 * single entries relative to it with calls such as openat. open_base follows links and open_own
 * refuses them, so a caller opens the base first and steps down from there. A missing folder comes
 * back as a Folder without a descriptor, not as an error, so it has to be tested before use. The
 * free functions at the end take whole paths; replace_file there goes through open_base to the
 * member of the same name.
 */
#include "install/user_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include "base/error.h"

namespace velmor::install {

namespace fs = std::filesystem;

namespace {

std::string reason(int code) { return std::strerror(code); }

// The suffix of a fresh file's name: unguessable enough that another process does not
// take it first; the exclusive create settles the rest.
std::uint32_t fresh_suffix() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<std::uint32_t>(generator());
}

Error system_error(const std::string& what, const fs::path& path, int code) {
  return Error{what + " " + path.string() + ": " + reason(code)};
}

// What stands at `name` in the folder `fd` in place of a folder: a line for the refusal.
Error not_a_folder(int fd, const std::string& name, const fs::path& path) {
  struct stat st {};
  if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    // readlinkat adds no terminating zero, so the length it returns cuts the buffer. If it fails,
    // the target is empty and the message leaves it out.
    std::string target(4096, '\0');
    const ssize_t length = ::readlinkat(fd, name.c_str(), target.data(), target.size());
    target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return Error{path.string() + " is a link" + (target.empty() ? "" : " to " + target) + ", not a folder"};
  }
  return Error{path.string() + " is not a folder"};
}

}  // namespace

// The moved-from Folder is left at -1, so its destructor closes nothing and the descriptor keeps a
// single owner.
Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

// Swapping hands this Folder's old descriptor to `other`, whose destructor closes it; assigning to
// itself changes nothing.
Folder& Folder::operator=(Folder&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(path_, other.path_);
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

expected<Folder, Error> Folder::open_base(const fs::path& path, bool create) {
  if (create) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail("cannot create " + path.string() + ": " + ec.message());
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // A file where the folder goes holds nothing that is in the folder.
    if (errno == ENOENT || errno == ENOTDIR) return Folder();
    return unexpected(system_error("cannot open", path, errno));
  }
  return Folder(fd, path);
}

expected<Folder, Error> Folder::open_own(const std::string& name, bool create) const {
  const fs::path path = path_ / name;
  // EEXIST says only that something has the name; the openat below finds out whether it is a
  // folder.
  if (create && ::mkdirat(fd_, name.c_str(), 0755) != 0 && errno != EEXIST) {
    return unexpected(system_error("cannot create", path, errno));
  }
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return Folder(fd, path);
  // Kept at once, as the calls in not_a_folder can overwrite errno.
  const int code = errno;
  if (code == ENOENT) return Folder();
  if (code == ELOOP || code == ENOTDIR) return unexpected(not_a_folder(fd_, name, path));
  return unexpected(system_error("cannot open", path, code));
}

std::vector<std::string> Folder::names() const {
  std::vector<std::string> names;
  // A description of its own: readdir moves the offset it reads from.
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  // On success the stream owns the descriptor and closedir closes it; only when fdopendir fails is
  // it closed by hand.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

Folder::Kind Folder::kind(const std::string& name) const {
  struct stat st {};
  // Only ENOENT counts as missing: after another error, such as a denied search, something may
  // still stand there.
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? Kind::missing : Kind::other;
  if (S_ISDIR(st.st_mode)) return Kind::folder;
  return S_ISLNK(st.st_mode) ? Kind::link : Kind::other;
}

Status Folder::replace_file(const std::string& name, std::string_view bytes, mode_t mode) const {
  const fs::path path = path_ / name;
  std::string fresh;
  int fd = -1;
  // Only a taken name is tried again, with a new suffix: for `a.txt` and 0x2f the fresh name is
  // `.a.txt.0000002f`.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", fresh_suffix());
    fresh = "." + name + "." + suffix;
    fd = ::openat(fd_, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return unexpected(system_error("cannot write", path, errno));
  }
  if (fd < 0) return unexpected(system_error("cannot write", path, EEXIST));
  int code = 0;
  // write may take less than asked: with 10000 bytes and a first result of 4096, the next call
  // starts at 4096 and asks for 5904.
  for (std::size_t done = 0; done < bytes.size() && code == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR) code = errno;
  }
  // On the disk before it takes the name: a crash leaves the old file or the new one.
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && ::renameat(fd_, fresh.c_str(), fd_, name.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlinkat(fd_, fresh.c_str(), 0);
    return unexpected(system_error("cannot write", path, code));
  }
  return {};
}

expected<bool, Error> Folder::remove_file(const std::string& name) const {
  if (::unlinkat(fd_, name.c_str(), 0) == 0) return true;
  if (errno == ENOENT || errno == EISDIR) return false;
  return unexpected(system_error("cannot remove", path_ / name, errno));
}

bool Folder::remove_if_empty(const std::string& name) const { return ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0; }

Status replace_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  VELMOR_TRY(const Folder folder, Folder::open_base(path.parent_path(), true));
  return folder.replace_file(path.filename(), bytes, mode);
}

expected<FileContent, Error> read_file(const fs::path& path, bool follow_link) {
  // O_NONBLOCK: a pipe in the file's place is refused below, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    const int code = errno;
    if (code == ENOENT) return FileContent{};
    // ELOOP can also come from links higher in the path, so is_link checks that the last component
    // is the link.
    if (code == ELOOP && !follow_link && is_link(path)) return FileContent{FileContent::Kind::link, {}};
    return unexpected(system_error("cannot read", path, code));
  }
  FileContent content{FileContent::Kind::text, {}};
  struct stat st {};
  int code = ::fstat(fd, &st) == 0 ? 0 : errno;
  // A failed fstat passes as regular here so that its errno stays in `code`; -1, which is no errno
  // value, marks pipes, devices and the like.
  const bool regular = code != 0 || S_ISREG(st.st_mode);
  if (!regular) code = S_ISDIR(st.st_mode) ? EISDIR : -1;
  char buffer[8192];
  while (code == 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) content.text.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0) break;
    else if (errno != EINTR) code = errno;
  }
  ::close(fd);
  if (code == -1) return fail("cannot read " + path.string() + ": it is not a regular file");
  if (code != 0) return unexpected(system_error("cannot read", path, code));
  return content;
}

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// With `path` /a/b/c and `stop` /a, c goes, then b if c was all it held, and reaching /a ends the
// loop. A folder that still holds something ends it sooner. `stop` is compared as a path, not
// looked up on the disk, so it has to be spelled like the parents of `path`.
void remove_empty_folders(fs::path path, const fs::path& stop) {
  // rmdir removes only an empty folder, never a link to one.
  while (!path.empty() && path != stop && path.has_relative_path() && ::rmdir(path.c_str()) == 0) {
    path = path.parent_path();
  }
}

}  // namespace velmor::install
