/*
 * Decides from a folder's own contents whether it is a release and which version it holds. The
 * installed folder may lack listed files but may hold no unlisted ones, while an unpacked release
 * must match its list in both directions. Both checks get the list through read_file_list, walk
 * the tree with entries_below and compare the two sets as plain strings, so a path must be spelled
 * alike on both sides. An unpacked release is tested for shape, then version, then exact contents,
 * and only then against the offered and running versions.
 */
#include "updates/release_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/error.h"
#include "platform/installed_layout.h"
#include "updates/release_claims.h"

namespace velmor::updates {
namespace {

namespace fs = std::filesystem;

// The kind separates a folder that is no proper release (release_shape) from one that cannot be
// read or must not be replaced (io). The texts are mostly fragments, which the callers complete
// with a subject.
UpdaterError shape_error(std::string text) { return UpdaterError{UpdaterErrorKind::release_shape, std::move(text)}; }
UpdaterError io_error(std::string text) { return UpdaterError{UpdaterErrorKind::io, std::move(text)}; }

// These are relative to the release's root, which for a bundle is the .app folder itself. They
// must not begin with "/": joining an absolute path to an fs::path discards the root on its left.
constexpr std::string_view bundle_program_folder = "Contents/MacOS";
constexpr std::string_view bundle_info = "Contents/Info.plist";
constexpr std::string_view bundle_file_list = "Contents/Resources/velmor-files";
constexpr std::string_view metainfo_folder = "share/metainfo";
constexpr std::string_view metainfo_suffix = ".metainfo.xml";

// Drops the one trailing "/" that marks a folder, then takes the path apart at each "/".
// "share/velmor/" is read as "share" and "velmor" and passes; "bin/../x" fails at its second part.
bool is_relative_release_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (const char c : path) {
    // Where char is signed, the bytes of a UTF-8 name are negative; without the cast they would
    // count as below 0x20 and be refused. A carriage return is refused here, so a list with CRLF
    // line ends fails at its first line that is not a comment.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  if (path.back() == '/') path.remove_suffix(1);
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return true;
}

// Everything below `root`, each as the list writes it; links are never followed.
expected<std::set<std::string>, UpdaterError> entries_below(const fs::path& root) {
  std::set<std::string> found;
  std::error_code ec;
  // No option to skip unreadable folders is given, so a subfolder that cannot be opened ends the
  // walk with an error instead of leaving its contents out of the set.
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return unexpected(io_error(quoted_name(root.string()) + " cannot be read: " + ec.message()));
  // A failed increment leaves the end iterator, so the loop stops just as it does after a full
  // walk. The test of ec below the loop is what tells the two apart; without it a partial set
  // would pass for the whole folder.
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Tested before the insert, so a folder of exactly max_release_entries entries passes and the
    // next entry fails.
    if (found.size() >= max_release_entries) {
      return unexpected(io_error(quoted_name(root.string()) + " holds more than " +
                                 std::to_string(max_release_entries) + " entries"));
    }
    const fs::file_status status = it->symlink_status(ec);
    // The loop must be left here at once: the next increment would clear ec and lose the error.
    if (ec) break;
    std::string relative = it->path().lexically_relative(root).generic_string();
    // The status is that of the link itself, so a link to a folder gets no "/" and cannot match a
    // list line that names a real folder.
    if (fs::is_directory(status)) relative += '/';
    found.insert(std::move(relative));
  }
  if (ec) return unexpected(io_error(quoted_name(root.string()) + " cannot be read: " + ec.message()));
  return found;
}

// Both failures, a list that cannot be read and one that cannot be parsed, are reported as io.
// check_exactly_its_files turns them into release_shape, since there they are faults of the
// release.
expected<std::set<std::string>, UpdaterError> read_file_list(const fs::path& root, InstalledShape shape) {
  const fs::path list = root / file_list_path(shape);
  auto text = read_plain_file(list, max_file_list_bytes);
  if (!text) return unexpected(io_error("the list of its files cannot be read: " + text.error()));
  auto paths = parse_file_list(*text);
  if (!paths) return unexpected(io_error("the list of its files " + quoted_name(list.string()) + " " + paths.error()));
  return std::move(*paths);
}

// Finds name="value" in the text of a tag, with either kind of quote and with blanks allowed
// around the "=". From ' type="stable" version="6.0.4"' the name "version" gives 6.0.4. The value
// is returned as written, with no entities decoded.
expected<std::string, std::string> attribute_value(std::string_view element, std::string_view name) {
  size_t at = 0;
  while ((at = element.find(name, at)) != std::string_view::npos) {
    // The name must follow white space, so the end of a longer name such as "data-version" is not
    // taken for it. The caller's text begins just after "<release", so the first attribute has
    // white space before it too.
    const bool starts_word = at > 0 && (element[at - 1] == ' ' || element[at - 1] == '\t' || element[at - 1] == '\n' ||
                                        element[at - 1] == '\r');
    size_t next = at + name.size();
    while (next < element.size() && (element[next] == ' ' || element[next] == '\t' || element[next] == '\n')) ++next;
    if (starts_word && next < element.size() && element[next] == '=') {
      ++next;
      while (next < element.size() && (element[next] == ' ' || element[next] == '\t' || element[next] == '\n')) ++next;
      if (next >= element.size() || (element[next] != '"' && element[next] != '\'')) break;
      const char quote = element[next];
      const size_t end = element.find(quote, next + 1);
      if (end == std::string_view::npos) break;
      return std::string(element.substr(next + 1, end - next - 1));
    }
    // next is past the name by now, so each round moves forward and the search ends.
    at = next;
  }
  return unexpected(std::string("its release entry has no version"));
}

// The text with XML comments left out, so that a commented-out entry is not read.
std::string without_comments(std::string_view xml) {
  std::string out;
  while (!xml.empty()) {
    const size_t open = xml.find("<!--");
    out += xml.substr(0, open);
    if (open == std::string_view::npos) break;
    const size_t close = xml.find("-->", open + 4);
    // A comment that is never closed drops the rest of the text, so an entry after it is not read
    // either.
    xml = close == std::string_view::npos ? std::string_view() : xml.substr(close + 3);
  }
  return out;
}

expected<semver::Version, std::string> parse_version_text(std::string_view text) {
  auto version = semver::parse(text);
  if (!version) return unexpected("its version " + quoted_name(text) + " is not a version: " + version.error());
  return std::move(*version);
}

// A second matching file is an error because nothing says which of the two holds the version, and
// the order in which a directory is listed is not defined.
expected<fs::path, UpdaterError> metainfo_file(const fs::path& root) {
  std::optional<fs::path> found;
  std::error_code ec;
  // A folder that cannot be opened gives an empty loop, so it ends in the same "no AppStream file"
  // failure as a folder without a match.
  for (const auto& entry : fs::directory_iterator(root / metainfo_folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(metainfo_suffix) || !entry.is_regular_file(ec)) continue;
    if (found) return unexpected(shape_error("it has more than one AppStream file in " + std::string(metainfo_folder)));
    found = entry.path();
  }
  if (!found) return unexpected(shape_error("it has no AppStream file in " + std::string(metainfo_folder)));
  return std::move(*found);
}

// lstat looks at the link and not at its target, so a link in the program's place does not count
// as the program. Of the execute bits only the owner's is asked for.
bool is_program(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The parts without which the program of that shape cannot start.
expected<void, UpdaterError> check_shape(const fs::path& root, InstalledShape shape, std::string_view program_name) {
  // Yields a fragment that release_problem completes, as in "The release is not Velmor for this
  // platform: it has no Contents/Info.plist".
  const auto missing = [](std::string_view what) { return unexpected(shape_error("it has no " + std::string(what))); };
  // With an empty name the path below would end at the program folder, and the failure would name
  // a program without a name.
  if (program_name.empty()) return missing("program name");
  if (shape == InstalledShape::app_bundle) {
    const std::string program = std::string(bundle_program_folder) + "/" + std::string(program_name);
    if (!is_program(root / program)) return missing(program + " program");
    if (!is_plain_file(root / bundle_info)) return missing(bundle_info);
    return {};
  }
  const std::string program = std::string(platform::layout_bin_folder) + "/" + std::string(program_name);
  if (!is_plain_file(root / platform::layout_marker)) return missing(platform::layout_marker);
  if (!is_program(root / program)) return missing(program + " program");
  if (!is_plain_file(root / platform::layout_web_extension)) return missing(platform::layout_web_extension);
  return {};
}

// The folder holds exactly what its list names.
expected<void, UpdaterError> check_exactly_its_files(const fs::path& root, InstalledShape shape) {
  auto listed = read_file_list(root, shape);
  if (!listed) return unexpected(shape_error(std::move(listed).error().message));
  auto found = entries_below(root);
  if (!found) return unexpected(shape_error(std::move(found).error().message));
  // The walk also finds the folders and the list file, so the list must name each folder on a line
  // of its own and must name itself. The sets are sorted, so the same folder fails with the same
  // path each time.
  for (const auto& path : *found) {
    if (!listed->count(path)) return unexpected(shape_error("it holds " + quoted_name(path) + ", which its list does not name"));
  }
  for (const auto& path : *listed) {
    if (!found->count(path)) return unexpected(shape_error("it lacks " + quoted_name(path) + ", which its list names"));
  }
  return {};
}

// Puts the common opening before the text and keeps the kind. check_release_folder passes each of
// its failures through here once, so the opening is not doubled.
expected<void, UpdaterError> release_problem(expected<void, UpdaterError> checked) {
  if (checked) return checked;
  return unexpected(
      UpdaterError{checked.error().kind, "The release is not Velmor for this platform: " + checked.error().message});
}

}  // namespace

expected<std::string, std::string> read_plain_file(const fs::path& path, std::uint64_t limit) {
  // O_NOFOLLOW makes the open fail when the last component is a link; links in the folders above
  // it are still followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return unexpected(quoted_name(path.string()) + ": " + std::strerror(errno));
  struct stat st {};
  std::string text;
  // Errors found after the open are kept here instead of returned, so that each path reaches the
  // one close below.
  std::optional<std::string> error;
  // Asked of the descriptor and not of the path, so the file that is checked is the file that is
  // read, even if the path is replaced in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = quoted_name(path.string()) + " is not a file";
  } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
    error = quoted_name(path.string()) + " is larger than " + std::to_string(limit) + " bytes";
  } else {
    // The size was held against the limit first, so no more than limit bytes are allocated. Bytes
    // added to the file after fstat are not read.
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  ::close(fd);
  if (error) return unexpected(std::move(*error));
  return text;
}

std::string_view file_list_path(InstalledShape shape) {
  return shape == InstalledShape::app_bundle ? bundle_file_list : platform::layout_file_list;
}

// Repeated paths fall together in the set. A last line without a newline is read like the others.
expected<std::set<std::string>, std::string> parse_file_list(std::string_view text) {
  std::set<std::string> paths;
  size_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counts blank lines and comments too, so the number in the error is the line's number in the
    // file.
    ++number;
    if (line.empty() || line.front() == '#') continue;
    if (!is_relative_release_path(line)) {
      return unexpected("names no path of the release on line " + std::to_string(number) + ": " + quoted_name(line));
    }
    paths.emplace(line);
  }
  // A list of nothing but comments is refused rather than taken for a release without files.
  if (paths.empty()) return unexpected(std::string("names no file"));
  return paths;
}

expected<semver::Version, std::string> appstream_release_version(std::string_view xml) {
  const std::string text = without_comments(xml);
  size_t at = 0;
  while ((at = text.find("<release", at)) != std::string::npos) {
    const size_t after = at + 8;
    // "<releases>" holds the entries; an entry is "<release" followed by white space.
    if (after < text.size() && (text[after] == ' ' || text[after] == '\t' || text[after] == '\n' || text[after] == '\r')) {
      const size_t close = text.find('>', after);
      if (close == std::string::npos) break;
      // Only the text up to the tag's ">" is searched. A first entry without a version therefore
      // fails here and does not borrow the version of the next one.
      VELMOR_TRY(const std::string version,
                 attribute_value(std::string_view(text).substr(after, close - after), "version"));
      return parse_version_text(version);
    }
    at = after;
  }
  return unexpected(std::string("it has no release entry"));
}

expected<semver::Version, std::string> plist_short_version(std::string_view xml) {
  const std::string text = without_comments(xml);
  const std::string_view key = "<key>CFBundleShortVersionString</key>";
  const size_t at = text.find(key);
  if (at == std::string::npos) return unexpected(std::string("it has no CFBundleShortVersionString"));
  size_t next = text.find_first_not_of(" \t\r\n", at + key.size());
  const std::string_view open = "<string>", close = "</string>";
  // Only white space may stand between the key and its <string>; another element there, such as
  // <integer>, is refused rather than searched past.
  if (next == std::string::npos || text.compare(next, open.size(), open) != 0) {
    return unexpected(std::string("its CFBundleShortVersionString is not a string"));
  }
  next += open.size();
  const size_t end = text.find(close, next);
  if (end == std::string::npos) return unexpected(std::string("its CFBundleShortVersionString is not a string"));
  // The text is not trimmed, and semver::parse wants all three numbers: "6.0.4" is read, while
  // "6.0" or " 6.0.4" fails.
  return parse_version_text(std::string_view(text).substr(next, end - next));
}

expected<semver::Version, UpdaterError> release_folder_version(const fs::path& root, InstalledShape shape) {
  fs::path file;
  if (shape == InstalledShape::app_bundle) {
    file = root / bundle_info;
  } else {
    VELMOR_TRY(file, metainfo_file(root));
  }
  auto text = read_plain_file(file, max_version_file_bytes);
  if (!text) return unexpected(shape_error(std::move(text).error()));
  auto version = shape == InstalledShape::app_bundle ? plist_short_version(*text) : appstream_release_version(*text);
  if (!version) return unexpected(shape_error(quoted_name(file.filename().string()) + ": " + version.error()));
  return std::move(*version);
}

expected<void, UpdaterError> check_holds_only_its_files(const fs::path& root, InstalledShape shape) {
  const auto refused = [&root](const std::string& why) {
    return unexpected(io_error(quoted_name(root.string()) + " " + why + ": it is not replaced"));
  };
  auto listed = read_file_list(root, shape);
  if (!listed) return refused("is not known to hold only Velmor (" + listed.error().message + ")");
  auto found = entries_below(root);
  if (!found) return refused("cannot be checked (" + found.error().message + ")");
  // Only this direction is checked: a listed file that is missing does not stop an installed
  // folder from being replaced, since nothing foreign would be lost.
  for (const auto& path : *found) {
    if (!listed->count(path)) return refused("holds " + quoted_name(path) + ", which is not Velmor's");
  }
  return {};
}

expected<semver::Version, UpdaterError> check_release_folder(const fs::path& root, InstalledShape shape,
                                                             std::string_view program_name) {
  // The shape needs only a few lstat calls, so a folder of the wrong kind is refused before its
  // version is read and its whole tree walked.
  if (auto shaped = check_shape(root, shape, program_name); !shaped) {
    return unexpected(release_problem(std::move(shaped)).error());
  }
  auto version = release_folder_version(root, shape);
  if (!version) return unexpected(release_problem(unexpected(std::move(version).error())).error());
  if (auto exact = check_exactly_its_files(root, shape); !exact) {
    return unexpected(release_problem(std::move(exact)).error());
  }
  return std::move(*version);
}

expected<void, UpdaterError> check_unpacked_release(const fs::path& root, InstalledShape shape,
                                                    const ExpectedRelease& expected_release) {
  VELMOR_TRY(const semver::Version version, check_release_folder(root, shape, expected_release.program_name));
  // The folder's own version must equal the offered one even if it is newer, so an offer cannot
  // name one version and deliver another.
  if (version != expected_release.offered) {
    return unexpected(shape_error("The release says it is version " + version.to_string() +
                                  ", but the update server offered it as " + expected_release.offered.to_string()));
  }
  return check_moves_forward(version, expected_release.running);
}

}  // namespace velmor::updates
