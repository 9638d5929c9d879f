/*
 * Builds the script text from the inside out: each word is quoted for the shell, the words are
 * joined by spaces, and the finished line is then escaped as a script literal.
 */
#include "platform/mac/mac.administrator_script.h"

namespace velmor::platform::mac {

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    // Nothing can be escaped inside single quotes, so a quote closes them, adds \' and reopens
    // them: it's becomes 'it'\''s'.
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

std::string administrator_script(const PrivilegedCommand& command) {
  std::string command_line = shell_quoted(command.program.string());
  for (const auto& argument : command.arguments) command_line += ' ' + shell_quoted(argument);
  return "do shell script " + applescript_literal(command_line) + " with administrator privileges";
}

}  // namespace velmor::platform::mac
