#include "platform/privileged_move.h"

#include <sys/stat.h>

#include <string>

namespace velmor::platform {

// POSIX sh and tools only (mktemp -d, cp, chmod, chown, find, mv, rm, dirname, stat), as
// both desktops have them. It runs as root on paths that the user's processes chose,
// so it trusts none of them:
//   - it refuses a bundle folder that group or others may write (they could swap what
//     root is about to move), a link in place of either bundle, and an installed bundle
//     that is not the one the application saw (device and inode, $3);
//   - it copies the new bundle into "$work", a folder beside the installed bundle that
//     only root can write, rather than moving the user's folder: what it installs is
//     root's own, owned by root and without group or other write, and no descriptor the
//     user kept open reaches it;
//   - "$(dirname ...)" drops every line feed at the end of a name; the "x" keeps them.
const std::string_view bundle_move_program = R"sh(installed=$1 replacement=$2 identity=$3
refuse() { printf 'velmor-update: %s\n' "$1" >&2; exit 1; }
identity_of() { stat -c %d:%i -- "$1" 2>/dev/null || stat -f %d:%i -- "$1" 2>/dev/null; }
parent=$(dirname -- "$installed"; echo x) && parent=${parent%?x}
[ -L "$installed" ] && refuse 'the installed bundle is a link'
[ -L "$replacement" ] && refuse 'the new bundle is a link'
[ -d "$installed" ] && [ -d "$replacement" ] || refuse 'a bundle is missing'
[ "$(identity_of "$installed")" = "$identity" ] || refuse 'the installed bundle is not the one that was checked'
[ -z "$(find "$parent/." -prune \( -perm -0020 -o -perm -0002 \) -print)" ] ||
  refuse 'the folder of the installed bundle is writable by others'
umask 022
work=$(mktemp -d "$parent/.velmor-update.XXXXXX") || exit 1
undo() { rm -rf -- "$work"; refuse "$1"; }
cp -R -P -- "$replacement" "$work/new" || undo 'the new bundle could not be copied'
chown -R -h 0:0 -- "$work/new" && chmod -R go-w -- "$work/new" || undo 'the new bundle could not be given to root'
[ ! -L "$installed" ] && [ "$(identity_of "$installed")" = "$identity" ] ||
  undo 'the installed bundle is not the one that was checked'
mv -- "$installed" "$work/old" || undo 'the installed bundle could not be moved aside'
if mv -- "$work/new" "$installed"; then rm -rf -- "$work"; exit 0; fi
mv -- "$work/old" "$installed" && rm -rf -- "$work"
exit 1
)sh";

std::string bundle_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

std::vector<std::string> bundle_move_command(const std::filesystem::path& installed,
                                             const std::filesystem::path& replacement) {
  const std::filesystem::path absolute_installed = std::filesystem::absolute(installed);
  return {"/bin/sh",
          "-c",
          std::string(bundle_move_program),
          "velmor-update",
          absolute_installed.string(),
          std::filesystem::absolute(replacement).string(),
          bundle_identity(absolute_installed)};
}

}  // namespace velmor::platform
