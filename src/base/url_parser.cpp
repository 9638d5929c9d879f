// The basic URL parser and the serializer.
//
// The parser is the Standard's state machine, but the states that only
// collect (userinfo, host, port, path segments, query, fragment) take their
// whole run at once instead of a code point at a time: the delimiters are all
// ASCII, so the runs can be found on bytes, and non-ASCII bytes only ever get
// percent-encoded (or, in a host, handed to IDNA).
#include <array>
#include <cstring>

#include "base/url.h"
#include "base/url_internal.h"

namespace velmor::url {

using namespace detail;

namespace {

// Lies outside 0..255, the range at() gives for real bytes, so the end of input can't be mistaken
// for a byte, not even a NUL.
constexpr int kEOF = -1;

ParseError error(const char* message) { return ParseError{message}; }

// Compares exact bytes, so the scheme must be lower-case already; scheme_start() folds it before
// asking.
bool is_special_scheme(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "ws";
    case 3: return s == "wss" || s == "ftp";
    case 4: return s == "http" || s == "file";
    case 5: return s == "https";
    default: return false;
  }
}

// -1 means there is no default port, which covers "file" as well as non-special schemes. port()
// can compare against it directly because a parsed value is never negative.
int default_port(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "ws" ? 80 : -1;
    case 3: return s == "wss" ? 443 : s == "ftp" ? 21 : -1;
    case 4: return s == "http" ? 80 : -1;
    case 5: return s == "https" ? 443 : -1;
    default: return -1;
  }
}

// "C:" or "C|".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

// A drive letter followed by nothing or by a delimiter: "C:/x", "C|", "c:#".
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// A serialized path whose first segment is a normalized drive letter ("/C:"...).
bool first_segment_is_normalized_drive_letter(const std::string& path) {
  // Accepts just ':' and not '|', since path() has rewritten "C|" to "C:" by the time a path is
  // stored. "/C:" and "/C:/x" match, "/C:x" does not.
  return path.size() >= 3 && path[0] == '/' && is_ascii_alpha(static_cast<unsigned char>(path[1])) &&
         path[2] == ':' && (path.size() == 3 || path[3] == '/');
}

// `lower` has to be lower-case already; only `a` is folded.
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

// The encoded spelling has to be recognized here because '%' is not in the path encode set, so
// "%2E" reaches the finished segment unchanged.
bool is_single_dot(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "..";
    case 4: return equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.");
    case 6: return equals_ignoring_case(s, "%2e%2e");
    default: return false;
  }
}

// Delimiters of the authority, host and path runs, looked up once per byte.
enum CharClass : uint8_t {
  // Each class is its own bit, so a scan can OR several into one mask and test a byte against all
  // of them with a single lookup.
  kEndsRunSpecial = 1,     // '/', '?', '#', '\\'
  kEndsRunNotSpecial = 2,  // '/', '?', '#'
  kAtSign = 4,
  kHostSyntax = 8,  // ':', '[', ']'
};

constexpr std::array<uint8_t, 256> make_char_classes() {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : std::string_view("/?#")) t[c] |= kEndsRunSpecial | kEndsRunNotSpecial;
  t['\\'] |= kEndsRunSpecial;
  t['@'] |= kAtSign;
  for (unsigned char c : std::string_view(":[]")) t[c] |= kHostSyntax;
  return t;
}

constexpr std::array<uint8_t, 256> kCharClass = make_char_classes();

// Goes through unsigned char because plain char may be signed, and a byte from 0x80 up would then
// index below the table.
inline uint8_t char_class(char c) { return kCharClass[static_cast<unsigned char>(c)]; }

inline bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

inline bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Holds everything for one parse: run() steps through the states, which fill url_ and move p_
// along in_, and then builds href_ from the parts. run() moves url_ out, so an object serves for
// one parse. It must also stay where it was built, because in_ may view its own cleaned_.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : base_(base) {
    size_t b = 0, e = input.size();
    while (b < e && is_c0_or_space(input[b])) ++b;
    while (e > b && is_c0_or_space(input[e - 1])) --e;
    // Trimming comes before the tab and newline search, so input that merely ends in a newline
    // needs no copy.
    input = input.substr(b, e - b);
    // Tabs and newlines are dropped wherever they are; copy only if there are any.
    if (std::memchr(input.data(), '\t', input.size()) || std::memchr(input.data(), '\n', input.size()) ||
        std::memchr(input.data(), '\r', input.size())) {
      cleaned_.reserve(input.size());
      for (char c : input) {
        if (!is_tab_or_newline(c)) cleaned_.push_back(c);
      }
      input = cleaned_;
    }
    in_ = input;
  }

  expected<Url, ParseError> run();

 private:
  // kDone and kFailed are the two ends: run() leaves its loop on either, and step() has no
  // function for them.
  enum class State {
    kSchemeStart,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
    kDone,
    kFailed,  // error_ says why
  };

  // One function per state: each reads from p_ on, moves p_ past what it took, and
  // returns the state that goes on.
  State step(State state);
  State scheme_start();
  State no_scheme();
  State special_relative_or_authority();
  State path_or_authority();
  State relative();
  State relative_slash();
  State special_authority_slashes();
  State special_authority_ignore_slashes();
  State authority();
  State host();
  State port();
  State file();
  State file_slash();
  State file_host();
  State path_start();
  State path();
  State opaque_path();
  State query();
  State fragment();

  // Any index is allowed, so states can look ahead with at(p_ + 1) without checking the length
  // first.
  int at(size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEOF; }
  int current() const { return at(p_); }

  State fail(const char* message) {
    error_ = error(message);
    return State::kFailed;
  }

  // A query or fragment starts after the delimiter at `delimiter`.
  State query_after(size_t delimiter) {
    url_.query_.emplace();
    p_ = delimiter + 1;
    return State::kQuery;
  }
  State fragment_after(size_t delimiter) {
    url_.fragment_.emplace();
    p_ = delimiter + 1;
    return State::kFragment;
  }
  // Where the input goes on after a relative reference has taken the base's path and
  // query: a query or fragment of its own, nothing more, or a path relative to the
  // base's (from scratch when it starts with a drive letter).
  State after_base_path(bool drive_letter_follows) {
    // Expects path_ and query_ to hold the base's values already. With "#f" or empty input both
    // stay; with "?q" the path stays and query_after() replaces the query.
    const int c = current();
    if (c == '?') return query_after(p_);
    if (c == '#') return fragment_after(p_);
    if (c == kEOF) return State::kDone;
    // A reference with a path of its own does not inherit the query. For base path "/a/b" and
    // input "c", shorten_path() leaves "/a" and path() then appends "/c".
    url_.query_.reset();
    if (drive_letter_follows) {
      url_.path_.clear();
    } else {
      shorten_path();
    }
    return State::kPath;
  }
  // What follows a path or an opaque path that ended at `end`.
  State after_path(size_t end) {
    const int d = at(end);
    if (d == '?') return query_after(end);
    if (d == '#') return fragment_after(end);
    p_ = end + 1;
    return State::kDone;
  }

  // A backslash counts as a slash in special URLs.
  bool is_slash(int c) const { return c == '/' || (url_.special_ && c == '\\'); }

  // What ends an authority, a host or a path segment.
  uint8_t run_end_mask() const { return url_.special_ ? kEndsRunSpecial : kEndsRunNotSpecial; }

  // Sets special_ and file_ together with the scheme, because is_slash(), run_end_mask() and
  // shorten_path() depend on them.
  void set_scheme_from_base() {
    url_.scheme_ = base_->scheme_;
    url_.special_ = base_->special_;
    file_ = base_->scheme_ == "file";
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  // Drops the last segment together with its slash: "/a/b" becomes "/a", "/a" becomes empty, and
  // an empty path stays empty.
  void shorten_path() {
    std::string& path = url_.path_;
    // A file path that is just a drive, such as "/C:", is not shortened, so ".." can't climb above
    // the drive.
    if (file_ && path.size() == 3 && first_segment_is_normalized_drive_letter(path)) return;
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.resize(slash);
  }

  expected<void, ParseError> set_host(std::string_view raw) {
    // emplace() hands parse_host a fresh empty string to write to. After a failure host_ is still
    // engaged, but run() then returns the error and not url_.
    return parse_host(raw, !url_.special_, url_.host_.emplace());
  }

  void serialize();

  // Views either the caller's buffer or cleaned_, so the caller's input must outlive the parser.
  std::string_view in_;
  std::string cleaned_;
  // Null when there is no base; no_scheme() turns that into an error before any relative state can
  // read through it.
  const Url* base_;
  Url url_;
  size_t p_ = 0;  // the next byte of in_ to read
  // Must change together with url_.scheme_; it stands in for a string comparison in shorten_path()
  // and path().
  bool file_ = false;  // url_.scheme_ == "file"
  // The file host state can hand a drive letter on to the path state.
  std::string_view pending_segment_;
  ParseError error_;
};

// The states are small functions for the reader; flattened into one frame here, they
// cost no calls on a path that every parsed address takes.
[[gnu::flatten]] expected<Url, ParseError> Parser::run() {
  State state = State::kSchemeStart;
  while (state != State::kDone) {
    state = step(state);
    if (state == State::kFailed) return unexpected(std::move(error_));
  }
  // Runs once, after the last state, because href_ is put together from the finished parts.
  serialize();
  return std::move(url_);
}

Parser::State Parser::step(State state) {
  switch (state) {
    case State::kSchemeStart: return scheme_start();
    case State::kNoScheme: return no_scheme();
    case State::kSpecialRelativeOrAuthority: return special_relative_or_authority();
    case State::kPathOrAuthority: return path_or_authority();
    case State::kRelative: return relative();
    case State::kRelativeSlash: return relative_slash();
    case State::kSpecialAuthoritySlashes: return special_authority_slashes();
    case State::kSpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes();
    case State::kAuthority: return authority();
    case State::kHost: return host();
    case State::kPort: return port();
    case State::kFile: return file();
    case State::kFileSlash: return file_slash();
    case State::kFileHost: return file_host();
    case State::kPathStart: return path_start();
    case State::kPath: return path();
    case State::kOpaquePath: return opaque_path();
    case State::kQuery: return query();
    case State::kFragment: return fragment();
    case State::kDone:
    case State::kFailed: break;
  }
  return state;
}

// Scans without moving p_, so when no scheme is found no_scheme() sees the input from its start.
// "HTTP:x" gives the scheme "http", while "1a:" and "a/b:c" give none.
Parser::State Parser::scheme_start() {
  const size_t n = in_.size();
  size_t q = p_;
  if (current() != kEOF && is_ascii_alpha(static_cast<unsigned char>(current()))) {
    ++q;
    while (q < n) {
      const auto ch = static_cast<unsigned char>(in_[q]);
      if (!(is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.')) break;
      ++q;
    }
  }
  // A scheme needs at least one character and a ':' directly after the run; q == p_ means that the
  // first byte was not a letter.
  if (q == p_ || at(q) != ':') return State::kNoScheme;
  url_.scheme_.resize(q - p_);
  for (size_t i = p_; i < q; ++i) url_.scheme_[i - p_] = ascii_lower(in_[i]);
  url_.special_ = is_special_scheme(url_.scheme_);
  file_ = url_.scheme_ == "file";
  p_ = q + 1;
  // "file" is also special, so it has to be picked out before the special cases below.
  if (file_) return State::kFile;
  // With a base of the same scheme, "http:x" is a relative reference; with any other base, or
  // none, the same text names the host "x".
  if (url_.special_ && base_ && base_->scheme_ == url_.scheme_) return State::kSpecialRelativeOrAuthority;
  if (url_.special_) return State::kSpecialAuthoritySlashes;
  if (current() == '/') {
    ++p_;
    return State::kPathOrAuthority;
  }
  // No slash after a non-special scheme, as in "mailto:a", makes the rest one opaque string
  // without segments.
  url_.opaque_path_ = true;
  return State::kOpaquePath;
}

Parser::State Parser::no_scheme() {
  if (base_ == nullptr) return fail("relative URL without a base");
  // An opaque path has no segments to resolve against, so the one reference accepted is a
  // fragment, which keeps the base's path and query.
  if (base_->opaque_path_) {
    if (current() != '#') return fail("relative URL with a base that has an opaque path");
    set_scheme_from_base();
    url_.path_ = base_->path_;
    url_.opaque_path_ = true;
    url_.query_ = base_->query_;
    return fragment_after(p_);
  }
  return base_->scheme_ != "file" ? State::kRelative : State::kFile;
}

Parser::State Parser::special_relative_or_authority() {
  if (current() == '/' && at(p_ + 1) == '/') {
    p_ += 2;
    return State::kSpecialAuthorityIgnoreSlashes;
  }
  return State::kRelative;
}

Parser::State Parser::path_or_authority() {
  if (current() == '/') {
    ++p_;
    return State::kAuthority;
  }
  return State::kPath;
}

Parser::State Parser::relative() {
  set_scheme_from_base();
  // This test reads url_.special_, so the scheme must have been copied from the base first.
  if (is_slash(current())) {
    ++p_;
    return State::kRelativeSlash;
  }
  copy_authority_from_base();
  url_.path_ = base_->path_;
  url_.query_ = base_->query_;
  return after_base_path(/*drive_letter_follows=*/false);
}

Parser::State Parser::relative_slash() {
  const int c = current();
  if (url_.special_ && (c == '/' || c == '\\')) {
    ++p_;
    return State::kSpecialAuthorityIgnoreSlashes;
  }
  if (c == '/') {
    ++p_;
    return State::kAuthority;
  }
  // A single slash keeps the base's authority but not its path or query. The slash is already
  // consumed; path() writes it again.
  copy_authority_from_base();
  return State::kPath;
}

Parser::State Parser::special_authority_slashes() {
  if (current() == '/' && at(p_ + 1) == '/') p_ += 2;
  return State::kSpecialAuthorityIgnoreSlashes;
}

Parser::State Parser::special_authority_ignore_slashes() {
  while (current() == '/' || current() == '\\') ++p_;
  return State::kAuthority;
}

Parser::State Parser::authority() {
  // Credentials end at the last '@' before the end of the authority; the first ':' in
  // them starts the password.
  const uint8_t end_mask = run_end_mask();
  const size_t n = in_.size();
  size_t end = p_;
  size_t at_sign = std::string_view::npos;
  for (; end < n; ++end) {
    const uint8_t cls = char_class(in_[end]);
    if (cls & end_mask) break;
    // Keeps overwriting, so the last '@' wins. In "a@b:c@h" the credentials are "a@b:c", giving
    // the username "a%40b", the password "c" and the host "h".
    if (cls & kAtSign) at_sign = end;
  }
  if (at_sign != std::string_view::npos) {
    const std::string_view userinfo = in_.substr(p_, at_sign - p_);
    const size_t colon = userinfo.find(':');
    // Without a colon, `colon` is npos and substr() takes all of the userinfo as the username.
    percent_encode_append(url_.username_, userinfo.substr(0, colon), kUserinfo);
    if (colon != std::string_view::npos) {
      percent_encode_append(url_.password_, userinfo.substr(colon + 1), kUserinfo);
    }
    p_ = at_sign + 1;
    if (p_ == end) return fail("credentials without a host");
  }
  return State::kHost;
}

Parser::State Parser::host() {
  const uint8_t stop = run_end_mask() | kHostSyntax;
  const size_t n = in_.size();
  size_t q = p_;
  // Colons inside brackets belong to an IPv6 address: in "[::1]:80" just the last one starts the
  // port.
  bool inside_brackets = false;
  bool port_follows = false;
  for (; q < n; ++q) {
    const uint8_t cls = char_class(in_[q]);
    if (!(cls & stop)) continue;
    if (!(cls & kHostSyntax)) break;
    const char ch = in_[q];
    if (ch == ':' && !inside_brackets) {
      port_follows = true;
      break;
    }
    if (ch == '[') inside_brackets = true;
    if (ch == ']') inside_brackets = false;
  }
  const std::string_view raw = in_.substr(p_, q - p_);
  if (raw.empty() && (port_follows || url_.special_)) return fail("empty host");
  if (auto parsed = set_host(raw); !parsed) {
    error_ = std::move(parsed.error());
    return State::kFailed;
  }
  if (port_follows) {
    p_ = q + 1;
    return State::kPort;
  }
  p_ = q;
  return State::kPathStart;
}

Parser::State Parser::port() {
  const size_t n = in_.size();
  size_t q = p_;
  uint32_t value = 0;
  while (q < n && is_ascii_digit(static_cast<unsigned char>(in_[q]))) {
    // Stops accumulating once the value is out of range, so a long run of digits can't overflow:
    // the largest value reachable is 655359. Leading zeros do no harm; "00080" gives 80.
    if (value <= 65535) value = value * 10 + static_cast<uint32_t>(in_[q] - '0');
    ++q;
  }
  const int d = at(q);
  // The digits must run up to the end of the authority, so "80a" is rejected instead of being read
  // as 80.
  if (!(d == kEOF || d == '/' || d == '?' || d == '#' || (d == '\\' && url_.special_))) {
    return fail("invalid port number");
  }
  if (q != p_) {
    if (value > 65535) return fail("invalid port number");
    if (static_cast<int>(value) == default_port(url_.scheme_)) {
      url_.port_.reset();
    } else {
      url_.port_ = static_cast<uint16_t>(value);
    }
  }
  p_ = q;
  return State::kPathStart;
}

// Reached from a "file:" prefix and also from no_scheme() with a file base, so it sets the scheme
// fields itself.
Parser::State Parser::file() {
  url_.scheme_ = "file";
  url_.special_ = true;
  file_ = true;
  url_.host_.emplace();
  const int c = current();
  if (c == '/' || c == '\\') {
    ++p_;
    return State::kFileSlash;
  }
  if (!base_ || base_->scheme_ != "file") return State::kPath;
  url_.host_ = base_->host_;
  url_.path_ = base_->path_;
  url_.query_ = base_->query_;
  // Input such as "C:/x" replaces the base's whole path, while the host taken from the base stays.
  return after_base_path(starts_with_windows_drive_letter(in_.substr(p_)));
}

Parser::State Parser::file_slash() {
  const int c = current();
  if (c == '/' || c == '\\') {
    ++p_;
    return State::kFileHost;
  }
  if (base_ && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    if (!starts_with_windows_drive_letter(in_.substr(p_)) && first_segment_is_normalized_drive_letter(base_->path_)) {
      url_.path_.append(base_->path_, 0, 3);
    }
  }
  return State::kPath;
}

Parser::State Parser::file_host() {
  // Does not stop at ':' as host() does, because the drive letter test needs to see "C:" whole.
  const size_t n = in_.size();
  size_t q = p_;
  while (q < n && in_[q] != '/' && in_[q] != '\\' && in_[q] != '?' && in_[q] != '#') ++q;
  const std::string_view raw = in_.substr(p_, q - p_);
  p_ = q;
  if (is_windows_drive_letter(raw)) {
    // "file://C:/x": that was no host but the first path segment.
    pending_segment_ = raw;
    return State::kPath;
  }
  if (raw.empty()) {
    url_.host_.emplace();
    return State::kPathStart;
  }
  if (auto parsed = set_host(raw); !parsed) {
    error_ = std::move(parsed.error());
    return State::kFailed;
  }
  if (*url_.host_ == "localhost") url_.host_->clear();
  return State::kPathStart;
}

Parser::State Parser::path_start() {
  const int c = current();
  if (url_.special_) {
    if (c == '/' || c == '\\') ++p_;
    return State::kPath;
  }
  if (c == '?') return query_after(p_);
  if (c == '#') return fragment_after(p_);
  if (c == kEOF) return State::kDone;
  if (c == '/') ++p_;
  return State::kPath;
}

Parser::State Parser::path() {
  std::string& path = url_.path_;
  const bool special = url_.special_;
  const uint8_t end_mask = run_end_mask();
  const size_t n = in_.size();
  while (true) {
    // One segment: encoded straight into the path, then taken back out again if it
    // turns out to be a dot segment.
    const size_t seg_start = path.size();
    // Written before the segment, so path_ has one slash per segment. seg_start remembers the
    // length before it, which lets a dot segment be removed slash and all.
    path.push_back('/');
    if (!pending_segment_.empty()) {
      path.append(pending_segment_);
      pending_segment_ = {};
    }
    size_t q = p_;
    while (q < n && !(char_class(in_[q]) & end_mask)) ++q;
    percent_encode_append(path, in_.substr(p_, q - p_), kPath);
    const int d = at(q);
    const bool slash = d == '/' || (d == '\\' && special);
    // Taken after the append, which may have moved the string's buffer. It must not be used once
    // path is resized below.
    const std::string_view segment(path.data() + seg_start + 1, path.size() - seg_start - 1);
    if (is_double_dot(segment)) {
      path.resize(seg_start);
      // For "/a/b/../c" the resize leaves "/a/b", shorten_path() makes it "/a", and the next round
      // appends "/c".
      shorten_path();
      // A dot segment at the end still leaves a directory: "/a/b/.." gives "/a/" and "/a/." gives
      // "/a/".
      if (!slash) path.push_back('/');
    } else if (is_single_dot(segment)) {
      path.resize(seg_start);
      if (!slash) path.push_back('/');
    } else if (file_ && seg_start == 0 && is_windows_drive_letter(segment)) {
      // Normalizes "/C|" to "/C:", index 2 being the byte after the letter. Just the first segment
      // of a file path can be a drive.
      path[seg_start + 2] = ':';
    }
    if (!slash) return after_path(q);
    p_ = q + 1;
  }
}

Parser::State Parser::opaque_path() {
  const size_t n = in_.size();
  size_t q = p_;
  while (q < n && in_[q] != '?' && in_[q] != '#') ++q;
  percent_encode_append(url_.path_, in_.substr(p_, q - p_), kC0Control);
  // At the end of the input there is no such space left, since the constructor trimmed it. For
  // "a:b  ?q" the last of the two spaces is encoded, giving "a:b %20?q".
  if (at(q) != kEOF && q > p_ && in_[q - 1] == ' ') {
    // A space right before the query or fragment is kept visible, so that the
    // serialization does not end in a space once those go.
    url_.path_.pop_back();
    url_.path_.append("%20");
  }
  return after_path(q);
}

Parser::State Parser::query() {
  const size_t n = in_.size();
  // Only '#' ends a query; further '?' characters are part of it.
  const size_t hash = in_.find('#', p_);
  const size_t q = hash == std::string_view::npos ? n : hash;
  // The special set also encodes the apostrophe: "it's" becomes "it%27s" in an http URL and stays
  // as it is in a non-special one.
  percent_encode_append(*url_.query_, in_.substr(p_, q - p_), url_.special_ ? kSpecialQuery : kQuery);
  if (q < n) return fragment_after(q);
  return State::kDone;
}

Parser::State Parser::fragment() {
  // Takes everything that is left, a further '#' included, which the fragment set does not encode.
  if (p_ < in_.size()) percent_encode_append(*url_.fragment_, in_.substr(p_), kFragment);
  return State::kDone;
}

void Parser::serialize() {
  Url& u = url_;
  std::string& out = u.href_;
  char port_buf[8];
  size_t port_len = 0;
  if (u.port_) {
    unsigned v = *u.port_;
    char tmp[8];
    do {
      // Digits come out lowest first, 8080 as 0, 8, 0, 8, and are reversed below. A 16-bit port
      // has at most five, so the buffers are large enough.
      tmp[port_len++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    for (size_t i = 0; i < port_len; ++i) port_buf[i] = tmp[port_len - 1 - i];
  }
  // An upper bound, so that the appends need no reallocation: the 2 leaves room for "/.", and the
  // host's extras cover "//", ':' and '@', and the port's ':'.
  size_t size = u.scheme_.size() + 1 + u.path_.size() + 2;
  if (u.host_) size += 2 + u.username_.size() + u.password_.size() + 2 + u.host_->size() + 1 + port_len;
  if (u.query_) size += 1 + u.query_->size();
  if (u.fragment_) size += 1 + u.fragment_->size();
  out.reserve(size);
  out.append(u.scheme_);
  out.push_back(':');
  if (u.host_) {
    out.append("//");
    // A password alone is enough to need the '@': with an empty username it is written as ":pw@".
    if (!u.username_.empty() || !u.password_.empty()) {
      out.append(u.username_);
      if (!u.password_.empty()) {
        out.push_back(':');
        out.append(u.password_);
      }
      out.push_back('@');
    }
    out.append(*u.host_);
    if (u.port_) {
      out.push_back(':');
      out.append(port_buf, port_len);
    }
  } else if (!u.opaque_path_ && u.path_.size() > 1 && u.path_[0] == '/' && u.path_[1] == '/') {
    // Without this "/." the path's empty first segment would read as a host.
    out.append("/.");
  }
  out.append(u.path_);
  if (u.query_) {
    out.push_back('?');
    out.append(*u.query_);
  }
  if (u.fragment_) {
    out.push_back('#');
    out.append(*u.fragment_);
  }
}

expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  return Parser(input, base).run();
}

std::string Url::host_and_port() const {
  if (!host_) return std::string();
  if (!port_) return *host_;
  return *host_ + ':' + std::to_string(*port_);
}

std::string Url::search() const {
  // An empty query and a missing one look the same here, although href_ keeps the bare '?'.
  if (!query_ || query_->empty()) return std::string();
  return '?' + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return std::string();
  return '#' + *fragment_;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = parse(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https" || inner->scheme_ == "file")) {
      return inner->origin();
    }
    return "null";
  }
  if (default_port(scheme_) < 0) return "null";  // file and every non-special scheme
  std::string out;
  // The 3 is for "://" and the 6 for ':' with up to five digits.
  out.reserve(scheme_.size() + 3 + (host_ ? host_->size() : 0) + 6);
  out.append(scheme_).append("://");
  if (host_) out.append(*host_);
  if (port_) out.append(":").append(std::to_string(*port_));
  return out;
}

}  // namespace velmor::url
