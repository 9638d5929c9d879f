#include "install/desktop_entry.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "install/user_files.h"

namespace velmor::install {

namespace {

constexpr const char* entry_group = "Desktop Entry";

// The key file's text put at `path` by a fresh file renamed into place, its folder made
// as needed.
Status save_key_file(const KeyFile& file, const std::filesystem::path& path) { return replace_file(path, file.text()); }

bool has_key(const KeyFile& file, const std::string& group, const std::string& key) {
  const auto keys = file.keys(group);
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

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
  // Desktop Entry quoting: reserved characters force double quotes, inside which
  // " ` $ \ are escaped with a backslash. A literal "%" is "%%" quoted or not, or it
  // would be read as a field code. Then the value's own escaping doubles backslashes,
  // which the key-file writer does.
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

Status write_desktop_entry(const KeyFileReader& read, const std::filesystem::path& path,
                           const std::vector<std::pair<std::string, std::string>>& keys) {
  auto entry = read({}, KeyFileKind::desktop_entry);
  if (!entry) return fail("cannot write the desktop entry " + path.string() + ": " + entry.error());
  for (const auto& [key, value] : keys) (*entry)->set(entry_group, key, value);
  return save_key_file(**entry, path);
}

namespace {

// Exec names `program`, keeping the arguments the entry had ("<name> %u" -> "<program> %u").
void set_exec(KeyFile& file, const std::filesystem::path& program) {
  const std::string exec = file.value(entry_group, "Exec").value_or(std::string());
  file.set(entry_group, "Exec", desktop_exec_with_program(exec, program));
}

expected<std::unique_ptr<KeyFile>, Error> load_entry(const KeyFileReader& read, std::string_view text,
                                                     const std::filesystem::path& path) {
  auto entry = read(text, KeyFileKind::desktop_entry);
  if (!entry) return fail("cannot read the desktop entry " + path.string() + ": " + entry.error());
  return std::move(*entry);
}

}  // namespace

Status write_application_entry(const KeyFileReader& read, const std::filesystem::path& template_file,
                               const std::filesystem::path& destination, const std::filesystem::path& program) {
  if (!program.is_absolute()) return fail("the program's path is not absolute: " + program.string());
  VELMOR_TRY(const FileContent content, read_file(template_file, true));
  if (content.kind != FileContent::Kind::text) {
    return fail("the desktop entry " + template_file.string() + " is missing");
  }
  VELMOR_TRY(const auto entry, load_entry(read, content.text, template_file));
  set_exec(*entry, program);
  entry->set(entry_group, "TryExec", program.string());
  return save_key_file(*entry, destination);
}

Status point_entry_at(const KeyFileReader& read, const std::filesystem::path& entry_file,
                      const std::filesystem::path& program, const std::string& icon) {
  if (!program.is_absolute()) return fail("the program's path is not absolute: " + program.string());
  // A folder, a pipe or a link in the entry's place is not an entry this program wrote.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(entry_file, ec))) return {};
  // Read as a file of its own, never through a link.
  VELMOR_TRY(const FileContent content, read_file(entry_file, false));
  if (content.kind != FileContent::Kind::text) return {};
  VELMOR_TRY(const auto entry, load_entry(read, content.text, entry_file));
  set_exec(*entry, program);
  // An entry written before login items carried the icon shows a blank one in the
  // desktop's list of startup programs.
  if (!icon.empty() && !has_key(*entry, entry_group, "Icon")) entry->set(entry_group, "Icon", icon);
  return save_key_file(*entry, entry_file);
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
bool forget_in_group(KeyFile& handlers, const std::string& group, const std::string& entry_name,
                     const std::vector<std::string>& types) {
  bool changed = false;
  for (const auto& type : types) {
    const auto value = handlers.value(group, type);
    if (!value) continue;
    const std::optional<std::string> kept = without_entry(*value, entry_name);
    if (!kept) continue;
    if (kept->empty()) handlers.remove(group, type);
    else handlers.set(group, type, *kept);
    changed = true;
  }
  if (changed && handlers.keys(group).empty()) handlers.remove_group(group);
  return changed;
}

bool has_no_keys(const KeyFile& file) {
  const auto groups = file.groups();
  return std::all_of(groups.begin(), groups.end(),
                     [&file](const std::string& group) { return file.keys(group).empty(); });
}

}  // namespace

Status forget_default_handler(const KeyFileReader& read, const std::filesystem::path& handlers_file,
                              const std::string& entry_name, const std::vector<std::string>& types) {
  VELMOR_TRY(const FileContent content, read_file(handlers_file, true));
  if (content.kind != FileContent::Kind::text) return {};
  auto handlers = read(content.text, KeyFileKind::default_handlers);
  if (!handlers) return fail("cannot read " + handlers_file.string() + ": " + handlers.error());
  bool changed = false;
  for (const char* group : {"Default Applications", "Added Associations"}) {
    changed |= forget_in_group(**handlers, group, entry_name, types);
  }
  if (!changed) return {};
  // The user's link to where they keep the file: writing through it, or replacing it with
  // a file of its own, would change what is not this program's.
  if (is_link(handlers_file)) {
    return fail(handlers_file.string() + " is a link: it is not rewritten, and still names " + entry_name);
  }
  // Nothing left in any group: the file holds no choice of the user's.
  if (has_no_keys(**handlers)) {
    if (::unlink(handlers_file.c_str()) != 0 && errno != ENOENT) {
      return fail("cannot remove " + handlers_file.string() + ": " + std::strerror(errno));
    }
    return {};
  }
  return save_key_file(**handlers, handlers_file);
}

}  // namespace velmor::install
