#include "platform/gtk/gtk.desktop_entry.h"

#include <gtk/gtk.h>

#include <string_view>

#include "platform/gtk/gtk.util.h"

namespace velmor::gtk {

namespace {

constexpr const char* entry_group = "Desktop Entry";

// The key file's text written atomically to `path`, its folder made as needed.
Status save_key_file(GKeyFile* file, const std::filesystem::path& path) {
  gsize length = 0;
  GCharPtr data(g_key_file_to_data(file, &length, nullptr));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("cannot create " + path.parent_path().string() + ": " + ec.message());
  GErrorPtr error;
  if (!g_file_set_contents(path.c_str(), data.get(), static_cast<gssize>(length), error.out())) {
    return unexpected(error.to_error("cannot write " + path.string()));
  }
  return {};
}

struct KeyFile {
  GKeyFile* file = g_key_file_new();
  KeyFile() = default;
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;
  ~KeyFile() { g_key_file_unref(file); }
};

}  // namespace

std::string desktop_exec_quote(const std::string& argument) {
  // Desktop Entry Specification quoting: reserved characters force double quotes,
  // inside which " ` $ \ are escaped with a backslash. A literal "%" is "%%" quoted or
  // not, or it would be read as a field code. Then the value's own escaping doubles
  // backslashes, which GKeyFile does when writing.
  bool needs_quotes = argument.empty();
  for (char c : argument) {
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) needs_quotes = true;
  }
  std::string out = needs_quotes ? "\"" : "";
  for (char c : argument) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (needs_quotes) out += '"';
  return out;
}

Status write_desktop_entry(const std::filesystem::path& path,
                           const std::vector<std::pair<std::string, std::string>>& keys) {
  KeyFile entry;
  for (const auto& [key, value] : keys) g_key_file_set_string(entry.file, entry_group, key.c_str(), value.c_str());
  return save_key_file(entry.file, path);
}

namespace {

// Exec names `program`, keeping the arguments the entry had ("<name> %u" -> "<program> %u").
void set_exec(GKeyFile* file, const std::filesystem::path& program) {
  GCharPtr exec(g_key_file_get_string(file, entry_group, "Exec", nullptr));
  const std::string before = exec.str();
  const auto space = before.find(' ');
  const std::string arguments = space == std::string::npos ? "" : before.substr(space);
  g_key_file_set_string(file, entry_group, "Exec", (desktop_exec_quote(program.string()) + arguments).c_str());
}

Status load_entry(KeyFile& entry, const std::filesystem::path& path) {
  GErrorPtr error;
  if (!g_key_file_load_from_file(entry.file, path.c_str(),
                                 GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), error.out())) {
    return unexpected(error.to_error("cannot read the desktop entry " + path.string()));
  }
  return {};
}

}  // namespace

Status write_application_entry(const std::filesystem::path& template_file, const std::filesystem::path& destination,
                               const std::filesystem::path& program) {
  if (!program.is_absolute()) return fail("the program's path is not absolute: " + program.string());
  KeyFile entry;
  if (auto s = load_entry(entry, template_file); !s) return s;
  set_exec(entry.file, program);
  g_key_file_set_string(entry.file, entry_group, "TryExec", program.c_str());
  return save_key_file(entry.file, destination);
}

Status point_entry_at(const std::filesystem::path& entry_file, const std::filesystem::path& program) {
  std::error_code ec;
  if (!std::filesystem::exists(entry_file, ec)) return {};
  if (!program.is_absolute()) return fail("the program's path is not absolute: " + program.string());
  KeyFile entry;
  if (auto s = load_entry(entry, entry_file); !s) return s;
  set_exec(entry.file, program);
  return save_key_file(entry.file, entry_file);
}

Status forget_default_handler(const std::filesystem::path& handlers_file, const std::string& entry_name,
                              const std::vector<std::string>& types) {
  KeyFile handlers;
  GErrorPtr error;
  if (!g_key_file_load_from_file(handlers.file, handlers_file.c_str(), G_KEY_FILE_KEEP_COMMENTS, error.out())) {
    if (error.get() && g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) return {};
    return unexpected(error.to_error("cannot read " + handlers_file.string()));
  }
  bool changed = false;
  for (const char* group : {"Default Applications", "Added Associations"}) {
    bool group_changed = false;
    for (const auto& type : types) {
      GCharPtr value(g_key_file_get_string(handlers.file, group, type.c_str(), nullptr));
      if (!value) continue;
      // A list of entries, each followed by ";" (a default may be written without it).
      std::string kept;
      const std::string all = value.str();
      std::string_view rest = all;
      while (!rest.empty()) {
        const auto end = rest.find(';');
        const std::string_view item = rest.substr(0, end);
        if (!item.empty() && item != entry_name) kept += std::string(item) + ";";
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      }
      if (kept.empty()) g_key_file_remove_key(handlers.file, group, type.c_str(), nullptr);
      else g_key_file_set_string(handlers.file, group, type.c_str(), kept.c_str());
      changed = group_changed = true;
    }
    // A group that held only the program's handlers goes with them.
    gsize left = 0;
    if (group_changed) g_strfreev(g_key_file_get_keys(handlers.file, group, &left, nullptr));
    if (group_changed && left == 0) g_key_file_remove_group(handlers.file, group, nullptr);
  }
  if (!changed) return {};
  // Nothing left in any group: the file holds no choice of the user's.
  gsize group_count = 0;
  gchar** groups = g_key_file_get_groups(handlers.file, &group_count);
  bool empty = true;
  for (gsize i = 0; i < group_count; ++i) {
    gsize key_count = 0;
    gchar** keys = g_key_file_get_keys(handlers.file, groups[i], &key_count, nullptr);
    if (key_count > 0) empty = false;
    g_strfreev(keys);
  }
  g_strfreev(groups);
  if (empty) {
    std::error_code ec;
    std::filesystem::remove(handlers_file, ec);
    if (ec) return fail("cannot remove " + handlers_file.string() + ": " + ec.message());
    return {};
  }
  return save_key_file(handlers.file, handlers_file);
}

bool run_desktop_tool(std::vector<std::string> command) {
  GCharPtr program(g_find_program_in_path(command[0].c_str()));
  if (!program) return false;
  command[0] = program.str();
  std::vector<char*> argv;
  for (auto& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  int wait_status = 0;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, nullptr, &wait_status, nullptr)) {
    return false;
  }
  return g_spawn_check_wait_status(wait_status, nullptr);
}

}  // namespace velmor::gtk
