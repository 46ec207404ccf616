// Code-signing identity stand-in.
//
// macOS reads a process's team id, signing id and platform-binary flag from
// its code signature. Linux has no such thing, so identities come from a
// registry: a root-owned JSON file mapping executable paths to identities.
// An executable without an entry has no identity and is not a platform
// binary.
//
// File format:
//   {"identities":[{"path":"/usr/local/bin/tool","team_id":"ABCDE12345",
//                   "signing_id":"com.example.tool","platform_binary":false}]}
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vantorell::mac {

struct SigningIdentity {
  std::string team_id;
  std::string signing_id;
  bool platform_binary = false;
};

class ISigningIdentitySource {
 public:
  virtual ~ISigningIdentitySource() = default;
  // The identity of the executable at `exe_path`, or nullopt when unsigned.
  virtual std::optional<SigningIdentity> Lookup(std::string_view exe_path) const = 0;
};

// Built-in location of the registry, before VANTORELL_ROOT resolution.
inline constexpr char kSigningRegistryPath[] = "/etc/orvane/signing-identities.json";

class SigningIdentityRegistry final : public ISigningIdentitySource {
 public:
  SigningIdentityRegistry() = default;

  // Loads `path`. A file that is missing, not a regular file, a symbolic
  // link, not owned by root (when `require_root_owner`), writable by group
  // or others, or malformed leaves the registry empty and returns false with
  // the reason in `error`: a user-writable file could forge identities.
  bool LoadFile(const std::string& path, std::string* error = nullptr, bool require_root_owner = true);

  // Parses registry JSON text directly (tests and fixtures).
  bool LoadText(std::string_view json_text, std::string* error = nullptr);

  void Set(std::string path, SigningIdentity identity) { by_path_[std::move(path)] = std::move(identity); }

  std::optional<SigningIdentity> Lookup(std::string_view exe_path) const override;
  size_t size() const { return by_path_.size(); }

 private:
  std::unordered_map<std::string, SigningIdentity> by_path_;
};

// Loads the registry from its built-in location under VANTORELL_ROOT.
std::shared_ptr<SigningIdentityRegistry> LoadDefaultSigningRegistry(std::string* error = nullptr);

}  // namespace vantorell::mac
