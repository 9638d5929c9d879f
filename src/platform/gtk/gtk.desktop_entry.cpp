#include "platform/gtk/gtk.desktop_entry.h"

#include <gtk/gtk.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "platform/gtk/gtk.user_files.h"
#include "platform/gtk/gtk.util.h"

namespace velmor::gtk {

namespace {

constexpr const char* entry_group = "Desktop Entry";

// The key file's text put at `path` by a fresh file renamed into place, its folder made
// as needed.
Status save_key_file(GKeyFile* file, const std::filesystem::path& path) {
  gsize length = 0;
  GCharPtr data(g_key_file_to_data(file, &length, nullptr));
  return replace_file(path, std::string_view(data.get(), length));
}

struct KeyFile {
  GKeyFile* file = g_key_file_new();
  KeyFile() = default;
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;
  ~KeyFile() { g_key_file_unref(file); }
};

// Where the first argument of an Exec value ends: at a blank outside quotes. A
// backslash escapes the next character, in double quotes and outside them (where the
// desktop reads an unquoted backslash as the shell does); single quotes, which the
// desktop's reader also takes, hold no escapes. nullopt when a quote is never closed.
std::optional<std::size_t> first_argument_end(std::string_view exec, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
    } else if (c == '\\') {
      ++i;
    } else if (quote == '"') {
      if (c == '"') quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      return i;
    }
  }
  if (quote) return std::nullopt;
  return exec.size();
}

}  // namespace

std::string desktop_exec_with_program(std::string_view exec, const std::filesystem::path& program) {
  const std::string quoted = desktop_exec_quote(program.string());
  std::size_t start = 0;
  while (start < exec.size() && (exec[start] == ' ' || exec[start] == '\t')) ++start;
  const auto end = first_argument_end(exec, start);
  if (!end || start == exec.size()) return quoted;
  return quoted + std::string(exec.substr(*end));
}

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
  g_key_file_set_string(file, entry_group, "Exec", desktop_exec_with_program(exec.str(), program).c_str());
}

Status load_entry(KeyFile& entry, std::string_view text, const std::filesystem::path& path) {
  GErrorPtr error;
  if (!g_key_file_load_from_data(entry.file, text.data(), text.size(),
                                 GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), error.out())) {
    return fail("cannot read the desktop entry " + path.string() + ": " + error.message());
  }
  return {};
}

// The entry at `path` read as a file of its own, never through a link.
expected<FileContent, Error> read_entry(KeyFile& entry, const std::filesystem::path& path) {
  VELMOR_TRY(FileContent content, read_file(path, false));
  if (content.kind == FileContent::Kind::text) VELMOR_TRY_STATUS(load_entry(entry, content.text, path));
  return content;
}

}  // namespace

Status write_application_entry(const std::filesystem::path& template_file, const std::filesystem::path& destination,
                               const std::filesystem::path& program) {
  if (!program.is_absolute()) return fail("the program's path is not absolute: " + program.string());
  KeyFile entry;
  VELMOR_TRY(const FileContent content, read_file(template_file, true));
  if (content.kind != FileContent::Kind::text) return fail("the desktop entry " + template_file.string() + " is missing");
  VELMOR_TRY_STATUS(load_entry(entry, content.text, template_file));
  set_exec(entry.file, program);
  g_key_file_set_string(entry.file, entry_group, "TryExec", program.c_str());
  return save_key_file(entry.file, destination);
}

Status point_entry_at(const std::filesystem::path& entry_file, const std::filesystem::path& program,
                      const std::string& icon) {
  if (!program.is_absolute()) return fail("the program's path is not absolute: " + program.string());
  // A folder, a pipe or a link in the entry's place is not an entry this program wrote.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(entry_file, ec))) return {};
  KeyFile entry;
  VELMOR_TRY(const FileContent content, read_entry(entry, entry_file));
  if (content.kind != FileContent::Kind::text) return {};
  set_exec(entry.file, program);
  // An entry written before login items carried the icon shows a blank one in the
  // desktop's list of startup programs.
  if (!icon.empty() && !g_key_file_has_key(entry.file, entry_group, "Icon", nullptr)) {
    g_key_file_set_string(entry.file, entry_group, "Icon", icon.c_str());
  }
  return save_key_file(entry.file, entry_file);
}

namespace {

// `list` without `entry_name`: a list of entries, each followed by ";" (a default may be
// written without it). Null when the list does not name the entry.
std::optional<std::string> without_entry(std::string_view list, std::string_view entry_name) {
  std::string kept;
  bool named = false;
  while (!list.empty()) {
    const auto end = list.find(';');
    const std::string_view item = list.substr(0, end);
    if (item == entry_name) named = true;
    else if (!item.empty()) kept += std::string(item) + ";";
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
  }
  if (!named) return std::nullopt;
  return kept;
}

// Takes `entry_name` out of every type's list in `group`; a group that held only the
// program's handlers goes with them. Whether anything changed.
bool forget_in_group(GKeyFile* handlers, const char* group, const std::string& entry_name,
                     const std::vector<std::string>& types) {
  bool changed = false;
  for (const auto& type : types) {
    GCharPtr value(g_key_file_get_string(handlers, group, type.c_str(), nullptr));
    if (!value) continue;
    const std::optional<std::string> kept = without_entry(value.str(), entry_name);
    if (!kept) continue;
    if (kept->empty()) g_key_file_remove_key(handlers, group, type.c_str(), nullptr);
    else g_key_file_set_string(handlers, group, type.c_str(), kept->c_str());
    changed = true;
  }
  gsize left = 0;
  if (changed) g_strfreev(g_key_file_get_keys(handlers, group, &left, nullptr));
  if (changed && left == 0) g_key_file_remove_group(handlers, group, nullptr);
  return changed;
}

bool has_no_keys(GKeyFile* file) {
  gsize group_count = 0;
  gchar** groups = g_key_file_get_groups(file, &group_count);
  bool empty = true;
  for (gsize i = 0; i < group_count; ++i) {
    gsize key_count = 0;
    gchar** keys = g_key_file_get_keys(file, groups[i], &key_count, nullptr);
    if (key_count > 0) empty = false;
    g_strfreev(keys);
  }
  g_strfreev(groups);
  return empty;
}

}  // namespace

Status forget_default_handler(const std::filesystem::path& handlers_file, const std::string& entry_name,
                              const std::vector<std::string>& types) {
  VELMOR_TRY(const FileContent content, read_file(handlers_file, true));
  if (content.kind != FileContent::Kind::text) return {};
  KeyFile handlers;
  GErrorPtr error;
  if (!g_key_file_load_from_data(handlers.file, content.text.data(), content.text.size(), G_KEY_FILE_KEEP_COMMENTS,
                                 error.out())) {
    return fail("cannot read " + handlers_file.string() + ": " + error.message());
  }
  bool changed = false;
  for (const char* group : {"Default Applications", "Added Associations"}) {
    changed |= forget_in_group(handlers.file, group, entry_name, types);
  }
  if (!changed) return {};
  // The user's link to where they keep the file: writing through it, or replacing it with
  // a file of its own, would change what is not this program's.
  if (is_link(handlers_file)) {
    return fail(handlers_file.string() + " is a link: it is not rewritten, and still names " + entry_name);
  }
  // Nothing left in any group: the file holds no choice of the user's.
  if (has_no_keys(handlers.file)) {
    if (::unlink(handlers_file.c_str()) != 0 && errno != ENOENT) {
      return fail("cannot remove " + handlers_file.string() + ": " + std::strerror(errno));
    }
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
