// The signed manifest of a package and its Distribution file.
//
// The manifest names the package (identifier, version, team id), the digest
// of the Distribution file, and every payload entry in archive order with
// its kind, mode and (files) size and SHA-256 or (links) target. The Ed25519
// signature covers the manifest's exact bytes, so the manifest vouches for
// everything else in the archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/package_signature/package_archive.h"

namespace vantorell::pkg {

inline constexpr std::string_view kDistributionName = "Distribution";
inline constexpr std::string_view kManifestName = "Manifest.json";
inline constexpr std::string_view kSignatureName = "Signature.json";
inline constexpr size_t kMaxManifestBytes = 16u << 20;
inline constexpr size_t kMaxSmallEntryBytes = 64u << 10;

struct PayloadItem {
  EntryKind kind = EntryKind::kFile;
  std::string path;
  uint32_t mode = 0;
  uint64_t size = 0;     // files
  std::string sha256;    // files: 64 lower-case hex characters
  std::string target;    // links
};

struct Manifest {
  std::string identifier;
  std::string version;
  std::string team_id;
  std::string distribution_sha256;
  std::vector<PayloadItem> payload;
};

// A version or identifier token: 1..64 bytes of ASCII letters, digits, ".",
// "_" and "-", not beginning with "." or "-", with no "..".
bool IsSafeToken(std::string_view token);

bool ParseManifest(std::string_view text, Manifest& manifest, std::string* error);
std::string RenderManifest(const Manifest& manifest);

// The Distribution file of a package named `identifier` at `version` (both
// safe tokens): one pkg-ref element naming them.
std::string RenderDistribution(std::string_view identifier, std::string_view version);

struct SignatureFile {
  std::string key_id;
  std::string signature;  // raw 64 bytes
};

bool ParseSignatureFile(std::string_view text, SignatureFile& out, std::string* error);
std::string RenderSignatureFile(const SignatureFile& signature);

}  // namespace vantorell::pkg
