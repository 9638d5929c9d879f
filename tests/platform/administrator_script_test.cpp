// The AppleScript that carries a privileged command on macOS: each argument reaches the
// program as it is, whatever it holds.
#include "platform/mac/mac.administrator_script.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "support/files.h"

extern char** environ;

namespace velmor::platform::mac {
namespace {

namespace fs = std::filesystem;

// The exit status of `argv`, run without a shell of ours around it.
int run(std::vector<std::string> argv) {
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What AppleScript makes of a string literal.
std::string applescript_value(std::string_view literal) {
  std::string out;
  for (size_t i = 1; i + 1 < literal.size(); ++i) {
    if (literal[i] != '\\') {
      out += literal[i];
      continue;
    }
    const char c = literal[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
  }
  return out;
}

TEST(AdministratorScript, Quoting) {
  EXPECT_EQ(shell_quoted("a b"), "'a b'");
  EXPECT_EQ(shell_quoted("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quoted(""), "''");
  EXPECT_EQ(applescript_literal("a\"b\\c\nd\re\tf"), "\"a\\\"b\\\\c\\nd\\re\\tf\"");
  EXPECT_EQ(administrator_script({"/Applications/Velmor.app/Contents/Helpers/velmor-update-helper", {"a b", "c"}}),
            "do shell script \"'/Applications/Velmor.app/Contents/Helpers/velmor-update-helper' 'a b' 'c'\" with "
            "administrator privileges");
}

TEST(AdministratorScript, CarriesEveryArgumentIntact) {
  const std::vector<std::string> hostile = {
      "plain", "with space", "it's", "$(touch pwned)", "`touch pwned`", "a\"b\\c", "new\nline",
      "ends in line feeds\n\n", "-rf", "semi;colon&amp|pipe", "",
  };
  const test_support::TempFolder scratch;
  const fs::path out = scratch / "arguments";
  // The program writes each argument it gets, each followed by a NUL.
  std::vector<std::string> arguments{"-c", "printf '%s\\0' \"$@\" > \"$0\"", out.string()};
  arguments.insert(arguments.end(), hostile.begin(), hostile.end());
  const std::string script = administrator_script({"/bin/sh", arguments});
  const std::string prefix = "do shell script ", suffix = " with administrator privileges";
  ASSERT_TRUE(script.starts_with(prefix) && script.ends_with(suffix));
  // "do shell script" hands its text to /bin/sh -c.
  const std::string command_line =
      applescript_value(std::string_view(script).substr(prefix.size(), script.size() - prefix.size() - suffix.size()));
  ::chdir(scratch.path().c_str());
  EXPECT_EQ(run({"/bin/sh", "-c", command_line}), 0);
  std::string expected;
  for (const auto& argument : hostile) expected += argument + '\0';
  EXPECT_EQ(test_support::read_file(out), expected);
  EXPECT_FALSE(fs::exists(scratch / "pwned"));
}

}  // namespace
}  // namespace velmor::platform::mac
