/*
 * Turns the argument list of bundle_move_command into script text in two layers whose order
 * matters: the shell's quoting inside, the script literal's outside.
 */
#include "platform/mac/mac.privileged_move.h"

#include "platform/privileged_move.h"

namespace velmor::platform::mac {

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
      // The backslashes that shell_quoted wrote are doubled, so that AppleScript hands the shell
      // the line as it was: '\'' becomes '\\''.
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
    // Empty only before the first argument, since even an empty one is quoted to ''.
    if (!command_line.empty()) command_line += ' ';
    command_line += shell_quoted(argument);
  }
  return "do shell script " + applescript_literal(command_line) + " with administrator privileges";
}

}  // namespace velmor::platform::mac
