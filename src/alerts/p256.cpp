/*
 * Makes P-256 keys for libcrypto from raw bytes and hands them out only once libcrypto's own check
 * has passed. Both entry points test the sizes, let from_data import the bytes, then run the check
 * that fits a pair or a lone public point. Every failure comes back as a null key, without a
 * reason.
 */
#include "alerts/p256.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

namespace velmor::alerts::p256 {
namespace {

constexpr char group_name[] = "prime256v1";

struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
// Overwrites the number before freeing it, since it holds the private scalar.
struct BnClearFree {
  void operator()(BIGNUM* n) const { BN_clear_free(n); }
};

// The size is compared first, so an empty span is never indexed.
bool is_uncompressed_point(std::span<const std::uint8_t> point) {
  return point.size() == 65 && point[0] == 0x04;
}

// Builds a key of `selection` from the group, `point` and, when given, the private scalar.
Pkey from_data(int selection, std::span<const std::uint8_t> point, const BIGNUM* private_scalar) {
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> build(OSSL_PARAM_BLD_new());
  if (!build) return nullptr;
  // The builder may keep pointers to the pushed data until OSSL_PARAM_BLD_to_param copies it, so
  // point and scalar must outlive that call. The length 0 makes libcrypto measure the group name
  // itself.
  if (OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, group_name, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
    return nullptr;
  }
  if (private_scalar && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, private_scalar) != 1) {
    return nullptr;
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, selection, params.get()) != 1) return nullptr;
  return Pkey(raw);
}

}  // namespace

Pkey key_pair(std::span<const std::uint8_t> private_key, std::span<const std::uint8_t> public_key) {
  if (private_key.size() != 32 || !is_uncompressed_point(public_key)) return nullptr;
  // A secure number makes the parameter builder keep its copy of the scalar in secure memory too.
  std::unique_ptr<BIGNUM, BnClearFree> scalar(BN_secure_new());
  if (!scalar || !BN_bin2bn(private_key.data(), static_cast<int>(private_key.size()), scalar.get())) return nullptr;
  Pkey key = from_data(EVP_PKEY_KEYPAIR, public_key, scalar.get());
  if (!key) return nullptr;
  // The whole check: the scalar is in range, the point on the curve, and the point is
  // the scalar's. A pair that does not belong together would decrypt nothing.
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_check(check.get()) != 1) return nullptr;
  return key;
}

Pkey public_key(std::span<const std::uint8_t> point) {
  if (!is_uncompressed_point(point)) return nullptr;
  Pkey key = from_data(EVP_PKEY_PUBLIC_KEY, point, nullptr);
  if (!key) return nullptr;
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  // A secret agreed with a point off the curve can give away bits of the private scalar, so such a
  // point must not get past here.
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return key;
}

}  // namespace velmor::alerts::p256
