// `velmor --install` and `--uninstall` on a home folder of the test's own: what they
// write, that a second run changes nothing, that an uninstall leaves the home as it was
// but for the user's data, and what they refuse. The desktop's tools are not run: the
// machine's own handlers stay as they are (the end-to-end test runs them).
#include "platform/gtk/gtk.install.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/gtk/gtk.desktop_entry.h"
#include "platform/gtk/gtk.util.h"
#include "platform/installed_layout.h"

namespace velmor::gtk {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, the same as an empty file, so a test that
// needs a file to be absent asks fs::exists instead.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An ofstream does not create folders, so the parents are made first. The temporary stream closes
// at the end of its statement, so the text is on disk before the caller goes on. An existing file
// is replaced, not appended to.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Every file and link under `root` with its content: what a home holds.
std::map<std::string, std::string> files_under(const fs::path& root) {
  // Keys are relative to `root`, so the trees of two different folders can be compared directly,
  // as the installed copy is with the release. Folders get no entry of their own: an empty one
  // left behind does not show here and needs its own check.
  std::map<std::string, std::string> out;
  std::error_code ec;
  // With an error code the iterator does not throw: a `root` that does not exist gives an empty
  // map, and an error on the way ends the walk.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Links are tested first because is_regular_file() follows them: a link to a file would
    // otherwise be recorded as that file's content and pass for a copy.
    if (it->is_symlink()) out[it->path().lexically_relative(root)] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) out[it->path().lexically_relative(root)] = read(it->path());
  }
  return out;
}

// A throwaway root with an unpacked release and a home side by side. Members are initialised in
// the order they are declared and each path is built from an earlier one, so `root` has to stay
// first and `installation` after `home`.
struct Home {
  // g_mkdtemp() fills in the X's in place and returns the same buffer, so it needs a writable
  // array, and the path must be copied out before the lambda returns.
  fs::path root = [] {
    char pattern[] = "/tmp/velmor-install-test-XXXXXX";
    return fs::path(g_mkdtemp(pattern));
  }();
  fs::path release = root / "Downloads/velmor";  // the unpacked archive
  fs::path home = root / "home";
  // Every folder given here lies under `home`, which lets a snapshot of `home` show what an
  // install or uninstall did.
  Installation installation{.application_id = "ai.velmor.app",
                            .name = "Velmor",
                            .version = "6.0.3",
                            .schemes = {"velmor"},
                            .folders = {.installed_program = home / ".local/share/velmor",
                                        .applications = home / ".local/share/applications",
                                        .icons = home / ".local/share/icons",
                                        .autostart = home / ".config/autostart",
                                        .default_handlers = home / ".config/mimeapps.list",
                                        .cache_folder = home / ".cache/ai.velmor.app"},
                            .data_folder = home / ".local/share/ai.velmor.app",
                            .run_desktop_tools = false,
                            .another_copy_runs = false};

  // The smallest release the tests need: program, library, layout marker, desktop entry and icons
  // in two sizes. Those two sizes are the "2 icons" in the expected messages, so adding a size
  // here changes those texts too.
  Home() {
    write(release / "bin/velmor", "#!/bin/sh\n");
    // A file written through a stream has no execute permission. The mode is set here so that the
    // install test can see it carried over to the copy.
    fs::permissions(release / "bin/velmor", fs::perms(0755));
    write(release / "lib/velmor/libvelmor-page-bridge.so", "bridge");
    write(release / platform::layout_marker, "ai.velmor.app\n");
    fs::create_directories(release / "share/applications");
    // The entry is the packaged one from the source tree, not a copy made up here, so a change to
    // it is tested as well. copy_file() needs the target folder to exist already.
    fs::copy_file(fs::path(VELMOR_SOURCE_DIR) / "packaging/linux/ai.velmor.app.desktop",
                  release / "share/applications/ai.velmor.app.desktop");
    for (const char* size : {"16x16", "512x512"}) {
      write(release / "share/icons/hicolor" / size / "apps/ai.velmor.app.png", std::string("png ") + size);
    }
    // What the user had before: a handler of their own, and a config file.
    write(home / ".config/mimeapps.list", "[Default Applications]\ntext/html=firefox.desktop\n");
    // No test writes this file again, so a snapshot that differs here means an install or
    // uninstall touched something unrelated.
    write(home / ".bashrc", "# mine\n");
  }
  // The error code keeps a failed removal from throwing out of a destructor. This also runs when
  // an ASSERT leaves the test early.
  ~Home() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path program() const { return release / "bin/velmor"; }
  fs::path installed_program() const { return installation.folders.installed_program / "bin/velmor"; }
  fs::path entry() const { return installation.folders.applications / "ai.velmor.app.desktop"; }
};

TEST(Install, CopiesTheLayoutAndTellsTheDesktop) {
  Home h;
  // A start from the unpacked folder made the login item.
  const fs::path autostart = h.installation.folders.autostart / "ai.velmor.app.desktop";
  // Exec names the program in the release folder. The install has to point it at the installed
  // copy, or the login item would break once the unpacked folder is deleted.
  write(autostart, "[Desktop Entry]\nType=Application\nName=Velmor\nExec=" + h.program().string() +
                       "\nX-GNOME-Autostart-enabled=true\n");
  auto done = install_program(h.installation, h.program());
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*done, "Velmor 6.0.3 installed in " + h.installation.folders.installed_program.string() +
                       ": desktop entry " + h.entry().string() + ", 2 icons, handler of velmor: links");
  EXPECT_EQ(files_under(h.installation.folders.installed_program), files_under(h.release));
  // The tree comparison above looks at contents only, so the mode is checked separately.
  EXPECT_TRUE(fs::status(h.installed_program()).permissions() == fs::perms(0755));

  const std::string entry = read(h.entry());
  // The newlines pin a whole line. Without the leading one, "Exec=" would also be found inside
  // "TryExec=".
  EXPECT_NE(entry.find("\nExec=" + h.installed_program().string() + " %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nTryExec=" + h.installed_program().string() + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/velmor;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=ai.velmor.app\n"), std::string::npos) << entry;
  for (const char* size : {"16x16", "512x512"}) {
    EXPECT_EQ(read(h.installation.folders.icons / "hicolor" / size / "apps/ai.velmor.app.png"),
              std::string("png ") + size);
  }
  // Comparing the whole text shows that only the Exec path changed and the other keys kept their
  // values and order.
  EXPECT_EQ(read(autostart), "[Desktop Entry]\nType=Application\nName=Velmor\nExec=" +
                                 h.installed_program().string() + "\nX-GNOME-Autostart-enabled=true\n");
  // Validated as the desktop's own tool reads it, where it is installed.
  if (GCharPtr validator(g_find_program_in_path("desktop-file-validate")); validator) {
    const std::string command = "desktop-file-validate '" + h.entry().string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << entry;
  }

  // Again, from the unpacked release or from the installed program: nothing changes
  // but the installed copy itself, which the first replaces whole.
  const auto home_after = files_under(h.home);
  ASSERT_TRUE(install_program(h.installation, h.program()));
  EXPECT_EQ(files_under(h.home), home_after);
  // Here the source is the installation itself. The first run's text, "Velmor 6.0.3 installed in
  // ...", has no "is", so the match below tells this outcome from a fresh install.
  auto again = install_program(h.installation, h.installed_program());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_NE(again->find("is installed in"), std::string::npos) << *again;
  EXPECT_EQ(files_under(h.home), home_after);
  // No staging folder is left beside the installation.
  for (const auto& e : fs::directory_iterator(h.installation.folders.installed_program.parent_path())) {
    // An empty staging folder would not appear in files_under(), hence the listing of the parent
    // folder.
    EXPECT_FALSE(e.path().filename().string().starts_with(".velmor-install-")) << e.path();
  }
}

TEST(Install, UninstallLeavesTheHomeAsItWasButForTheUsersData) {
  Home h;
  const auto before = files_under(h.home);
  ASSERT_TRUE(install_program(h.installation, h.program()));
  // The program ran: the user's data, an autostart entry, and the scheme's default
  // beside the user's own choice.
  write(h.installation.data_folder / "autostart-defaulted", "1");
  write(h.installation.folders.cache_folder / "WebKit/x", "cache");
  write(h.installation.folders.autostart / "ai.velmor.app.desktop", "[Desktop Entry]\n");
  // The program is named in two groups. The uninstall must drop one line from the first and the
  // whole second group, which leaves the text the fixture began with.
  write(h.installation.folders.default_handlers,
        "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/velmor=ai.velmor.app.desktop\n"
        "[Added Associations]\nx-scheme-handler/velmor=ai.velmor.app.desktop;\n");

  // `false` keeps the user's data and `true`, further down, removes it; the message names the same
  // two folders either way.
  auto done = uninstall_program(h.installation, false);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*done, "Velmor removed from " + h.installation.folders.installed_program.string() +
                       " with its desktop entry, 2 icons, autostart entry and handler of velmor: links; kept the "
                       "user's data (" + h.installation.data_folder.string() + ", " +
                       h.installation.folders.cache_folder.string() + ")");
  auto expected = before;
  expected[".local/share/ai.velmor.app/autostart-defaulted"] = "1";
  expected[".cache/ai.velmor.app/WebKit/x"] = "cache";
  expected[".config/mimeapps.list"] = "[Default Applications]\ntext/html=firefox.desktop\n";
  EXPECT_EQ(files_under(h.home), expected);
  // The folders the install made are gone with it.
  for (const fs::path& made : {h.installation.folders.applications, h.installation.folders.icons,
                               h.installation.folders.autostart}) {
    EXPECT_FALSE(fs::exists(made)) << made;
  }

  // Uninstalling when nothing is installed succeeds, and the user's data is still removed on
  // request, so it can be cleared after an earlier uninstall that kept it.
  auto again = uninstall_program(h.installation, true);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, "Velmor is not installed in " + h.installation.folders.installed_program.string() +
                        ": nothing to remove; removed the user's data (" + h.installation.data_folder.string() + ", " +
                        h.installation.folders.cache_folder.string() + ")");
  expected.erase(".local/share/ai.velmor.app/autostart-defaulted");
  expected.erase(".cache/ai.velmor.app/WebKit/x");
  EXPECT_EQ(files_under(h.home), expected);
}

TEST(Install, Refusals) {
  struct Case {
    const char* name;
    std::function<void(Home&)> arrange;
    bool install;  // else uninstall
    // {program} and {installed} stand for paths that exist only once the case's Home is made; the
    // loop fills them in.
    std::string message;
  };
  const Case cases[] = {
      {"not from an unpacked release", [](Home& h) { fs::remove(h.release / platform::layout_marker); }, true,
       "--install works from an unpacked release: {program} is not in one (a folder with bin/ and "
       "share/velmor/layout)"},
      {"a copy runs: install", [](Home& h) { h.installation.another_copy_runs = true; }, true,
       "Velmor is running: quit it first, then install again"},
      {"a copy runs: uninstall", [](Home& h) { h.installation.another_copy_runs = true; }, false,
       "Velmor is running: quit it first, then uninstall again"},
      {"something else in the installed place: install",
       [](Home& h) { write(h.installation.folders.installed_program / "bin/velmor", "someone else's"); }, true,
       "{installed} exists and is not an installed Velmor: it is left alone"},
      {"something else in the installed place: uninstall",
       [](Home& h) { write(h.installation.folders.installed_program / "bin/velmor", "someone else's"); }, false,
       "{installed} is not an installed Velmor: it is left alone"},
  };
  for (const auto& c : cases) {
    Home h;
    c.arrange(h);
    // Taken after arrange(), so a planted file belongs to the state that the refusal must leave
    // untouched.
    const auto before = files_under(h.home);
    auto done = c.install ? install_program(h.installation, h.program()) : uninstall_program(h.installation, true);
    // This has to stop the test: error() may be read only when the call failed.
    ASSERT_FALSE(done) << c.name;
    std::string message = c.message;
    // 9 is the length of "{program}", and 11 below that of "{installed}".
    if (auto at = message.find("{program}"); at != std::string::npos) message.replace(at, 9, h.program().string());
    if (auto at = message.find("{installed}"); at != std::string::npos) {
      message.replace(at, 11, h.installation.folders.installed_program.string());
    }
    EXPECT_EQ(done.error().message, message) << c.name;
    EXPECT_EQ(files_under(h.home), before) << c.name;
  }
}

TEST(Install, AReadOnlyHomeFailsClearly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes where the modes say no";
  Home h;
  fs::create_directories(h.home / ".local/share");
  // Mode 0555 lets the folder be listed and entered but nothing be created in it.
  fs::permissions(h.home / ".local/share", fs::perms(0555));
  auto done = install_program(h.installation, h.program());
  // Restored before the assertions, since a failing ASSERT returns at once and ~Home still has to
  // delete the tree.
  fs::permissions(h.home / ".local/share", fs::perms(0755));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "cannot install into " + (h.home / ".local/share").string() + ": Permission denied");
}

// Calls forget_default_handler() directly, with no install before it. In the second case
// "other.desktop;ai.velmor.app.desktop;" becomes "other.desktop;": only the program's name leaves
// the list. The expected text also gains a blank line between the groups, because the file is
// written anew.
TEST(DefaultHandlers, ForgettingTheProgramKeepsEveryOtherChoice) {
  struct Case {
    const char* name;
    std::string before;
    std::optional<std::string> after;  // nullopt: the file is gone
  } cases[] = {
      {"only ours", "[Default Applications]\nx-scheme-handler/velmor=ai.velmor.app.desktop\n", std::nullopt},
      {"ours among others",
       "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/velmor=ai.velmor.app.desktop\n"
       "[Added Associations]\nx-scheme-handler/velmor=other.desktop;ai.velmor.app.desktop;\n",
       "[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\n"
       "x-scheme-handler/velmor=other.desktop;\n"},
      {"not ours", "[Default Applications]\ntext/html=firefox.desktop\n",
       "[Default Applications]\ntext/html=firefox.desktop\n"},
  };
  for (const auto& c : cases) {
    Home h;
    const fs::path file = h.installation.folders.default_handlers;
    write(file, c.before);
    ASSERT_TRUE(forget_default_handler(file, "ai.velmor.app.desktop", {"x-scheme-handler/velmor"})) << c.name;
    if (c.after) EXPECT_EQ(read(file), *c.after) << c.name;
    else EXPECT_FALSE(fs::exists(file)) << c.name;
  }
  // A handler file that does not exist counts as success: there is nothing to forget.
  Home h;
  EXPECT_TRUE(forget_default_handler(h.root / "none", "ai.velmor.app.desktop", {"x-scheme-handler/velmor"}));
}

}  // namespace
}  // namespace velmor::gtk
