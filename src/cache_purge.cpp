#include "cache_purge.h"

#include <filesystem>
#include <system_error>

#include "base/marker_file.h"

namespace velmor {

void purge_network_cache_once(const std::optional<platform::Folders>& folders) {
  if (!folders) return;
  namespace fs = std::filesystem;
  const fs::path marker = folders->data_folder / "cache-purged-0.3.3";

  if (marker_exists(marker)) return;  // anything at the marker path counts

  std::error_code ignored;
  // remove_all removes a symbolic link itself and never follows it.
  fs::remove_all(folders->network_cache_folder, ignored);
  fs::create_directories(folders->data_folder, ignored);
  write_marker(marker);
}

}  // namespace velmor
