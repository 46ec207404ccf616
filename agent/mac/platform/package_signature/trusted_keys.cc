/*
 * Loads one pinned signing key by id, writes a key back out in the same JSON form, and checks
 * Ed25519 signatures through OpenSSL. The loader vets the folder first and then opens the key file
 * relative to that same descriptor, so its checks and its read concern the same objects even if a
 * path is replaced meanwhile. The raw 32-byte key it fills in is the form the signature check
 * expects.
 */
#include "platform/package_signature/trusted_keys.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/package_signature/package_manifest.h"
#include "shared/encoding/base64/base64.h"
#include "shared/json/json_parse.h"

namespace vantorell::pkg {

namespace {

// The error text in LoadTrustedKey spells out 4096 itself, so the two change together.
constexpr size_t kMaxKeyFileBytes = 4096;

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Mask 022 picks the write bits of group and others: 0644 & 022 is 0 and passes, 0664 & 022 is 020
// and fails.
bool OwnedByRootOnly(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & 022) == 0; }

// Leaves `out` untouched when the member is absent or not a string; copying by length keeps any
// embedded NUL.
bool StringMember(const rapidjson::Value& obj, const char* name, std::string& out) {
  auto it = obj.FindMember(name);
  if (it == obj.MemberEnd() || !it->value.IsString()) return false;
  out.assign(it->value.GetString(), it->value.GetStringLength());
  return true;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool LoadTrustedKey(const std::string& keys_dir, std::string_view key_id, TrustedKey& key, std::string* error) {
  // The id becomes part of a file name below, so it has to pass before any path is built from it.
  if (!IsSafeToken(key_id)) {
    SetError(error, "unsafe key id");
    return false;
  }
  FdCloser dir{::open(keys_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  struct stat st {};
  if (dir.fd < 0 || ::fstat(dir.fd, &st) != 0) {
    SetError(error, "keys folder " + keys_dir + ": " + std::strerror(errno));
    return false;
  }
  if (!OwnedByRootOnly(st)) {
    SetError(error, "keys folder " + keys_dir + " is not owned by root or is writable by others");
    return false;
  }
  std::string name = std::string(key_id) + ".json";
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file test can only refuse
  // once it is open.
  FdCloser file{::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) {
    SetError(error, errno == ENOENT ? "unknown signing key " + std::string(key_id)
                                    : "key " + std::string(key_id) + ": " + std::strerror(errno));
    return false;
  }
  // The size limit is tested before the size is used to allocate the buffer.
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || !OwnedByRootOnly(st) ||
      static_cast<size_t>(st.st_size) > kMaxKeyFileBytes) {
    SetError(error, "key " + std::string(key_id) + " is not a root-owned regular file of at most 4096 bytes");
    return false;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  ssize_t n = ::pread(file.fd, text.data(), text.size(), 0);
  if (n != static_cast<ssize_t>(text.size())) {
    SetError(error, "key " + std::string(key_id) + " could not be read");
    return false;
  }
  rapidjson::Document doc;
  json::ParseOptions options;
  options.byte_order_mark = json::ByteOrderMark::kKept;
  options.max_depth = 2;
  std::string encoded;
  // Members are stored in `key` as they are found, so after a false return it may be partly filled
  // and must not be used.
  if (!json::ParseJson(doc, text, options) || !doc.IsObject() || !StringMember(doc, "key_id", key.key_id) ||
      !StringMember(doc, "signer", key.signer) || !StringMember(doc, "team_id", key.team_id) ||
      !StringMember(doc, "public_key", encoded)) {
    SetError(error, "key " + std::string(key_id) + " is malformed");
    return false;
  }
  // The id inside the file must equal the one asked for, so an entry copied under another file
  // name is refused.
  if (key.key_id != key_id || key.signer.empty() || !IsSafeToken(key.team_id) ||
      !base64::Decode(encoded, key.public_key) || key.public_key.size() != 32) {
    SetError(error, "key " + std::string(key_id) + " has a mismatched id, no signer, a bad team id or a bad key");
    return false;
  }
  return true;
}

// Writes the four members LoadTrustedKey requires but validates none: a key with an empty signer
// renders, yet will not load.
std::string RenderTrustedKey(const TrustedKey& key) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  std::string encoded = base64::Encode(key.public_key);
  w.StartObject();
  w.Key("key_id");
  w.String(key.key_id.c_str());
  w.Key("signer");
  w.String(key.signer.c_str());
  w.Key("team_id");
  w.String(key.team_id.c_str());
  w.Key("public_key");
  w.String(encoded.c_str());
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

bool VerifyEd25519(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; it also needs the whole message in
  // one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // OpenSSL may return a negative value on error, so only exactly 1 counts as a match.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace vantorell::pkg
