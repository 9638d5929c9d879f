#include "platform/privileged_move.h"

namespace velmor::platform {

// POSIX sh and tools only (mktemp -d, mv, rm, dirname), as both desktops have them.
// "$work" lies beside the installed bundle, on its volume, so that the two renames
// that matter are renames and nothing else.
const std::string_view bundle_move_program = R"(installed=$1 replacement=$2
work=$(mktemp -d "$(dirname -- "$installed")/.velmor-update.XXXXXX") || exit 1
if ! mv -- "$replacement" "$work/new"; then rm -rf -- "$work"; exit 1; fi
if ! mv -- "$installed" "$work/old"; then rm -rf -- "$work"; exit 1; fi
if mv -- "$work/new" "$installed"; then rm -rf -- "$work"; exit 0; fi
mv -- "$work/old" "$installed" && rm -rf -- "$work"
exit 1
)";

std::vector<std::string> bundle_move_command(const std::filesystem::path& installed,
                                             const std::filesystem::path& replacement) {
  return {"/bin/sh", "-c", std::string(bundle_move_program), "velmor-update", installed.string(),
          replacement.string()};
}

}  // namespace velmor::platform
