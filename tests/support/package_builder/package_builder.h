// Builds signed packages for tests, with Ed25519 keys generated at test time
// (no private key is ever committed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/package_signature/package_archive.h"

namespace testsupport {

struct SigningKey {
  std::string key_id;
  std::string signer;
  std::string team_id;
  std::string private_key;  // raw 32 bytes
  std::string public_key;   // raw 32 bytes
};

SigningKey GenerateSigningKey(const std::string& key_id, const std::string& signer, const std::string& team_id);
// Pins `key` in `keys_dir` (created 0755 if missing), mode 0644.
void PinKey(const std::string& keys_dir, const SigningKey& key);

struct PackageItem {
  vantorell::pkg::EntryKind kind = vantorell::pkg::EntryKind::kFile;
  std::string path;
  uint32_t mode = 0644;
  std::string data;  // file bytes or link target
};

struct PackageContents {
  std::string identifier = "com.brantova.orvane.didizode";
  std::string version = "1.4.0";
  std::string team_id;  // empty: the key's team
  std::vector<PackageItem> payload;
};

// The application bundle tree whose extension's Info.plist says `version`,
// plus `filler_bytes` of data in one more file (large-package tests).
std::vector<PackageItem> BundlePayload(const std::string& version, uint64_t filler_bytes = 0);

// The package's bytes, signed by `key`.
std::string BuildPackage(const PackageContents& spec, const SigningKey& key);
// Builds and writes to `path` (mode 0600).
void WritePackage(const std::string& path, const PackageContents& spec, const SigningKey& key);

}  // namespace testsupport
