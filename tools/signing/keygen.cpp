// velmor-keygen: makes an Ed25519 key pair for signing updates.
//
//   velmor-keygen [--force] <out>
//
// Writes <out>.pub (the public key file), <out>.key (the secret key, readable by
// the owner only, not encrypted) and <out>.pubkey.b64 (the updater's public key
// setting: the base64 of the whole public key file, 152 characters). Existing
// files are left alone unless --force is given.
#include <filesystem>
#include <string>

#include "key_files.h"

using namespace velmor::tools;

int main(int argc, char** argv) {
  try {
    bool force = false;
    std::string out;
    for (int i = 1; i < argc; ++i) {
      std::string_view arg = argv[i];
      if (arg == "--force") force = true;
      else if (!arg.empty() && arg[0] != '-' && out.empty()) out = arg;
      else throw Failure("usage: velmor-keygen [--force] <out>");
    }
    if (out.empty()) throw Failure("usage: velmor-keygen [--force] <out>");
    if (sodium_init() < 0) throw Failure("libsodium did not initialise");

    const std::string pub_path = out + ".pub";
    const std::string key_path = out + ".key";
    const std::string setting_path = out + ".pubkey.b64";
    if (!force) {
      for (const std::string& p : {pub_path, key_path, setting_path}) {
        if (std::filesystem::exists(p)) throw Failure(p + " exists; pass --force to replace the key pair");
      }
    }

    SecretKey sk;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    randombytes_buf(sk.id.data(), sk.id.size());
    crypto_sign_keypair(pk, sk.key.data());

    const std::string pub = public_key_file(sk.id, pk);
    const std::string setting = base64(pub);
    if (setting.size() != 152) throw Failure("unexpected public key setting length");

    write_file(key_path, secret_key_file(sk), true);
    write_file(pub_path, pub, false);
    write_file(setting_path, setting + "\n", false);
    std::printf("key id %s\n%s\n", key_id_hex(sk.id).c_str(), setting.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmor-keygen: %s\n", e.what());
    return 1;
  }
  return 0;
}
