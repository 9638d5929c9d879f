// The program that the administrator's move runs, run here without the elevation, on
// folders whose names try to break out of the shell's quoting; and the quoting of the
// AppleScript that carries it on macOS.
#include "platform/privileged_move.h"

#include "platform/mac/mac.privileged_move.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

extern char** environ;

namespace velmor::platform {
namespace {

using mac::administrator_script;
using mac::applescript_literal;
using mac::shell_quoted;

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

std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Scratch {
  fs::path path;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "velmor-move-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Scratch() { fs::remove_all(path); }
};

// Folder names that a shell would read as more than a name.
const char* const hostile_names[] = {
    "plain",
    "with space",
    "it's",
    "$(touch pwned)",
    "`touch pwned`",
    "a\"b\\c",
    "new\nline",
    "ends in line feeds\n\n",
    "-rf",
    "semi;colon&amp|pipe",
};

// Makes an installed bundle and a replacement in `parent`, each with a version file.
void lay_out(const fs::path& installed, const fs::path& replacement) {
  fs::create_directories(installed / "Contents");
  fs::create_directories(replacement / "Contents");
  std::ofstream(installed / "Contents/version") << "old";
  std::ofstream(replacement / "Contents/version") << "new";
}

TEST(BundleMoveProgram, PutsTheNewBundleInPlaceWhateverThePathsHold) {
  for (const char* name : hostile_names) {
    Scratch scratch;
    const fs::path apps = scratch.path / name, installed = apps / (std::string(name) + ".app");
    const fs::path replacement = scratch.path / "tmp" / name;
    lay_out(installed, replacement);
    EXPECT_EQ(run(bundle_move_command(installed, replacement)), 0) << name;
    EXPECT_EQ(read(installed / "Contents/version"), "new") << name;
    // Nothing is left beside the bundle, and nothing was run.
    size_t beside = 0;
    for (const auto& entry : fs::directory_iterator(apps)) beside += entry.path() != installed;
    EXPECT_EQ(beside, 0u) << name;
    EXPECT_FALSE(fs::exists("pwned")) << name;
    EXPECT_FALSE(fs::exists(scratch.path / "pwned")) << name;
  }
}

TEST(BundleMoveProgram, AFailureLeavesTheInstalledBundle) {
  Scratch scratch;
  const fs::path installed = scratch.path / "Apps/Velmor.app";
  lay_out(installed, scratch.path / "tmp/new");
  // The replacement is missing.
  EXPECT_NE(run(bundle_move_command(installed, scratch.path / "tmp/missing")), 0);
  EXPECT_EQ(read(installed / "Contents/version"), "old");
  // The installed bundle is missing: nothing takes its place, and nothing is left
  // beside it.
  EXPECT_NE(run(bundle_move_command(scratch.path / "Apps/Gone.app", scratch.path / "tmp/new")), 0);
  EXPECT_FALSE(fs::exists(scratch.path / "Apps/Gone.app"));
  size_t in_apps = 0;
  for (const auto& entry : fs::directory_iterator(scratch.path / "Apps")) in_apps += !entry.path().empty();
  EXPECT_EQ(in_apps, 1u);
}

// What a process of the user could do to steer the program, each refused with the
// installed bundle left as it was. The program runs here as it would after pkexec's
// approval, with the identity taken when the command is made.
TEST(BundleMoveProgram, RefusesWhatItCannotTrust) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& installed, const fs::path& replacement)> meddle;  // after the command is made
    std::string text;
  } cases[] = {
      {"a folder that its group may write",
       [](const fs::path& installed, const fs::path&) { fs::permissions(installed.parent_path(), fs::perms(0775)); },
       "the folder of the installed bundle is writable by others"},
      {"a folder that anyone may write",
       [](const fs::path& installed, const fs::path&) { fs::permissions(installed.parent_path(), fs::perms(01777)); },
       "the folder of the installed bundle is writable by others"},
      {"a link in place of the installed bundle",
       [](const fs::path& installed, const fs::path&) {
         fs::rename(installed, installed.parent_path() / "real.app");
         fs::create_directory_symlink("real.app", installed);
       },
       "the installed bundle is a link"},
      {"a link in place of the new bundle",
       [](const fs::path& installed, const fs::path& replacement) {
         fs::remove_all(replacement);
         fs::create_directory_symlink(installed.parent_path() / "elsewhere", replacement);
       },
       "the new bundle is a link"},
      {"another bundle where the installed one was",
       [](const fs::path& installed, const fs::path&) {
         fs::rename(installed, installed.parent_path() / "moved.app");
         fs::create_directories(installed / "Contents");
         std::ofstream(installed / "Contents/version") << "old";
       },
       "the installed bundle is not the one that was checked"},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    const fs::path installed = scratch.path / "Apps/Velmor.app", replacement = scratch.path / "tmp/new";
    lay_out(installed, replacement);
    fs::create_directories(scratch.path / "Apps/elsewhere");
    const auto command = bundle_move_command(installed, replacement);
    c.meddle(installed, replacement);
    const fs::path error_file = scratch.path / "stderr";
    EXPECT_NE(run({"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", error_file.string(), command[0], command[1], command[2],
                   command[3], command[4], command[5], command[6]}),
              0)
        << c.name;
    EXPECT_EQ(read(error_file), "velmor-update: " + c.text + "\n") << c.name;
    EXPECT_EQ(read(installed / "Contents/version"), "old") << c.name;
    for (const auto& entry : fs::directory_iterator(installed.parent_path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".velmor-update")) << c.name;
    }
  }
}

// What it installs is root's alone, whatever modes the archive or the user gave it.
TEST(BundleMoveProgram, TheInstalledBundleIsRootsWithoutGroupOrOtherWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give files to root";
  Scratch scratch;
  const fs::path installed = scratch.path / "Apps/Velmor.app", replacement = scratch.path / "tmp/new";
  lay_out(installed, replacement);
  fs::create_directories(replacement / "Contents/MacOS");
  std::ofstream(replacement / "Contents/MacOS/velmor") << "#!/bin/sh\n";
  fs::permissions(replacement / "Contents/MacOS/velmor", fs::perms(0777));
  fs::permissions(replacement / "Contents/MacOS", fs::perms(0777));
  fs::permissions(replacement / "Contents/version", fs::perms(0666));
  (void)::chown((replacement / "Contents/version").c_str(), 4242, 4242);
  ASSERT_EQ(run(bundle_move_command(installed, replacement)), 0);
  for (const auto& entry : fs::recursive_directory_iterator(installed)) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << entry.path();
    EXPECT_EQ(st.st_gid, 0u) << entry.path();
    EXPECT_EQ(st.st_mode & 022, 0u) << entry.path();
  }
  EXPECT_EQ(read(installed / "Contents/version"), "new");
}

TEST(BundleMoveProgram, Quoting) {
  EXPECT_EQ(shell_quoted("a b"), "'a b'");
  EXPECT_EQ(shell_quoted("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quoted(""), "''");
  EXPECT_EQ(applescript_literal("a\"b\\c\nd\re\tf"), "\"a\\\"b\\\\c\\nd\\re\\tf\"");
  const std::string script = administrator_script("/Applications/Velmor.app", "/tmp/x");
  EXPECT_TRUE(script.starts_with("do shell script \"'/bin/sh' '-c' 'installed=$1 replacement=$2 identity=$3\\n")) << script;
  EXPECT_TRUE(script.ends_with("' 'velmor-update' '/Applications/Velmor.app' '/tmp/x' 'missing'\" with administrator "
                                "privileges"))
      << script;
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

TEST(BundleMoveProgram, TheAdministratorScriptCarriesThePathsIntact) {
  for (const char* name : hostile_names) {
    Scratch scratch;
    const fs::path installed = scratch.path / name / "Velmor.app", replacement = scratch.path / "tmp" / name;
    lay_out(installed, replacement);
    const std::string script = administrator_script(installed, replacement);
    const std::string prefix = "do shell script ", suffix = " with administrator privileges";
    ASSERT_TRUE(script.starts_with(prefix) && script.ends_with(suffix)) << name;
    // "do shell script" hands its text to /bin/sh -c.
    const std::string command_line =
        applescript_value(std::string_view(script).substr(prefix.size(), script.size() - prefix.size() - suffix.size()));
    EXPECT_EQ(run({"/bin/sh", "-c", command_line}), 0) << name;
    EXPECT_EQ(read(installed / "Contents/version"), "new") << name;
    EXPECT_FALSE(fs::exists(scratch.path / "pwned")) << name;
  }
}

}  // namespace
}  // namespace velmor::platform
