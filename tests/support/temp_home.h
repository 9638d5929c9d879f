// A home folder of a test's own, removed afterwards, and the desktop's folders under it,
// so that no test reads or writes the real user's files.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folders.h"

namespace velmor::test_support {

struct TempHome {
  std::filesystem::path path;
  TempHome() {
    char name[] = "/tmp/velmor-home-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  platform::Folders folders() const {
    return *platform::xdg_folders(
        [this](std::string_view v) { return v == "HOME" ? std::optional(path.string()) : std::nullopt; },
        "ai.velmor.app");
  }
};

}  // namespace velmor::test_support
