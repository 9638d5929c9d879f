#include "cache_purge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace velmor {

void purge_network_cache_once(const std::optional<platform::Folders>& folders) {
  if (!folders) return;
  namespace fs = std::filesystem;
  const fs::path marker = folders->data_folder / "cache-purged-0.3.3";

  struct stat st {};
  if (::stat(marker.c_str(), &st) == 0) return;  // anything at the marker path counts

  std::error_code ignored;
  // remove_all removes a symbolic link itself and never follows it.
  fs::remove_all(folders->network_cache_folder, ignored);
  fs::create_directories(folders->data_folder, ignored);

  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const bool written = ::write(fd, "1", 1) == 1;
  const bool closed = ::close(fd) == 0;
  // Only a complete marker may stop the next purge.
  if (!written || !closed) ::unlink(marker.c_str());
}

}  // namespace velmor
