// Marker files: a file whose existence records that a one-time step has been done. Only
// existence is ever looked at; the content is the single byte "1".
#pragma once

#include <filesystem>

namespace velmor {

// Whether anything (file, folder, link to something) is at `path`, following links.
bool marker_exists(const std::filesystem::path& path);

// Creates or truncates `path` (mode 0666 before the umask) and writes "1". Errors are
// ignored; a marker that could not be written whole is removed, so that the step it
// records runs again rather than being skipped for good.
void write_marker(const std::filesystem::path& path);

}  // namespace velmor
