/*
 * Records and tests one-time steps through plain POSIX file calls.
 */
#include "base/marker_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {

bool marker_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void write_marker(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const bool written = ::write(fd, "1", 1) == 1;
  // Closes even after a failed write; a delayed write error may show only here.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) ::unlink(path.c_str());
}

}  // namespace velmor
