// Verification of a signed package, in one pass over one open descriptor.
//
// Order: the archive's first three entries are the Distribution file, the
// manifest and its signature. The signing key is looked up by id in the
// pinned keys folder, the signature checked over the manifest's bytes, the
// key's team compared with the manifest's and the caller's expected team;
// only then is the payload read, each entry compared with the manifest (same
// order, kind, path, mode, size, SHA-256 or link target) and handed to the
// receiver, if any. A missing, unknown or mismatched key, a bad signature, an
// empty expected team, an unsafe path or any difference is a failure.
#pragma once

#include <cstdint>
#include <string>

namespace vantorell::pkg {

// What the caller learns about a package. The package is good only when
// both `valid` and `team_matches` are true.
struct PackageSignatureInfo {
  bool valid = false;          // signature, archive and every payload digest check out
  bool team_matches = false;   // the signing key's team is the expected one
  std::string signing_identifier;  // the key's signer name
  std::string team_id;             // the key's team id
  std::string error;               // why not, when not both flags hold
  std::string identifier;          // the package identifier (manifest)
  std::string version;             // the package version (manifest)
  std::string sha256;              // the whole file's SHA-256, when asked for
};

// Receives the payload while it is verified. A file's bytes arrive between
// BeginFile and EndFile; EndFile tells whether they matched the manifest. A
// false return stops verification (the error text is the receiver's).
class PayloadReceiver {
 public:
  virtual ~PayloadReceiver() = default;
  virtual bool AddFolder(const std::string& path, uint32_t mode, std::string* error) = 0;
  virtual bool BeginFile(const std::string& path, uint32_t mode, std::string* error) = 0;
  virtual bool FileBytes(const char* data, size_t n, std::string* error) = 0;
  virtual bool EndFile(bool digest_matches, std::string* error) = 0;
  virtual bool AddSymlink(const std::string& path, const std::string& target, std::string* error) = 0;
  virtual bool AddHardlink(const std::string& path, const std::string& existing, std::string* error) = 0;
};

struct VerifyOptions {
  std::string keys_dir;         // the pinned keys folder
  std::string expected_team;    // must not be empty
  std::string expected_sha256;  // when set, the whole file must hash to it (lower-case hex)
  bool compute_sha256 = false;  // hash the whole file even without an expected value
  uint64_t max_bytes = 1ull << 30;
  PayloadReceiver* receiver = nullptr;
};

PackageSignatureInfo VerifyPackage(const std::string& path, const VerifyOptions& options);

// The keys folder used when none is configured: the built-in one under
// VANTORELL_ROOT.
std::string DefaultKeysDir();

// The form the updater holds: a verifier bound to one keys folder.
class PackageVerifier {
 public:
  explicit PackageVerifier(std::string keys_dir) : keys_dir_(std::move(keys_dir)) {}
  PackageSignatureInfo Verify(const std::string& path, const std::string& expected_team) const;

 private:
  std::string keys_dir_;
};

}  // namespace vantorell::pkg
