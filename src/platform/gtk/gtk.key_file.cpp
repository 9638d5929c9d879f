/*
 * Wraps a GKeyFile so that callers read, change and print key files through install::KeyFile.
 * read_key_file() chooses the flags for the kind, loads the text and hands out the object only
 * when GLib accepted it. Later edits stay in memory until text() prints them, and saving that text
 * is up to the caller.
 */
#include "platform/gtk/gtk.key_file.h"

#include <glib.h>

#include <optional>
#include <vector>

#include "platform/gtk/gtk.util.h"

namespace velmor::gtk {

namespace {

// Copies a null-terminated GLib array and frees it, so the caller must own the array. A null list,
// as GLib returns for the keys of an absent group, gives an empty vector.
std::vector<std::string> strings(gchar** list) {
  std::vector<std::string> out;
  for (gchar** item = list; item && *item; ++item) out.emplace_back(*item);
  g_strfreev(list);
  return out;
}

class GKeyFileText final : public install::KeyFile {
 public:
  GKeyFileText() = default;
  // The destructor drops the one reference to `file_`, so a copy would drop it a second time.
  GKeyFileText(const GKeyFileText&) = delete;
  GKeyFileText& operator=(const GKeyFileText&) = delete;
  ~GKeyFileText() override { g_key_file_unref(file_); }

  // GLib's own words when `text` is not a key file.
  std::optional<std::string> load(std::string_view text, GKeyFileFlags flags) {
    GErrorPtr error;
    // An empty view may carry a null pointer, so GLib is given a valid one instead.
    const char* data = text.empty() ? "" : text.data();
    if (g_key_file_load_from_data(file_, data, text.size(), flags, error.out())) return std::nullopt;
    return error.message();
  }

  std::optional<std::string> value(const std::string& group, const std::string& key) const override {
    // GLib also undoes the format's escapes here, and set() puts them back. A value it cannot
    // decode reads as absent, like a missing key.
    GCharPtr value(g_key_file_get_string(file_, group.c_str(), key.c_str(), nullptr));
    if (!value) return std::nullopt;
    return value.str();
  }
  void set(const std::string& group, const std::string& key, const std::string& value) override {
    g_key_file_set_string(file_, group.c_str(), key.c_str(), value.c_str());
  }
  void remove(const std::string& group, const std::string& key) override {
    g_key_file_remove_key(file_, group.c_str(), key.c_str(), nullptr);
  }
  void remove_group(const std::string& group) override { g_key_file_remove_group(file_, group.c_str(), nullptr); }
  std::vector<std::string> groups() const override { return strings(g_key_file_get_groups(file_, nullptr)); }
  std::vector<std::string> keys(const std::string& group) const override {
    return strings(g_key_file_get_keys(file_, group.c_str(), nullptr, nullptr));
  }
  std::string text() const override {
    gsize length = 0;
    GCharPtr data(g_key_file_to_data(file_, &length, nullptr));
    return std::string(data.get(), length);
  }

 private:
  GKeyFile* file_ = g_key_file_new();
};

}  // namespace

expected<std::unique_ptr<install::KeyFile>, std::string> read_key_file(std::string_view text,
                                                                       install::KeyFileKind kind) {
  // Without KEEP_TRANSLATIONS GLib drops the keys of other languages, such as Name[de] on an
  // English desktop, and they would be gone from the text printed later.
  const auto flags = kind == install::KeyFileKind::desktop_entry
                         ? GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS)
                         : G_KEY_FILE_KEEP_COMMENTS;
  auto file = std::make_unique<GKeyFileText>();
  if (auto failure = file->load(text, flags)) return unexpected(std::move(*failure));
  return file;
}

}  // namespace velmor::gtk
