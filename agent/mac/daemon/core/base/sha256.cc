/*
 * Hashes the whole string through OpenSSL's EVP interface and writes the digest as hex. Each
 * failure gives an empty string, which no success can return, so callers can test for it.
 */
#include "daemon/core/base/sha256.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>

namespace vantorell {

std::string Sha256Hex(const std::string& data) {
  if (data.size() >= (uint64_t{1} << 32)) return std::string();
  // The deleter frees the context on the early returns too.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx) return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &digest_len) != 1 || digest_len != 32) {
    return std::string();
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.resize(64);
  for (unsigned int i = 0; i < 32; ++i) {
    // High nibble first: byte 0xa5 becomes "a5".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return out;
}

}  // namespace vantorell
