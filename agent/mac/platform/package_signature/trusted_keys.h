// The pinned package-signing keys: one file per key in a root-owned folder,
// each mapping an Ed25519 public key to its signer name and team id.
//
//   <keys folder>/<key id>.json
//   {"key_id":"release-1","signer":"Brantova Release","team_id":"Q8MD4T7HXN",
//    "public_key":"<base64 of the raw 32-byte key>"}
//
// The folder and the key file must be owned by root and writable by nobody
// else; a key file that is not, or that is a link, does not count.
#pragma once

#include <string>
#include <string_view>

namespace vantorell::pkg {

// Built-in keys folder, resolved under VANTORELL_ROOT by callers.
inline constexpr std::string_view kDefaultKeysDir = "/Library/Application Support/Orvane/PackageKeys";

struct TrustedKey {
  std::string key_id;
  std::string signer;
  std::string team_id;
  std::string public_key;  // raw 32 bytes
};

// Loads `key_id` from `keys_dir`; false with an error for an unsafe key id,
// an unsafe folder or file, or a malformed entry.
bool LoadTrustedKey(const std::string& keys_dir, std::string_view key_id, TrustedKey& key, std::string* error);

// The key file's text for `key` (the package builder writes it).
std::string RenderTrustedKey(const TrustedKey& key);

// True when `signature` (64 bytes) is a valid Ed25519 signature of
// `message` under `public_key` (32 bytes).
bool VerifyEd25519(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace vantorell::pkg
