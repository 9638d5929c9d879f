// The desktop's own key-file reader (GKeyFile) behind install::KeyFile: desktop entries
// and the default handlers file, read and written as GLib's desktop reads them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "install/key_file.h"

namespace velmor::gtk {

// An install::KeyFileReader.
expected<std::unique_ptr<install::KeyFile>, std::string> read_key_file(std::string_view text,
                                                                       install::KeyFileKind kind);

}  // namespace velmor::gtk
