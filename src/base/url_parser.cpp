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

constexpr int kEOF = -1;

ParseError error(const char* message) { return ParseError{message}; }

bool is_special_scheme(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "ws";
    case 3: return s == "wss" || s == "ftp";
    case 4: return s == "http" || s == "file";
    case 5: return s == "https";
    default: return false;
  }
}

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
  return path.size() >= 3 && path[0] == '/' && is_ascii_alpha(static_cast<unsigned char>(path[1])) &&
         path[2] == ':' && (path.size() == 3 || path[3] == '/');
}

bool equals_ignoring_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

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

inline uint8_t char_class(char c) { return kCharClass[static_cast<unsigned char>(c)]; }

inline bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

inline bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

class Parser {
 public:
  Parser(std::string_view input, const Url* base) : base_(base) {
    size_t b = 0, e = input.size();
    while (b < e && is_c0_or_space(input[b])) ++b;
    while (e > b && is_c0_or_space(input[e - 1])) --e;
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
  };

  int at(size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEOF; }

  // A backslash counts as a slash in special URLs.
  bool is_slash(int c) const { return c == '/' || (url_.special_ && c == '\\'); }

  // What ends an authority, a host or a path segment.
  uint8_t run_end_mask() const { return url_.special_ ? kEndsRunSpecial : kEndsRunNotSpecial; }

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

  void shorten_path() {
    std::string& path = url_.path_;
    if (file_ && path.size() == 3 && first_segment_is_normalized_drive_letter(path)) return;
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.resize(slash);
  }

  expected<void, ParseError> set_host(std::string_view raw) {
    return parse_host(raw, !url_.special_, url_.host_.emplace());
  }

  void serialize();

  std::string_view in_;
  std::string cleaned_;
  const Url* base_;
  Url url_;
  bool file_ = false;  // url_.scheme_ == "file"
  // The file host state can hand a drive letter on to the path state.
  std::string_view pending_segment_;
};

expected<Url, ParseError> Parser::run() {
  State state = State::kSchemeStart;
  size_t p = 0;
  const size_t n = in_.size();

  while (state != State::kDone) {
    const int c = at(p);
    switch (state) {
      case State::kSchemeStart: {
        size_t q = p;
        if (c != kEOF && is_ascii_alpha(static_cast<unsigned char>(c))) {
          ++q;
          while (q < n) {
            const auto ch = static_cast<unsigned char>(in_[q]);
            if (!(is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.')) break;
            ++q;
          }
        }
        if (q == p || at(q) != ':') {
          state = State::kNoScheme;
          break;
        }
        url_.scheme_.resize(q - p);
        for (size_t i = p; i < q; ++i) url_.scheme_[i - p] = ascii_lower(in_[i]);
        url_.special_ = is_special_scheme(url_.scheme_);
        file_ = url_.scheme_ == "file";
        p = q + 1;
        if (file_) {
          state = State::kFile;
        } else if (url_.special_ && base_ && base_->scheme_ == url_.scheme_) {
          state = State::kSpecialRelativeOrAuthority;
        } else if (url_.special_) {
          state = State::kSpecialAuthoritySlashes;
        } else if (at(p) == '/') {
          state = State::kPathOrAuthority;
          ++p;
        } else {
          url_.opaque_path_ = true;
          state = State::kOpaquePath;
        }
        break;
      }

      case State::kNoScheme:
        if (base_ == nullptr) return unexpected(error("relative URL without a base"));
        if (base_->opaque_path_) {
          if (c != '#') return unexpected(error("relative URL with a base that has an opaque path"));
          set_scheme_from_base();
          url_.path_ = base_->path_;
          url_.opaque_path_ = true;
          url_.query_ = base_->query_;
          url_.fragment_.emplace();
          state = State::kFragment;
          ++p;
        } else if (base_->scheme_ != "file") {
          state = State::kRelative;
        } else {
          state = State::kFile;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          p += 2;
        } else {
          state = State::kRelative;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
          ++p;
        } else {
          state = State::kPath;
        }
        break;

      case State::kRelative:
        set_scheme_from_base();
        if (is_slash(c)) {
          state = State::kRelativeSlash;
          ++p;
          break;
        }
        copy_authority_from_base();
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_.emplace();
          state = State::kQuery;
          ++p;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state = State::kFragment;
          ++p;
        } else if (c != kEOF) {
          url_.query_.reset();
          shorten_path();
          state = State::kPath;
        } else {
          state = State::kDone;
        }
        break;

      case State::kRelativeSlash:
        if (url_.special_ && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else if (c == '/') {
          state = State::kAuthority;
          ++p;
        } else {
          copy_authority_from_base();
          state = State::kPath;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') p += 2;
        state = State::kSpecialAuthorityIgnoreSlashes;
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        while (at(p) == '/' || at(p) == '\\') ++p;
        state = State::kAuthority;
        break;

      case State::kAuthority: {
        // Credentials end at the last '@' before the end of the authority;
        // the first ':' in them starts the password.
        const uint8_t end_mask = run_end_mask();
        size_t end = p;
        size_t at_sign = std::string_view::npos;
        for (; end < n; ++end) {
          const uint8_t cls = char_class(in_[end]);
          if (cls & end_mask) break;
          if (cls & kAtSign) at_sign = end;
        }
        if (at_sign != std::string_view::npos) {
          const std::string_view userinfo = in_.substr(p, at_sign - p);
          const size_t colon = userinfo.find(':');
          percent_encode_append(url_.username_, userinfo.substr(0, colon), kUserinfo);
          if (colon != std::string_view::npos) {
            percent_encode_append(url_.password_, userinfo.substr(colon + 1), kUserinfo);
          }
          p = at_sign + 1;
          if (p == end) return unexpected(error("credentials without a host"));
        }
        state = State::kHost;
        break;
      }

      case State::kHost: {
        const uint8_t stop = run_end_mask() | kHostSyntax;
        size_t q = p;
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
        const std::string_view raw = in_.substr(p, q - p);
        if (raw.empty() && (port_follows || url_.special_)) return unexpected(error("empty host"));
        auto host = set_host(raw);
        if (!host) return unexpected(std::move(host.error()));
        if (port_follows) {
          state = State::kPort;
          p = q + 1;
        } else {
          state = State::kPathStart;
          p = q;
        }
        break;
      }

      case State::kPort: {
        size_t q = p;
        uint32_t value = 0;
        while (q < n && is_ascii_digit(static_cast<unsigned char>(in_[q]))) {
          if (value <= 65535) value = value * 10 + static_cast<uint32_t>(in_[q] - '0');
          ++q;
        }
        const int d = at(q);
        if (!(d == kEOF || d == '/' || d == '?' || d == '#' || (d == '\\' && url_.special_))) {
          return unexpected(error("invalid port number"));
        }
        if (q != p) {
          if (value > 65535) return unexpected(error("invalid port number"));
          if (static_cast<int>(value) == default_port(url_.scheme_)) {
            url_.port_.reset();
          } else {
            url_.port_ = static_cast<uint16_t>(value);
          }
        }
        state = State::kPathStart;
        p = q;
        break;
      }

      case State::kFile:
        url_.scheme_ = "file";
        url_.special_ = true;
        file_ = true;
        url_.host_.emplace();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
          ++p;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_.emplace();
            state = State::kQuery;
            ++p;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::kFragment;
            ++p;
          } else if (c != kEOF) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(in_.substr(p))) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::kPath;
          } else {
            state = State::kDone;
          }
        } else {
          state = State::kPath;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
          ++p;
          break;
        }
        if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          if (!starts_with_windows_drive_letter(in_.substr(p)) &&
              first_segment_is_normalized_drive_letter(base_->path_)) {
            url_.path_.append(base_->path_, 0, 3);
          }
        }
        state = State::kPath;
        break;

      case State::kFileHost: {
        size_t q = p;
        while (q < n && in_[q] != '/' && in_[q] != '\\' && in_[q] != '?' && in_[q] != '#') ++q;
        const std::string_view raw = in_.substr(p, q - p);
        p = q;
        if (is_windows_drive_letter(raw)) {
          // "file://C:/x": that was no host but the first path segment.
          pending_segment_ = raw;
          state = State::kPath;
        } else if (raw.empty()) {
          url_.host_.emplace();
          state = State::kPathStart;
        } else {
          auto host = set_host(raw);
          if (!host) return unexpected(std::move(host.error()));
          if (*url_.host_ == "localhost") url_.host_->clear();
          state = State::kPathStart;
        }
        break;
      }

      case State::kPathStart:
        if (url_.special_) {
          state = State::kPath;
          if (c == '/' || c == '\\') ++p;
        } else if (c == '?') {
          url_.query_.emplace();
          state = State::kQuery;
          ++p;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state = State::kFragment;
          ++p;
        } else if (c != kEOF) {
          state = State::kPath;
          if (c == '/') ++p;
        } else {
          state = State::kDone;
        }
        break;

      case State::kPath: {
        std::string& path = url_.path_;
        const bool special = url_.special_;
        const bool file = file_;
        const uint8_t end_mask = run_end_mask();
        while (true) {
          // One segment: encoded straight into the path, then taken back out
          // again if it turns out to be a dot segment.
          const size_t seg_start = path.size();
          path.push_back('/');
          if (!pending_segment_.empty()) {
            path.append(pending_segment_);
            pending_segment_ = {};
          }
          size_t q = p;
          while (q < n && !(char_class(in_[q]) & end_mask)) ++q;
          percent_encode_append(path, in_.substr(p, q - p), kPath);
          const int d = at(q);
          const bool slash = d == '/' || (d == '\\' && special);
          const std::string_view segment(path.data() + seg_start + 1, path.size() - seg_start - 1);
          if (is_double_dot(segment)) {
            path.resize(seg_start);
            shorten_path();
            if (!slash) path.push_back('/');
          } else if (is_single_dot(segment)) {
            path.resize(seg_start);
            if (!slash) path.push_back('/');
          } else if (file && seg_start == 0 && is_windows_drive_letter(segment)) {
            path[seg_start + 2] = ':';
          }
          p = q + 1;
          if (slash) continue;
          if (d == '?') {
            url_.query_.emplace();
            state = State::kQuery;
          } else if (d == '#') {
            url_.fragment_.emplace();
            state = State::kFragment;
          } else {
            state = State::kDone;
          }
          break;
        }
        break;
      }

      case State::kOpaquePath: {
        size_t q = p;
        while (q < n && in_[q] != '?' && in_[q] != '#') ++q;
        percent_encode_append(url_.path_, in_.substr(p, q - p), kC0Control);
        const int d = at(q);
        if (d != kEOF && q > p && in_[q - 1] == ' ') {
          // A space right before the query or fragment is kept visible, so
          // that the serialization does not end in a space once those go.
          url_.path_.pop_back();
          url_.path_.append("%20");
        }
        p = q + 1;
        if (d == '?') {
          url_.query_.emplace();
          state = State::kQuery;
        } else if (d == '#') {
          url_.fragment_.emplace();
          state = State::kFragment;
        } else {
          state = State::kDone;
        }
        break;
      }

      case State::kQuery: {
        const size_t hash = in_.find('#', p);
        const size_t q = hash == std::string_view::npos ? n : hash;
        percent_encode_append(*url_.query_, in_.substr(p, q - p), url_.special_ ? kSpecialQuery : kQuery);
        if (q < n) {
          url_.fragment_.emplace();
          state = State::kFragment;
          p = q + 1;
        } else {
          state = State::kDone;
        }
        break;
      }

      case State::kFragment:
        if (p < n) percent_encode_append(*url_.fragment_, in_.substr(p), kFragment);
        state = State::kDone;
        break;

      case State::kDone:
        break;
    }
  }
  serialize();
  return std::move(url_);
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
      tmp[port_len++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    for (size_t i = 0; i < port_len; ++i) port_buf[i] = tmp[port_len - 1 - i];
  }
  size_t size = u.scheme_.size() + 1 + u.path_.size() + 2;
  if (u.host_) size += 2 + u.username_.size() + u.password_.size() + 2 + u.host_->size() + 1 + port_len;
  if (u.query_) size += 1 + u.query_->size();
  if (u.fragment_) size += 1 + u.fragment_->size();
  out.reserve(size);
  out.append(u.scheme_);
  out.push_back(':');
  if (u.host_) {
    out.append("//");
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
  out.reserve(scheme_.size() + 3 + (host_ ? host_->size() : 0) + 6);
  out.append(scheme_).append("://");
  if (host_) out.append(*host_);
  if (port_) out.append(":").append(std::to_string(*port_));
  return out;
}

}  // namespace velmor::url
