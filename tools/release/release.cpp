// velmor-release: the publisher's tool for update releases.
//
//   velmor-release keygen [--force] [--unencrypted | --password-fd N] OUT
//       a key pair in minisign's formats: OUT.key (secret, owner-only, encrypted with a
//       password as minisign encrypts it unless --unencrypted), OUT.pub (public key
//       file) and OUT.pubkey.b64 (the updater's "pubkey" setting: base64 of the public
//       key file)
//   velmor-release sign --key KEY --version V --platform KEY [--password-fd N] [--legacy]
//                       [--output SIG] [--trusted-comment TEXT] [--untrusted-comment TEXT]
//                       [--base64] FILE
//       a minisign signature file (default FILE.minisig), over the file's BLAKE2b-512
//       digest ("ED"), or with --legacy over the file itself ("Ed"); --base64 also
//       prints the form the manifest carries. The trusted comment (minisign's
//       "timestamp:...<TAB>file:..." unless TEXT is given) gains the fields
//       "<TAB>version:V<TAB>platform:KEY", which the updater holds the manifest to
//       (updates/release_claims.h)
//   velmor-release verify --pubkey FILE --sig FILE ARCHIVE
//       checks ARCHIVE with the application's own verification; each FILE holds either
//       the minisign file or its base64 (the form of the settings and the manifest).
//       Exit 0, or 1 with the updater's error text on standard error
//   velmor-release pack BUNDLE OUTPUT
//       BUNDLE (a folder) as a gzip-compressed tar with BUNDLE as its only top entry
//   velmor-release manifest --version V --url URL --signature SIG --archive FILE --pubkey FILE
//                           [--platform KEY]... [--notes TEXT] [--pub-date DATE] [--output FILE]
//       the update manifest: flat, or with --platform one entry per key. URL must be
//       https; SIG must verify FILE with the public key, and what its trusted comment
//       says (version, platform) must agree with V and each KEY, as the updater will
//       require: a manifest that no client would accept is never written
//   velmor-release publish --layout FOLDER [--version V] --key KEY --pubkey FILE --url-base URL
//                          --output DIR [--manifest-name NAME] [--notes TEXT] [--pub-date DATE]
//                          [--password-fd N]
//       a release build, ready for the server, for the platform the tool is built for
//       (linux-x86_64-app, darwin-aarch64-app): FOLDER (the build's layout/velmor, or
//       the .app) packed as pack does into DIR/Velmor-V.tar.gz, signed as sign does
//       into DIR/Velmor-V.tar.gz.minisig, and listed under the platform key at
//       URL/Velmor-V.tar.gz by DIR/NAME (default mac-update.json, the address the
//       program checks), each checked as pack and manifest check. FOLDER must pass the
//       client's own checks of an unpacked release (the platform's shape, the list of its
//       files, its version). V is the build's own (its AppStream release entry, or the
//       bundle's Info.plist); --version, if given, must agree with it. Nothing is
//       written into DIR unless every check passes
//
// Secret keys made by `minisign -G` (with or without -W) work here, and ours work with
// minisign. A password is asked for on the terminal, or read up to the first line feed
// from file descriptor N with --password-fd N (for scripts; never on the command line,
// where every user's ps would see it).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../common/tool_files.h"
#include "base/url.h"
#include "bundle_archive.h"
#include "signing.h"
#include "updates/base64.h"
#include "updates/minisign.h"
#include "updates/release_claims.h"
#include "updates/release_folder.h"
#include "updates/release_platform.h"
#include "updates/rfc3339.h"
#include "updates/semver.h"

namespace {

using velmor::tools::Failure;
using velmor::tools::read_file;
using velmor::tools::write_file;
namespace release = velmor::release;
namespace updates = velmor::updates;

constexpr char usage[] =
    "usage: velmor-release keygen [--force] [--unencrypted | --password-fd N] OUT\n"
    "       velmor-release sign --key KEY --version V --platform KEY [--password-fd N] [--legacy] [--output SIG]\n"
    "                           [--trusted-comment TEXT] [--untrusted-comment TEXT] [--base64] FILE\n"
    "       velmor-release verify --pubkey FILE --sig FILE ARCHIVE\n"
    "       velmor-release pack BUNDLE OUTPUT\n"
    "       velmor-release manifest --version V --url URL --signature SIG --archive FILE --pubkey FILE\n"
    "                               [--platform KEY]... [--notes TEXT] [--pub-date DATE] [--output FILE]\n"
    "       velmor-release publish --layout FOLDER [--version V] --key KEY --pubkey FILE --url-base URL --output DIR\n"
    "                              [--manifest-name NAME] [--notes TEXT] [--pub-date DATE] [--password-fd N]";

// A file's bytes, mapped rather than read: archives are large, and the verification
// reads them once from start to end.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) throw Failure("cannot read " + path);
    size_ = static_cast<size_t>(st.st_size);
    if (size_ == 0) return;
    void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, 0);
    if (data == MAP_FAILED) throw Failure("cannot map " + path);
    ::madvise(data, size_, MADV_SEQUENTIAL);
    data_ = static_cast<const std::uint8_t*>(data);
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  int fd_ = -1;
  const std::uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Options and positional arguments of one subcommand.
struct Arguments {
  std::map<std::string, std::vector<std::string>> values;
  std::vector<std::string> flags;
  std::vector<std::string> positional;

  bool flag(const std::string& name) const {
    return std::find(flags.begin(), flags.end(), name) != flags.end();
  }
  std::string value(const std::string& name, const std::string& fallback = {}) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second.back();
  }
  std::optional<std::string> optional(const std::string& name) const {
    if (!values.count(name)) return std::nullopt;
    return value(name);
  }
  std::string required(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) throw Failure("--" + name + " is required\n" + usage);
    return it->second.back();
  }
};

Arguments parse_arguments(int argc, char** argv, const std::vector<std::string>& with_value,
                          const std::vector<std::string>& flags, size_t positional) {
  Arguments args;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--")) {
      const std::string name = arg.substr(2);
      if (std::find(with_value.begin(), with_value.end(), name) != with_value.end()) {
        if (i + 1 >= argc) throw Failure(arg + " needs a value\n" + usage);
        args.values[name].push_back(argv[++i]);
      } else if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
        args.flags.push_back(name);
      } else {
        throw Failure("unknown option " + arg + "\n" + usage);
      }
    } else {
      args.positional.push_back(arg);
    }
  }
  if (args.positional.size() != positional) throw Failure(usage);
  return args;
}

// A key or signature as the updater takes it: the base64 of the minisign file. A file
// of one line is taken to hold that form already; otherwise it is the minisign file.
std::string updater_form(const std::string& path) {
  std::string text = read_file(path);
  std::string trimmed = text;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
  if (trimmed.find('\n') == std::string::npos) return trimmed;
  return updates::encode_base64(text);
}

// A line from file descriptor `fd`, without its line feed.
release::Password password_from_fd(const std::string& number) {
  char* end = nullptr;
  const long fd = std::strtol(number.c_str(), &end, 10);
  if (number.empty() || *end || fd < 0 || fd > 65535) throw Failure("--password-fd: not a file descriptor: " + number);
  release::Password password;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(fd), &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure("--password-fd: cannot read " + number + ": " + std::strerror(errno));
    if (n == 0 || c == '\n') break;
    password.buffer().push_back(c);
  }
  if (!password.buffer().empty() && password.buffer().back() == '\r') password.buffer().pop_back();
  return password;
}

// A line typed on the controlling terminal, not echoed.
release::Password password_from_terminal(const char* prompt) {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) throw Failure("no terminal to ask for the password on: pass --password-fd N (or --unencrypted)");
  struct termios saved {};
  const bool is_terminal = ::tcgetattr(tty, &saved) == 0;
  if (is_terminal) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  (void)!::write(tty, prompt, std::strlen(prompt));
  release::Password password;
  try {
    password = password_from_fd(std::to_string(tty));
  } catch (...) {
    if (is_terminal) ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    throw;
  }
  if (is_terminal) ::tcsetattr(tty, TCSAFLUSH, &saved);
  (void)!::write(tty, "\n", 1);
  ::close(tty);
  return password;
}

// The password for a new key: from --password-fd, or typed twice.
release::Password new_password(const Arguments& args) {
  release::Password password = args.values.count("password-fd") ? password_from_fd(args.value("password-fd"))
                                                                 : password_from_terminal("Password: ");
  if (!args.values.count("password-fd")) {
    release::Password again = password_from_terminal("Password (one more time): ");
    if (again.text() != password.text()) throw Failure("the passwords do not match");
  }
  if (password.text().empty()) throw Failure("an empty password; pass --unencrypted for a key without one");
  return password;
}

int keygen(int argc, char** argv) {
  const Arguments args = parse_arguments(argc, argv, {"password-fd"}, {"force", "unencrypted"}, 1);
  if (args.flag("unencrypted") && args.values.count("password-fd")) {
    throw Failure("--unencrypted and --password-fd exclude each other");
  }
  const std::string out = args.positional[0];
  const std::string key_path = out + ".key", pub_path = out + ".pub", setting_path = out + ".pubkey.b64";
  if (!args.flag("force")) {
    for (const std::string& p : {key_path, pub_path, setting_path}) {
      if (std::filesystem::exists(p)) throw Failure(p + " exists; pass --force to replace the key pair");
    }
  }
  std::optional<release::Password> password;
  if (!args.flag("unencrypted")) password.emplace(new_password(args));
  release::SecretKey key;
  release::generate_key(key);
  const std::string pub = release::public_key_file(key.public_key());
  const std::string setting = updates::encode_base64(pub);
  std::string secret = release::secret_key_file(key, password ? &*password : nullptr);
  if (secret.empty()) throw Failure("the key could not be encrypted (out of memory?)");
  write_file(key_path, secret, true);
  sodium_memzero(secret.data(), secret.size());
  write_file(pub_path, pub, false);
  write_file(setting_path, setting + "\n", false);
  std::printf("key id %s\n%s\n", release::key_id_hex(key.key_id).c_str(), setting.c_str());
  return 0;
}

// A release version as the updater reads it (leading "v"s allowed), normalised.
std::string release_version(const std::string& text) {
  std::string_view bare = text;
  bare.remove_prefix(std::min(bare.find_first_not_of('v'), bare.size()));
  auto parsed = updates::semver::parse(bare);
  if (!parsed) throw Failure("--version: " + parsed.error());
  return parsed->to_string();
}

// The secret key in `path`, decrypted with the password from --password-fd or the terminal.
void read_secret_key(const std::string& path, const Arguments& args, release::SecretKey& key) {
  std::string key_text = read_file(path);
  std::optional<release::Password> password;
  if (release::secret_key_is_encrypted(key_text)) {
    password.emplace(args.values.count("password-fd") ? password_from_fd(args.value("password-fd"))
                                                      : password_from_terminal("Password: "));
  }
  auto read = release::read_secret_key_file(key_text, key, password ? &*password : nullptr);
  sodium_memzero(key_text.data(), key_text.size());
  if (!read) throw Failure(path + ": " + read.error());
}

std::string checked_platform(const std::string& platform) {
  if (platform.empty() || platform.find_first_of("\t\r\n") != std::string::npos) {
    throw Failure("--platform: a platform key such as darwin-aarch64-app");
  }
  return platform;
}

// A minisign signature of `file` whose trusted comment (minisign's
// "timestamp:...<TAB>file:..." unless one is given) carries the release fields.
std::string release_signature(const std::string& file, const std::string& version, const std::string& platform,
                              const release::SecretKey& key, release::SignOptions options,
                              const std::optional<std::string>& trusted_comment) {
  options.trusted_comment =
      trusted_comment.value_or("timestamp:" + std::to_string(static_cast<long long>(std::time(nullptr))) +
                               "\tfile:" + std::filesystem::path(file).filename().string() +
                               (options.legacy ? "" : "\thashed")) +
      updates::release_claims_fields(version, platform);
  MappedFile data(file);
  auto signature = release::sign(data.bytes(), key, options);
  if (!signature) throw Failure(signature.error());
  return *signature;
}

int sign(int argc, char** argv) {
  const Arguments args = parse_arguments(
      argc, argv, {"key", "version", "platform", "password-fd", "output", "trusted-comment", "untrusted-comment"},
      {"legacy", "base64"}, 1);
  const std::string file = args.positional[0];
  const std::string version = release_version(args.required("version"));
  const std::string platform = checked_platform(args.required("platform"));
  release::SignOptions options;
  options.legacy = args.flag("legacy");
  options.untrusted_comment = args.value("untrusted-comment", options.untrusted_comment);
  release::SecretKey key;
  read_secret_key(args.required("key"), args, key);
  const std::string signature = release_signature(
      file, version, platform, key, options,
      args.optional("trusted-comment"));
  write_file(args.value("output", file + ".minisig"), signature, false);
  if (args.flag("base64")) std::printf("%s\n", updates::encode_base64(signature).c_str());
  return 0;
}

int verify(int argc, char** argv) {
  const Arguments args = parse_arguments(argc, argv, {"pubkey", "sig"}, {}, 1);
  const std::string key = updater_form(args.required("pubkey"));
  const std::string signature = updater_form(args.required("sig"));
  MappedFile data(args.positional[0]);
  auto verified = updates::verify_update_signature(data.bytes(), signature, key);
  if (!verified) {
    std::fprintf(stderr, "%s\n", verified.error().message.c_str());
    return 1;
  }
  return 0;
}

int pack(int argc, char** argv) {
  const Arguments args = parse_arguments(argc, argv, {}, {}, 2);
  auto packed = release::pack_bundle(args.positional[0], args.positional[1]);
  if (!packed) throw Failure(packed.error());
  return 0;
}

std::string now_rfc3339() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// What a manifest offers: one release, flat (every platform) or under platform keys.
struct ManifestRequest {
  std::string version;
  std::string url;
  std::string signature;  // the updater's form (base64 of the minisign file)
  std::string archive;    // the file the signature must verify
  std::string pubkey;     // the updater's form
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::string> notes;
  std::string pub_date;
};

// The manifest's text, written only when the client would accept what it offers: an
// https address, a signature that verifies the archive with the public key, and signed
// release fields that agree with the version and each platform key.
std::string manifest_text(const ManifestRequest& request) {
  auto parsed_version = updates::semver::parse(release_version(request.version));
  auto url = velmor::url::parse(request.url);
  if (!url) throw Failure("--url: " + url.error().message);
  // The updater refuses other schemes for its manifest; the archive travels the same way.
  if (url->scheme() != "https") throw Failure("--url: the address must use https, not " + url->scheme());
  {
    MappedFile archive(request.archive);
    auto verified = updates::verify_update_signature(archive.bytes(), request.signature, request.pubkey);
    if (!verified) throw Failure("--signature does not verify --archive with --pubkey: " + verified.error().message);
  }
  // The flat form serves every platform: only the version is checked there.
  const auto signed_claims = updates::read_signature_claims(request.signature);
  const std::vector<std::string> accepted =
      request.platforms ? *request.platforms
                        : std::vector<std::string>{signed_claims ? signed_claims->platform.value_or(std::string()) : ""};
  // Below every version, and a pre-release itself, so that any release may be listed.
  const updates::semver::Version no_version_runs{.pre = {"0"}, .build = {}};
  for (const std::string& key : accepted) {
    const std::vector<std::string> one{key};
    auto agrees = updates::check_signed_release(request.signature, {*parsed_version, no_version_runs, one});
    if (!agrees) throw Failure("--signature: " + agrees.error().message);
  }
  if (auto date = updates::parse_rfc3339(request.pub_date); !date) throw Failure("--pub-date: " + date.error());

  nlohmann::ordered_json out;
  out["version"] = request.version;
  if (request.notes) out["notes"] = *request.notes;
  out["pub_date"] = request.pub_date;
  const nlohmann::ordered_json asset = {{"url", url->href()}, {"signature", request.signature}};
  if (request.platforms) {
    out["platforms"] = nlohmann::ordered_json::object();
    for (const std::string& key : *request.platforms) out["platforms"][key] = asset;
  } else {
    out["url"] = asset["url"];
    out["signature"] = asset["signature"];
  }
  return out.dump(2) + "\n";
}

int manifest(int argc, char** argv) {
  const Arguments args = parse_arguments(
      argc, argv, {"version", "url", "signature", "archive", "pubkey", "platform", "notes", "pub-date", "output"}, {}, 0);
  ManifestRequest request{.version = args.required("version"),
                          .url = args.required("url"),
                          .signature = updater_form(args.required("signature")),
                          .archive = args.required("archive"),
                          .pubkey = updater_form(args.required("pubkey")),
                          .platforms = std::nullopt,
                          .notes = args.optional("notes"),
                          .pub_date = args.value("pub-date", now_rfc3339())};
  if (auto platforms = args.values.find("platform"); platforms != args.values.end()) request.platforms = platforms->second;
  const std::string text = manifest_text(request);
  if (auto output = args.value("output"); !output.empty()) {
    write_file(output, text, false);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  return 0;
}

// Refuses a folder that would not install or run: the client's own checks of an
// unpacked release of this platform (updates/release_folder.h). Returns the version the
// folder says it is.
std::string check_release_build(const std::filesystem::path& layout) {
  std::error_code ec;
  if (!std::filesystem::is_directory(layout, ec)) throw Failure("--layout: " + layout.string() + " is not a folder");
  auto version = updates::check_release_folder(layout, updates::this_platform_shape, "velmor");
  if (!version) throw Failure("--layout: " + version.error().message);
  return version->to_string();
}

// A folder of its own inside `output`, removed again unless released: what a publish
// writes goes there first, so that a failure at any step leaves nothing behind.
class StagingFolder {
 public:
  explicit StagingFolder(const std::filesystem::path& output) {
    std::string pattern = (output / ".velmor-publish-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw Failure("cannot write into " + output.string() + ": " + std::strerror(errno));
    path_ = pattern;
  }
  ~StagingFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

int publish(int argc, char** argv) {
  const Arguments args = parse_arguments(
      argc, argv,
      {"layout", "version", "key", "pubkey", "url-base", "output", "manifest-name", "notes", "pub-date", "password-fd"},
      {}, 0);
  const std::filesystem::path layout = std::filesystem::path(args.required("layout")).lexically_normal();
  const std::string built = check_release_build(layout);
  const std::string version = release_version(args.value("version", built));
  if (version != built) throw Failure("--version " + version + ", but " + layout.string() + " is version " + built);
  const std::string platform =
      updates::release_platform_key(updates::release_target, updates::release_arch, updates::release_bundle_type);
  std::string url_base = args.required("url-base");
  while (url_base.ends_with('/')) url_base.pop_back();
  const std::filesystem::path output = args.required("output");
  const std::string archive_name = "Velmor-" + version + ".tar.gz";
  const std::string manifest_name = args.value("manifest-name", "mac-update.json");
  if (manifest_name.empty() || manifest_name.find('/') != std::string::npos) {
    throw Failure("--manifest-name: a file name, not " + manifest_name);
  }
  const std::string pubkey = updater_form(args.required("pubkey"));
  release::SecretKey key;
  read_secret_key(args.required("key"), args, key);

  std::error_code ec;
  std::filesystem::create_directories(output, ec);
  StagingFolder staging(output);
  const std::filesystem::path archive = staging.path() / archive_name;
  if (auto packed = release::pack_bundle(layout, archive); !packed) throw Failure(packed.error());
  const std::string signature = release_signature(archive.string(), version, platform, key, {}, std::nullopt);
  write_file((staging.path() / (archive_name + ".minisig")).string(), signature, false);
  const std::string manifest = manifest_text({.version = version,
                                              .url = url_base + "/" + archive_name,
                                              .signature = updates::encode_base64(signature),
                                              .archive = archive.string(),
                                              .pubkey = pubkey,
                                              .platforms = std::vector<std::string>{platform},
                                              .notes = args.optional("notes"),
                                              .pub_date = args.value("pub-date", now_rfc3339())});
  write_file((staging.path() / manifest_name).string(), manifest, false);
  // Everything checked: the archive and its signature first, the manifest that points
  // at them last, so that a server never lists what is not there yet.
  for (const std::string& name : {archive_name, archive_name + ".minisig", manifest_name}) {
    std::filesystem::rename(staging.path() / name, output / name, ec);
    if (ec) throw Failure("cannot write " + (output / name).string() + ": " + ec.message());
  }
  std::printf("Velmor %s for %s: %s, %s.minisig, %s in %s\n", version.c_str(), platform.c_str(), archive_name.c_str(),
              archive_name.c_str(), manifest_name.c_str(), output.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::map<std::string, std::function<int(int, char**)>> commands = {
      {"keygen", keygen}, {"sign", sign}, {"verify", verify}, {"pack", pack}, {"manifest", manifest}, {"publish", publish}};
  try {
    if (argc < 2 || !commands.count(argv[1])) throw Failure(usage);
    return commands.at(argv[1])(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmor-release: %s\n", e.what());
    return 1;
  }
}
