// `velmor --install` and `--uninstall` on a home folder of the test's own: what they
// write, that a second run changes nothing, that an uninstall leaves the home as it was
// but for the user's data, and what they refuse. The desktop's tools are not run: the
// machine's own handlers stay as they are (the end-to-end test runs them). Key files
// are read and written by the GTK backend's reader, as the program does, and checked by
// GLib's own desktop readers.
#include "install/install.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "install/desktop_entry.h"
#include "platform/gtk/gtk.key_file.h"
#include "platform/gtk/gtk.util.h"
#include "platform/installed_layout.h"
#include "support/files.h"

namespace velmor::install {
namespace {

namespace fs = std::filesystem;
using gtk::GCharPtr;
using gtk::read_key_file;
using test_support::read_file;
using test_support::write_file;

// Every file and link under `root` with its content: what a home holds.
std::map<std::string, std::string> files_under(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink()) out[it->path().lexically_relative(root)] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) out[it->path().lexically_relative(root)] = read_file(it->path());
  }
  return out;
}

struct Home {
  test_support::TempFolder scratch;
  fs::path root = scratch.path();
  fs::path release = root / "Downloads/velmor";  // the unpacked archive
  fs::path home = root / "home";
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
                            .read_key_file = read_key_file,
                            .run_desktop_tool = {},  // the machine's records stay as they are
                            .another_copy_runs = false};

  Home() {
    write_file(release / "bin/velmor", "#!/bin/sh\n", fs::perms(0755));
    write_file(release / "lib/velmor/libvelmor-page-bridge.so", "web extension");
    write_file(release / platform::layout_marker, "ai.velmor.app\n");
    fs::create_directories(release / "share/applications");
    fs::copy_file(fs::path(VELMOR_SOURCE_DIR) / "packaging/linux/ai.velmor.app.desktop",
                  release / "share/applications/ai.velmor.app.desktop");
    for (const char* size : {"16x16", "512x512"}) {
      write_file(release / "share/icons/hicolor" / size / "apps/ai.velmor.app.png", std::string("png ") + size);
    }
    // What the user had before: a handler of their own, and a config file.
    write_file(home / ".config/mimeapps.list", "[Default Applications]\ntext/html=firefox.desktop\n");
    write_file(home / ".bashrc", "# mine\n");
  }
  fs::path program() const { return release / "bin/velmor"; }
  fs::path installed_program() const { return installation.folders.installed_program / "bin/velmor"; }
  fs::path entry() const { return installation.folders.applications / "ai.velmor.app.desktop"; }
};

TEST(Install, CopiesTheLayoutAndTellsTheDesktop) {
  Home h;
  // A start from the unpacked folder made the login item.
  const fs::path autostart = h.installation.folders.autostart / "ai.velmor.app.desktop";
  write_file(autostart, "[Desktop Entry]\nType=Application\nName=Velmor\nExec=" + h.program().string() +
                            "\nX-GNOME-Autostart-enabled=true\n");
  auto done = install_program(h.installation, h.program());
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*done, "Velmor 6.0.3 installed in " + h.installation.folders.installed_program.string() +
                       ": desktop entry " + h.entry().string() + ", 2 icons, handler of velmor: links");
  EXPECT_EQ(files_under(h.installation.folders.installed_program), files_under(h.release));
  EXPECT_TRUE(fs::status(h.installed_program()).permissions() == fs::perms(0755));

  const std::string entry = read_file(h.entry());
  EXPECT_NE(entry.find("\nExec=" + h.installed_program().string() + " %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nTryExec=" + h.installed_program().string() + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/velmor;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=ai.velmor.app\n"), std::string::npos) << entry;
  for (const char* size : {"16x16", "512x512"}) {
    EXPECT_EQ(read_file(h.installation.folders.icons / "hicolor" / size / "apps/ai.velmor.app.png"),
              std::string("png ") + size);
  }
  // An entry made before login items carried the icon gets it.
  EXPECT_EQ(read_file(autostart), "[Desktop Entry]\nType=Application\nName=Velmor\nExec=" +
                                      h.installed_program().string() +
                                      "\nX-GNOME-Autostart-enabled=true\nIcon=ai.velmor.app\n");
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
  auto again = install_program(h.installation, h.installed_program());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_NE(again->find("is installed in"), std::string::npos) << *again;
  EXPECT_EQ(files_under(h.home), home_after);
  // No staging folder is left beside the installation.
  for (const auto& e : fs::directory_iterator(h.installation.folders.installed_program.parent_path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".velmor-install-")) << e.path();
  }
}

TEST(Install, UninstallLeavesTheHomeAsItWasButForTheUsersData) {
  Home h;
  const auto before = files_under(h.home);
  ASSERT_TRUE(install_program(h.installation, h.program()));
  // The program ran: the user's data, an autostart entry, and the scheme's default
  // beside the user's own choice.
  write_file(h.installation.data_folder / "autostart-defaulted", "1");
  write_file(h.installation.folders.cache_folder / "WebKit/x", "cache");
  write_file(h.installation.folders.autostart / "ai.velmor.app.desktop", "[Desktop Entry]\n");
  write_file(h.installation.folders.default_handlers,
             "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/velmor=ai.velmor.app.desktop\n"
             "[Added Associations]\nx-scheme-handler/velmor=ai.velmor.app.desktop;\n");

  auto done = uninstall_program(h.installation, false);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_TRUE(done->left_behind.empty() && done->warnings.empty());
  EXPECT_EQ(done->summary, "Velmor removed from " + h.installation.folders.installed_program.string() +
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

  auto again = uninstall_program(h.installation, true);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->summary, "Velmor is not installed in " + h.installation.folders.installed_program.string() +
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
       [](Home& h) { write_file(h.installation.folders.installed_program / "bin/velmor", "someone else's"); }, true,
       "{installed} exists and is not an installed Velmor: it is left alone"},
      {"something else in the installed place: uninstall",
       [](Home& h) { write_file(h.installation.folders.installed_program / "bin/velmor", "someone else's"); }, false,
       "{installed} is not an installed Velmor: it is left alone"},
  };
  for (const auto& c : cases) {
    Home h;
    c.arrange(h);
    const auto before = files_under(h.home);
    const auto refusal = [&]() -> std::optional<std::string> {
      if (c.install) {
        auto done = install_program(h.installation, h.program());
        return done ? std::nullopt : std::optional(done.error().message);
      }
      auto done = uninstall_program(h.installation, true);
      return done ? std::nullopt : std::optional(done.error().message);
    }();
    ASSERT_TRUE(refusal) << c.name;
    std::string message = c.message;
    if (auto at = message.find("{program}"); at != std::string::npos) message.replace(at, 9, h.program().string());
    if (auto at = message.find("{installed}"); at != std::string::npos) {
      message.replace(at, 11, h.installation.folders.installed_program.string());
    }
    EXPECT_EQ(*refusal, message) << c.name;
    EXPECT_EQ(files_under(h.home), before) << c.name;
  }
}

// A link planted where the install puts a file of its own: the install replaces it (the
// login item's, which it did not write, it leaves alone) and never writes what it names;
// the uninstall removes the link, never what it names.
TEST(Install, ALinkWhereAFileGoesIsNeverWrittenThrough) {
  const struct Case {
    const char* name;
    fs::path (*place)(const Home&);
    bool replaced;  // else left as it is
  } cases[] = {
      {"icon", [](const Home& h) { return h.installation.folders.icons / "hicolor/16x16/apps/ai.velmor.app.png"; },
       true},
      {"desktop entry", [](const Home& h) { return h.entry(); }, true},
      {"autostart entry", [](const Home& h) { return h.installation.folders.autostart / "ai.velmor.app.desktop"; },
       false},
  };
  for (const auto& c : cases) {
    Home h;
    const fs::path mine = h.home / "Documents/mine.desktop";
    const std::string text = "[Desktop Entry]\nType=Application\nName=Mine\nExec=/usr/bin/mine --keep\n";
    write_file(mine, text);
    const fs::path place = c.place(h);
    fs::create_directories(place.parent_path());
    fs::create_symlink(mine, place);

    auto done = install_program(h.installation, h.program());
    ASSERT_TRUE(done) << c.name << ": " << done.error().message;
    EXPECT_EQ(read_file(mine), text) << c.name;
    EXPECT_EQ(fs::is_symlink(place), !c.replaced) << c.name;
    if (c.replaced) {
      EXPECT_NE(read_file(place), text) << c.name;
    }

    ASSERT_TRUE(install_program(h.installation, h.program())) << c.name;  // again, over what it wrote
    fs::remove(place);
    fs::create_symlink(mine, place);
    auto gone = uninstall_program(h.installation, false);
    ASSERT_TRUE(gone) << c.name << ": " << gone.error().message;
    EXPECT_TRUE(gone->left_behind.empty()) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(place))) << c.name;
    EXPECT_EQ(read_file(mine), text) << c.name;
  }
}

// The icons' folders below the user's icons folder are the install's own: one that is a
// link would have the icon written wherever it leads. The icons folder itself is the
// user's, who may keep it elsewhere.
TEST(Install, IconFoldersBelowTheIconsFolderAreNeverFollowed) {
  const struct Case {
    const char* linked;
    bool refused;
  } cases[] = {
      {"icons", false},
      {"icons/hicolor", true},
      {"icons/hicolor/16x16", true},
      {"icons/hicolor/16x16/apps", true},
  };
  for (const auto& c : cases) {
    Home h;
    const fs::path elsewhere = h.home / "Pictures";
    write_file(elsewhere / "holiday.png", "holiday");
    const fs::path linked = h.home / ".local/share" / c.linked;
    fs::create_directories(linked.parent_path());
    fs::create_symlink(elsewhere, linked);
    const fs::path icon = h.installation.folders.icons / "hicolor/16x16/apps/ai.velmor.app.png";
    const auto before = files_under(h.home);

    auto done = install_program(h.installation, h.program());
    if (!c.refused) {
      ASSERT_TRUE(done) << c.linked << ": " << done.error().message;
      EXPECT_EQ(read_file(elsewhere / "hicolor/16x16/apps/ai.velmor.app.png"), "png 16x16");
      ASSERT_TRUE(uninstall_program(h.installation, false));
      EXPECT_EQ(files_under(elsewhere), (std::map<std::string, std::string>{{"holiday.png", "holiday"}}));
      EXPECT_TRUE(fs::is_symlink(linked));
      continue;
    }
    ASSERT_FALSE(done) << c.linked;
    EXPECT_EQ(done.error().message, linked.string() + " is a link to " + elsewhere.string() +
                                        ", not a folder: the icons go into folders of their own; move it away, "
                                        "then install again");
    EXPECT_EQ(files_under(h.home), before) << c.linked;
    // An icon of the program's name where the link leads is not the program's: an
    // uninstall leaves it, and the link.
    write_file(icon, "someone's");
    ASSERT_TRUE(uninstall_program(h.installation, false)) << c.linked;
    EXPECT_EQ(read_file(icon), "someone's") << c.linked;
    EXPECT_TRUE(fs::is_symlink(linked)) << c.linked;
  }
}

// The program an entry's Exec names, as the desktop reads it: the value unescaped by
// GLib's key file reader, its field codes expanded for `uri` and "%%" undone as GLib's
// launcher does, then split into arguments by GLib's shell parser.
std::vector<std::string> exec_as_the_desktop_reads_it(const fs::path& entry, const std::string& uri) {
  GKeyFile* file = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) << read_file(entry);
  GCharPtr exec(g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr));
  g_key_file_unref(file);
  std::string expanded;
  const std::string value = exec.str();
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%' || i + 1 == value.size()) {
      expanded += value[i];
      continue;
    }
    const char code = value[++i];
    if (code == '%') expanded += '%';
    else if (std::string_view("uUfF").find(code) != std::string_view::npos) expanded += GCharPtr(g_shell_quote(uri.c_str())).str();
  }
  gchar** argv = nullptr;
  EXPECT_TRUE(g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) << value;
  std::vector<std::string> arguments;
  for (gchar** a = argv; a && *a; ++a) arguments.emplace_back(*a);
  g_strfreev(argv);
  return arguments;
}

// Exec names the installed program however odd its folder, and an entry's own arguments
// stay as they were: the application's entry from the template, and a login item
// written by an earlier start whose program path held a space and quotes.
TEST(DesktopEntry, ExecNamesTheProgramAsTheDesktopReadsIt) {
  const char* folders[] = {"plain",       "Velmor Apps",           "Velmor \"q\" 'y'",
                           "$HOME `x`",   "back\\slash; (1) #2",   "100% sure %u",
                           "tab\there"};
  const std::string earlier = R"("/old \"place\" $x/velmor" --hidden "--name=a b" %U)";
  const std::string uri = "velmor://auth/callback?code=a b";
  for (const char* folder : folders) {
    Home h;
    const fs::path program = h.root / folder / "velmor";
    write_file(program, "#!/bin/sh\n", fs::perms(0755));
    const fs::path entry = h.root / "applications/ai.velmor.app.desktop";
    const fs::path template_file = h.release / "share/applications/ai.velmor.app.desktop";
    ASSERT_TRUE(write_application_entry(read_key_file, template_file, entry, program));
    EXPECT_EQ(exec_as_the_desktop_reads_it(entry, uri), (std::vector<std::string>{program.string(), uri})) << folder;

    const fs::path login_item = h.root / "autostart/ai.velmor.app.desktop";
    ASSERT_TRUE(write_desktop_entry(read_key_file, login_item,
                                    {{"Type", "Application"}, {"Name", "Velmor"}, {"Exec", earlier}}));
    ASSERT_TRUE(point_entry_at(read_key_file, login_item, program, "ai.velmor.app"));
    EXPECT_EQ(exec_as_the_desktop_reads_it(login_item, uri),
              (std::vector<std::string>{program.string(), "--hidden", "--name=a b", uri}))
        << folder;
    EXPECT_NE(read_file(login_item).find(R"( --hidden "--name=a b" %U)" "\n"), std::string::npos)
        << read_file(login_item);

    // GLib's own desktop-entry reader finds the program (it looks for it before undoing
    // the "%%" escape, so not in a folder with a "%").
    if (std::string_view(folder).find('%') == std::string_view::npos) {
      for (const fs::path& file : {entry, login_item}) {
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
        ASSERT_NE(info, nullptr) << folder << ": " << read_file(file);
        GKeyFile* key_file = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_file(key_file, file.c_str(), G_KEY_FILE_NONE, nullptr));
        GCharPtr exec(g_key_file_get_string(key_file, "Desktop Entry", "Exec", nullptr));
        EXPECT_EQ(g_app_info_get_commandline(G_APP_INFO(info)), exec.str()) << folder;
        g_key_file_unref(key_file);
        g_object_unref(info);
      }
    }
  }
}

TEST(DesktopEntry, QuotesExecArguments) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/velmor/velmor", "/opt/velmor/velmor"},
      {"/opt/My App/velmor", "\"/opt/My App/velmor\""},
      {"/a$b", "\"/a\\$b\""},
      {"/opt/100%u/velmor", "/opt/100%%u/velmor"},  // not a field code
      {"/opt/100% sure/velmor", "\"/opt/100%% sure/velmor\""},
  };
  for (const auto& [argument, quoted] : cases) EXPECT_EQ(desktop_exec_quote(argument), quoted) << argument;
}

TEST(DesktopEntry, ReplacingTheProgramKeepsTheArgumentsAsWritten) {
  const struct {
    std::string exec;
    std::string after;  // with the program "/p/velmor"
  } cases[] = {
      {"velmor %u", "/p/velmor %u"},
      {"/old/velmor", "/p/velmor"},
      {"", "/p/velmor"},
      {R"("/My Apps/velmor" --hidden %U)", "/p/velmor --hidden %U"},
      {R"("/a \"b c\" \\ \$d/velmor"  "x y"	%f)", "/p/velmor  \"x y\"\t%f"},
      {R"(/a\ b/velmor --x)", "/p/velmor --x"},
      {R"('/a b'/velmor --x)", "/p/velmor --x"},
      {R"(  "/a b"/c --x)", "/p/velmor --x"},
      {R"("/never closed --x)", "/p/velmor"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_with_program(c.exec, "/p/velmor"), c.after) << c.exec;
}

// A default handler file the uninstall cannot read or rewrite leaves at most a default
// that names an entry that is gone: it is told, and everything else is removed, the
// user's data with --remove-data too. Nothing is left that the uninstall names.
TEST(Install, UninstallGoesOnPastADefaultHandlerFileItCannotChange) {
  const std::string tail = "; a handler of velmor: links it names stays, and starts nothing without the entry";
  const std::string ours = "[Default Applications]\nx-scheme-handler/velmor=ai.velmor.app.desktop\n";
  const struct Case {
    const char* name;
    std::function<void(const Home&)> arrange;
    std::string warning;  // how the line starts; {file}: the handler file
    bool as_root = true;
  } cases[] = {
      {"a folder in its place",
       [](const Home& h) {
         fs::remove(h.installation.folders.default_handlers);
         fs::create_directories(h.installation.folders.default_handlers);
       },
       "cannot read {file}: Is a directory"},
      {"not a key file", [](const Home& h) { write_file(h.installation.folders.default_handlers, "no group here\n"); },
       "cannot read {file}: Key file contains line"},  // then GLib's words
      {"the user's link to a file of theirs that names the program",
       [&ours](const Home& h) {
         write_file(h.home / "dotfiles/mimeapps.list", ours);
         fs::remove(h.installation.folders.default_handlers);
         fs::create_symlink(h.home / "dotfiles/mimeapps.list", h.installation.folders.default_handlers);
       },
       "{file} is a link: it is not rewritten, and still names ai.velmor.app.desktop"},
      {"no permission to read it",
       [&ours](const Home& h) {
         write_file(h.installation.folders.default_handlers, ours);
         fs::permissions(h.installation.folders.default_handlers, fs::perms::none);
       },
       "cannot read {file}: Permission denied", false},
  };
  for (const auto& c : cases) {
    if (!c.as_root && ::geteuid() == 0) continue;  // root reads where the modes say no
    Home h;
    ASSERT_TRUE(install_program(h.installation, h.program())) << c.name;
    write_file(h.installation.data_folder / "settings.json", "{}");
    write_file(h.installation.folders.cache_folder / "WebKit/x", "cache");
    c.arrange(h);

    auto done = uninstall_program(h.installation, true);
    ASSERT_TRUE(done) << c.name << ": " << done.error().message;
    std::string warning = c.warning;
    warning.replace(warning.find("{file}"), 6, h.installation.folders.default_handlers.string());
    ASSERT_EQ(done->warnings.size(), 1u) << c.name;
    EXPECT_TRUE(done->warnings[0].starts_with(warning) && done->warnings[0].ends_with(tail)) << done->warnings[0];
    EXPECT_EQ(done->left_behind, std::vector<std::string>{}) << c.name;
    EXPECT_EQ(done->summary, "Velmor removed from " + h.installation.folders.installed_program.string() +
                                 " with its desktop entry and 2 icons; removed the user's data (" +
                                 h.installation.data_folder.string() + ", " +
                                 h.installation.folders.cache_folder.string() + ")")
        << c.name;
    for (const fs::path& gone : {h.installation.folders.installed_program, h.entry(), h.installation.data_folder,
                                 h.installation.folders.cache_folder}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << c.name << ": " << gone;
    }
    if (fs::exists(h.home / "dotfiles/mimeapps.list")) {
      EXPECT_EQ(read_file(h.home / "dotfiles/mimeapps.list"), ours) << c.name;
    }
  }
}

// What cannot be removed is told line by line, the rest still goes, and the summary
// claims only what is gone.
TEST(Install, UninstallTellsWhatItLeftBehind) {
  if (::geteuid() == 0) GTEST_SKIP() << "root removes where the modes say no";
  Home h;
  ASSERT_TRUE(install_program(h.installation, h.program()));
  write_file(h.installation.data_folder / "locked/settings.json", "{}");
  write_file(h.installation.folders.cache_folder / "WebKit/x", "cache");
  fs::permissions(h.installation.data_folder / "locked", fs::perms(0555));
  auto done = uninstall_program(h.installation, true);
  fs::permissions(h.installation.data_folder / "locked", fs::perms(0755));
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->left_behind, std::vector<std::string>{"cannot remove " + h.installation.data_folder.string() +
                                                        ": Permission denied"});
  EXPECT_EQ(done->summary, "Velmor removed from " + h.installation.folders.installed_program.string() +
                               " with its desktop entry, 2 icons and handler of velmor: links; removed the user's "
                               "data (" + h.installation.folders.cache_folder.string() + ")");
  EXPECT_FALSE(fs::exists(h.installation.folders.cache_folder));
}

TEST(Install, AReadOnlyHomeFailsClearly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes where the modes say no";
  Home h;
  fs::create_directories(h.home / ".local/share");
  fs::permissions(h.home / ".local/share", fs::perms(0555));
  auto done = install_program(h.installation, h.program());
  fs::permissions(h.home / ".local/share", fs::perms(0755));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "cannot install into " + (h.home / ".local/share").string() + ": Permission denied");
}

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
    write_file(file, c.before);
    ASSERT_TRUE(forget_default_handler(read_key_file, file, "ai.velmor.app.desktop", {"x-scheme-handler/velmor"}))
        << c.name;
    if (c.after) EXPECT_EQ(read_file(file), *c.after) << c.name;
    else EXPECT_FALSE(fs::exists(file)) << c.name;
  }
  Home h;
  EXPECT_TRUE(
      forget_default_handler(read_key_file, h.root / "none", "ai.velmor.app.desktop", {"x-scheme-handler/velmor"}));
}

}  // namespace
}  // namespace velmor::install
