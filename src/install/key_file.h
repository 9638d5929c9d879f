// A key file (a desktop entry, the default handlers file) read and written by the
// desktop's own reader, which the backend hands in: the desktop and the install must
// agree on every escape, comment and translated key, so the install never parses one
// itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmor::install {

class KeyFile {
 public:
  virtual ~KeyFile() = default;

  // The value of `key` in `group` with the value's own escapes undone; null when there
  // is none or it cannot be read as text.
  virtual std::optional<std::string> value(const std::string& group, const std::string& key) const = 0;
  // Sets `key` in `group`, both made as needed, escaping the value as the desktop reads it.
  virtual void set(const std::string& group, const std::string& key, const std::string& value) = 0;
  virtual void remove(const std::string& group, const std::string& key) = 0;
  virtual void remove_group(const std::string& group) = 0;
  virtual std::vector<std::string> groups() const = 0;
  virtual std::vector<std::string> keys(const std::string& group) const = 0;
  // The whole file as it is written: the groups, keys and comments in their order.
  virtual std::string text() const = 0;
};

// How a key file is read: a desktop entry keeps its comments and every translation; the
// default handlers file its comments.
enum class KeyFileKind { desktop_entry, default_handlers };

// Reads `text` (empty: a new file); the reader's own words when it is not a key file.
using KeyFileReader =
    std::function<expected<std::unique_ptr<KeyFile>, std::string>(std::string_view text, KeyFileKind kind)>;

}  // namespace velmor::install
