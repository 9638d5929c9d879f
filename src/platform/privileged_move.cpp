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

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string applescript_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string administrator_script(const std::filesystem::path& installed, const std::filesystem::path& replacement) {
  std::string command_line;
  for (const auto& argument : bundle_move_command(installed, replacement)) {
    if (!command_line.empty()) command_line += ' ';
    command_line += shell_quoted(argument);
  }
  return "do shell script " + applescript_literal(command_line) + " with administrator privileges";
}

}  // namespace velmor::platform
