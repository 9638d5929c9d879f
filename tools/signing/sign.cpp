// velmor-sign: signs a release file for the updater.
//
//   velmor-sign --key <secret.key> [--legacy] [--output <file.minisig>]
//               [--trusted-comment <text>] [--untrusted-comment <text>] [--base64] <file>
//
// Writes the four-line signature file (default <file>.minisig):
//   untrusted comment: <text>
//   base64(algorithm + key id (8 bytes) + Ed25519 signature (64 bytes))
//   trusted comment: <text>
//   base64(Ed25519 over the signature bytes followed by the trusted comment text)
// The algorithm "ED" signs the file's BLAKE2b-512 digest (the default); "Ed",
// chosen by --legacy, signs the file itself. With --base64 the base64 of the whole
// signature file, which is what the update manifest carries, goes to standard output.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "key_files.h"

using namespace velmor::tools;

namespace {

constexpr char kUsage[] =
    "usage: velmor-sign --key <secret.key> [--legacy] [--output <file>] [--trusted-comment <text>] "
    "[--untrusted-comment <text>] [--base64] <file>";

std::array<unsigned char, crypto_generichash_BYTES_MAX> blake2b_512(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path);
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  if (in.bad()) throw Failure("cannot read " + path);
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

void check_comment(std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos) throw Failure("comments must be a single line");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string key_path, output, file, trusted, untrusted = "signature from velmor updater secret key";
    bool legacy = false;
    bool print_base64 = false;
    bool have_trusted = false;
    for (int i = 1; i < argc; ++i) {
      std::string_view arg = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw Failure(kUsage);
        return argv[++i];
      };
      if (arg == "--key") key_path = value();
      else if (arg == "--output") output = value();
      else if (arg == "--trusted-comment") trusted = value(), have_trusted = true;
      else if (arg == "--untrusted-comment") untrusted = value();
      else if (arg == "--legacy") legacy = true;
      else if (arg == "--base64") print_base64 = true;
      else if (!arg.empty() && arg[0] != '-' && file.empty()) file = arg;
      else throw Failure(kUsage);
    }
    if (key_path.empty() || file.empty()) throw Failure(kUsage);
    if (output.empty()) output = file + ".minisig";
    if (!have_trusted) {
      trusted = "timestamp:" + std::to_string(static_cast<long long>(std::time(nullptr))) +
                " file:" + std::filesystem::path(file).filename().string();
    }
    check_comment(trusted);
    check_comment(untrusted);
    if (sodium_init() < 0) throw Failure("libsodium did not initialise");

    SecretKey sk;
    read_secret_key(key_path, sk);
    const unsigned char* public_key = sk.key.data() + crypto_sign_SEEDBYTES;

    // The signed message: the file itself, or its BLAKE2b-512 digest.
    std::vector<unsigned char> message;
    if (legacy) {
      std::string data = read_file(file);
      message.assign(data.begin(), data.end());
    } else {
      auto digest = blake2b_512(file);
      message.assign(digest.begin(), digest.end());
    }
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, message.data(), message.size(), sk.key.data());

    std::vector<unsigned char> line2 = {'E', static_cast<unsigned char>(legacy ? 'd' : 'D')};
    line2.insert(line2.end(), sk.id.begin(), sk.id.end());
    line2.insert(line2.end(), signature, signature + sizeof signature);

    std::vector<unsigned char> global_message(signature, signature + sizeof signature);
    global_message.insert(global_message.end(), trusted.begin(), trusted.end());
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, global_message.data(), global_message.size(), sk.key.data());

    // Check both signatures before anything is written.
    if (crypto_sign_verify_detached(signature, message.data(), message.size(), public_key) != 0 ||
        crypto_sign_verify_detached(global, global_message.data(), global_message.size(), public_key) != 0) {
      throw Failure("the secret key in " + key_path + " is damaged");
    }

    const std::string text = std::string(kUntrusted) + untrusted + "\n" + base64(line2.data(), line2.size()) +
                             "\n" + std::string(kTrusted) + trusted + "\n" + base64(global, sizeof global) + "\n";
    write_file(output, text, false);
    if (print_base64) std::printf("%s\n", base64(text).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmor-sign: %s\n", e.what());
    return 1;
  }
  return 0;
}
