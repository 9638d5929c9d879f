/*
 * Makes, checks, stores and reloads the device's push keys, and writes the public part of them as
 * a subscription. Loading opens the folder once and works through that descriptor: it reads the
 * key file, or generates a pair, serialises it and publishes it by rename. Whether generated or
 * parsed, keys pass through from_bytes, which is where the pair is checked. Buffers that held the
 * private key are wiped along the way, so a new step that copies it needs its own wipe.
 */
#include "alerts/web_push_keys.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "alerts/base64url.h"
#include "alerts/p256.h"
#include "base/bounded_json.h"
#include "base/error.h"
#include "base/utf8.h"

namespace velmor::alerts {
namespace {

// Written by serialise and compared by parse. Changing it makes existing files unreadable, and
// load_or_create_device_keys then reports an error instead of making new keys.
constexpr std::string_view format_name = "velmor-push-keys-1";
constexpr std::size_t max_endpoint_bytes = 4096;

// BN_clear_free zeroes the number before freeing it, which matters because generate holds the
// private scalar this way.
struct BnClearFree {
  void operator()(BIGNUM* n) const { BN_clear_free(n); }
};

// Closes a descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Leaves -1 behind so the destructor does nothing; a second close could hit a descriptor number
  // that another thread has since been given.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string system_error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

std::string file_label(const std::filesystem::path& folder) {
  return "The push keys file \"" + (folder / device_keys_file_name).string() + "\"";
}

// The bytes of one base64url field of exactly `size` bytes, or nullopt.
std::optional<std::vector<std::uint8_t>> key_field(const nlohmann::json& object, const char* name, std::size_t size) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  auto bytes = decode_base64url(it->get_ref<const std::string&>());
  // Bytes of the wrong length are wiped too, since they may still be most of a private key.
  if (!bytes || bytes->size() != size) {
    if (bytes) OPENSSL_cleanse(bytes->data(), bytes->size());
    return std::nullopt;
  }
  return bytes;
}

// write may take part of the text: if 100 of 230 bytes go out, the loop carries on with the
// remaining 130. An interrupted call is repeated, and a write of zero bytes counts as failure so
// the loop cannot spin.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads at most `limit` + 1 bytes, so that a longer file shows as longer.
std::optional<std::string> read_bounded(int fd, std::size_t limit) {
  // With a limit of 1024, a 5000-byte file comes back as 1025 bytes, which DeviceKeys::parse then
  // refuses by length. A shorter file ends the loop when read returns 0.
  std::string text(limit + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

// Reads the key file at `dir`/push-keys when there is one: nullopt when there is none.
expected<std::optional<DeviceKeys>, Error> read_key_file(int dir, const std::filesystem::path& folder) {
  const std::string label = file_label(folder);
  const std::string name(device_keys_file_name);
  // O_NOFOLLOW: a link in the file's place is refused, never followed. O_NONBLOCK: a
  // FIFO planted there cannot hold the open.
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    const int error = errno;
    // A missing file is the one case reported as "none", which lets the caller make new keys.
    // Every other failure is an error, so keys that exist but cannot be read are not taken for
    // absent.
    if (error == ENOENT) return std::optional<DeviceKeys>();
    if (error == ELOOP) return fail(label + " is a link; it was left as it is and no keys were read.");
    return fail(system_error(label + " could not be opened", error));
  }
  // Examined through the open descriptor, not by name, so the checks hold for the very file that
  // is read below even if the name is changed meanwhile.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(system_error(label + " could not be examined", errno));
  if (!S_ISREG(st.st_mode)) return fail(label + " is not a regular file.");
  if (st.st_uid != ::geteuid()) return fail(label + " belongs to another user.");
  // Mode 0640 gives 0640 & 077 = 040 and is refused; 0600 and 0400 both give 0 and pass.
  if ((st.st_mode & 077) != 0) {
    return fail(label + " may be read or written by group or others (its mode must be 0600); it was not used.");
  }
  auto text = read_bounded(fd.get(), max_device_keys_text);
  if (!text) return fail(system_error(label + " could not be read", errno));
  auto keys = DeviceKeys::parse(*text);
  // Wiped before the result is looked at, so the refused and accepted paths both clear the text.
  OPENSSL_cleanse(text->data(), text->size());
  if (!keys) return fail(label + ": " + keys.error().message);
  return std::optional<DeviceKeys>(std::move(*keys));
}

// A name for the fresh file no other writer picks.
std::optional<std::string> fresh_file_name() {
  // Eight random bytes become 16 hex digits, high half first: 0xa7 adds "a7". Should a name be
  // taken after all, O_EXCL in publish_key_file makes the open fail.
  unsigned char nonce[8];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return std::nullopt;
  std::string name = std::string(device_keys_file_name) + ".new-";
  static constexpr char hex[] = "0123456789abcdef";
  for (const unsigned char b : nonce) {
    name += hex[b >> 4];
    name += hex[b & 15];
  }
  return name;
}

// already_there is a result and not an error: it sends load_or_create_device_keys round again to
// read the other writer's file.
enum class Published { placed, already_there };

// Writes `text` to a fresh file beside push-keys and renames it into place.
expected<Published, Error> publish_key_file(int dir, const std::filesystem::path& folder, std::string_view text) {
  const std::string label = file_label(folder);
  const auto temporary = fresh_file_name();
  if (!temporary) return fail(label + " could not be written: no random name for its fresh file.");
  // Created with 0600 from the start, so there is no moment when the file is open to others before
  // fchmod runs.
  Fd fd(::openat(dir, temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (fd.get() < 0) return fail(system_error(label + " could not be written", errno));
  const auto discard = [&] { ::unlinkat(dir, temporary->c_str(), 0); };
  // The umask only takes bits away; this makes the mode exactly 0600 whatever it is.
  if (::fchmod(fd.get(), 0600) != 0 || !write_all(fd.get(), text) || ::fsync(fd.get()) != 0) {
    // Saved first because the unlinkat in discard can overwrite errno.
    const int error = errno;
    discard();
    return fail(system_error(label + " could not be written", error));
  }
  // Closed by hand because a file system may report a failed write only at close, and the
  // destructor would drop that error. The data is already synced by now, so the rename below
  // cannot put a name on contents that are not yet on the disk.
  if (::close(fd.release()) != 0) {
    const int error = errno;
    discard();
    return fail(system_error(label + " could not be written", error));
  }
  const std::string name(device_keys_file_name);
  // Never replaces a file: a second instance that made its keys first wins, and both
  // then use the same keys. Where the file system has no such rename, a plain rename
  // still only ever replaces the name (a link there is replaced, not written through).
  int renamed = ::renameat2(dir, temporary->c_str(), dir, name.c_str(), RENAME_NOREPLACE);
  // EINVAL and ENOSYS mean that the flag or the call is not supported here. Other errors, EEXIST
  // among them, must not reach the plain rename, which would overwrite the file found there.
  if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
    renamed = ::renameat(dir, temporary->c_str(), dir, name.c_str());
  }
  if (renamed != 0) {
    const int error = errno;
    discard();
    if (error == EEXIST) return Published::already_there;
    return fail(system_error(label + " could not be put in place", error));
  }
  // The rename lasts once the folder's entry is on the disk.
  ::fsync(dir);
  return Published::placed;
}

}  // namespace

// OPENSSL_cleanse is not optimised away, as a plain memset on a dying object may be. Declaring
// this destructor also leaves the class without a move constructor, so std::move on a DeviceKeys
// copies it, and each copy wipes its own private key.
DeviceKeys::~DeviceKeys() { OPENSSL_cleanse(private_key_.data(), private_key_.size()); }

expected<DeviceKeys, Error> DeviceKeys::generate() {
  p256::Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return fail("No P-256 key pair could be made for push messages.");
  // Must start as null: libcrypto then allocates the number, and the caller owns it.
  BIGNUM* raw_scalar = nullptr;
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw_scalar) != 1) {
    return fail("The push key pair's private key could not be read.");
  }
  std::unique_ptr<BIGNUM, BnClearFree> scalar(raw_scalar);
  PrivateKey private_key{};
  PublicKey public_key{};
  AuthSecret auth{};
  std::size_t point_size = 0;
  // The padded form keeps leading zeros: a scalar whose top byte is zero would otherwise come out
  // as 31 bytes and shift the big-endian value. The size check on the point demands the 65-byte
  // uncompressed form, as a compressed one has 33. The first step that fails skips the rest.
  const bool read = BN_bn2binpad(scalar.get(), private_key.data(), static_cast<int>(private_key.size())) ==
                        static_cast<int>(private_key.size()) &&
                    EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, public_key.data(),
                                                    public_key.size(), &point_size) == 1 &&
                    point_size == public_key.size() && RAND_bytes(auth.data(), static_cast<int>(auth.size())) == 1;
  // Held in a variable rather than returned at once, so that the local copies of the secrets are
  // wiped whether or not the keys were accepted.
  auto keys = read ? from_bytes(private_key, public_key, auth)
                   : expected<DeviceKeys, Error>(fail("The push key pair could not be read."));
  OPENSSL_cleanse(private_key.data(), private_key.size());
  OPENSSL_cleanse(auth.data(), auth.size());
  return keys;
}

expected<DeviceKeys, Error> DeviceKeys::from_bytes(std::span<const std::uint8_t> private_key,
                                                   std::span<const std::uint8_t> public_key,
                                                   std::span<const std::uint8_t> auth_secret) {
  // The sizes must be settled first, because the copies below go into fixed arrays without a bound
  // of their own.
  if (private_key.size() != p256_private_key_size || public_key.size() != p256_public_key_size ||
      auth_secret.size() != auth_secret_size) {
    return fail("The push keys have the wrong sizes.");
  }
  // A mismatched pair would otherwise show up much later, as messages encrypted for a public key
  // whose private half the device does not hold.
  if (!p256::key_pair(private_key, public_key)) {
    return fail("The push keys are not a P-256 key pair that belongs together.");
  }
  // The default constructor is private and used just here, after the checks, so other code cannot
  // obtain a DeviceKeys with empty keys.
  DeviceKeys keys;
  std::copy(private_key.begin(), private_key.end(), keys.private_key_.begin());
  std::copy(public_key.begin(), public_key.end(), keys.public_key_.begin());
  std::copy(auth_secret.begin(), auth_secret.end(), keys.auth_secret_.begin());
  return keys;
}

// The returned text contains the private key, and wiping it falls to the caller, as
// load_or_create_device_keys does once the file is written.
std::string DeviceKeys::serialise() const {
  nlohmann::json object = {
      {"format", std::string(format_name)},
      {"private_key", encode_base64url(private_key_)},
      {"public_key", encode_base64url(public_key_)},
      {"auth", encode_base64url(auth_secret_)},
  };
  // Dumped before the wipe below, which overwrites the value inside the JSON object.
  std::string text = object.dump() + "\n";
  // The copy in the JSON value is not wiped; the string with the private key is.
  std::string& secret = object["private_key"].get_ref<std::string&>();
  OPENSSL_cleanse(secret.data(), secret.size());
  return text;
}

expected<DeviceKeys, Error> DeviceKeys::parse(std::string_view text) {
  if (text.size() > max_device_keys_text) return fail("The push keys' text is too long.");
  auto json = parse_bounded_json("push keys", text, max_device_keys_text, 2);
  if (!json || !json->is_object()) return fail("The push keys' text is not a JSON object.");
  const auto format = json->find("format");
  if (format == json->end() || !format->is_string() || format->get_ref<const std::string&>() != format_name) return fail("The push keys' text is not in a known format.");
  // Four is the format plus the three keys. Together with the lookups below this leaves no room
  // for another name: a fifth member fails here, and a misspelt one among four fails as a missing
  // key.
  if (json->size() != 4) return fail("The push keys' text has unknown fields.");
  auto private_key = key_field(*json, "private_key", p256_private_key_size);
  auto public_key = key_field(*json, "public_key", p256_public_key_size);
  auto auth = key_field(*json, "auth", auth_secret_size);
  // Has to follow the key_field calls, since it zeroes the encoded private key they decode from.
  if (const auto it = json->find("private_key"); it != json->end() && it->is_string()) {
    auto& secret = it->get_ref<std::string&>();
    OPENSSL_cleanse(secret.data(), secret.size());
  }
  if (!private_key || !public_key || !auth) {
    if (private_key) OPENSSL_cleanse(private_key->data(), private_key->size());
    return fail("The push keys' text lacks a private key, public key or auth secret of the right size.");
  }
  // The right sizes are not enough: from_bytes still refuses a stored public key that is not the
  // private key's.
  auto keys = from_bytes(*private_key, *public_key, *auth);
  OPENSSL_cleanse(private_key->data(), private_key->size());
  return keys;
}

expected<DeviceKeys, Error> load_or_create_device_keys(const std::filesystem::path& folder) {
  if (folder.empty()) return fail("No folder was given for the push keys.");
  const std::string folder_label = "The push keys' folder \"" + folder.string() + "\"";
  // The folder and any missing folders above it are the user's alone (0700), as the
  // desktop's state folders are; folders already there are left as they are.
  std::vector<std::filesystem::path> missing;
  // Collects missing folders from the deepest up. For /a/b/c where only /a exists, the list is
  // /a/b/c, /a/b, and the reverse loop makes /a/b first. The walk ends at the root, whose parent
  // is itself, or at the empty path for a relative folder.
  for (std::filesystem::path p = folder; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
  }
  for (auto p = missing.rbegin(); p != missing.rend(); ++p) {
    // EEXIST is accepted because another process may have made the same folder since the stat
    // above.
    if (::mkdir(p->c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(system_error(folder_label + " could not be made", errno));
    }
  }
  // The read, the fresh file and the rename are all relative to this descriptor, so they act on
  // one folder even if its path is renamed in between.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(system_error(folder_label + " could not be opened", errno));

  // Read, else make and place; when another process placed its keys between the two,
  // read those. Twice is enough: a placed file is never replaced.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // An error from the read ends the function here, so a refused file does not lead to new keys
    // being made.
    VELMOR_TRY(auto existing, read_key_file(dir.get(), folder));
    if (existing) return std::move(*existing);
    auto keys = DeviceKeys::generate();
    if (!keys) return keys;
    std::string text = keys->serialise();
    auto published = publish_key_file(dir.get(), folder, text);
    OPENSSL_cleanse(text.data(), text.size());
    if (!published) return unexpected(std::move(published).error());
    // Keys are returned only once they are the ones on disk. On already_there this pair is dropped
    // and the next pass reads the stored one; handing it out would give the server keys that are
    // gone after a restart.
    if (*published == Published::placed) return keys;
  }
  // Reached when both passes found no file to read and yet lost the race to place one.
  return fail(file_label(folder) + " could neither be read nor made.");
}

expected<std::string, Error> web_push_subscription_json(std::string_view endpoint, const DeviceKeys& keys) {
  if (endpoint.empty()) return fail("The push endpoint is empty.");
  if (endpoint.size() > max_endpoint_bytes) return fail("The push endpoint is too long.");
  // Checked before the JSON is built because nlohmann's dump throws on invalid UTF-8 by default,
  // while this function reports failure through its result.
  if (lossy_utf8(endpoint) != endpoint) return fail("The push endpoint is not UTF-8.");
  // The inner braces become an object because each element is a pair that starts with a string.
  // The private key stays out, but the auth secret is included, so the result is not for logs.
  const nlohmann::json subscription = {
      {"endpoint", std::string(endpoint)},
      {"keys", {{"p256dh", encode_base64url(keys.public_key_uncompressed())}, {"auth", encode_base64url(keys.auth_secret())}}},
  };
  return subscription.dump();
}

}  // namespace velmor::alerts
