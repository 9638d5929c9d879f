// velmor-update-helper: what the desktop runs with an administrator's rights, after an
// approval that names Velmor, to update an installed Velmor in a folder that the user
// may not write (updates/administrator_install.h). It ships inside the installed
// program, where root owns it, and trusts nothing it is given.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"
#include "updates/administrator_install.h"
#include "updates/release_platform.h"

int main(int argc, char** argv) {
  using namespace velmor::updates;
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const auto install = read_administrator_install(arguments);
  if (!install) {
    std::fprintf(stderr, "usage: velmor-update-helper INSTALLED ARCHIVE SIGNATURE IDENTITY\n");
    return 2;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "velmor-update-helper: runs only with an administrator's rights\n");
    return 1;
  }
  HelperSettings settings;
  settings.pubkey = std::string(velmor::shell::updater_public_key());
  settings.program_name = "velmor";
  settings.platform_keys = {release_platform_key(release_target, release_arch, release_bundle_type),
                            release_platform_key(release_target, release_arch)};
  if (auto installed = install_release_as_administrator(*install, settings); !installed) {
    std::fprintf(stderr, "velmor-update-helper: %s\n", installed.error().message.c_str());
    return 1;
  }
  return 0;
}
