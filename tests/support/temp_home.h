// A home folder of a test's own, removed afterwards, and the desktop's folders under it,
// so that no test reads or writes the real user's files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/folders.h"
#include "support/files.h"

namespace velmor::test_support {

struct TempHome : TempFolder {
  using Definition = std::optional<platform::Folders> (*)(const platform::Environment&, std::string_view identifier);

  // The folders that `definition` gives a user whose only variable is HOME.
  platform::Folders folders(Definition definition = platform::xdg_folders) const {
    return *definition(
        [this](std::string_view v) { return v == "HOME" ? std::optional(path().string()) : std::nullopt; },
        "ai.velmor.app");
  }
};

}  // namespace velmor::test_support
