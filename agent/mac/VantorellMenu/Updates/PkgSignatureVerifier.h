// The Gatekeeper check of a downloaded installer package: `spctl --assess
// --type install` must accept it, and the team in its "origin=" line must be
// the maker's. On this platform `spctl` is the shared package verifier's
// spctl form (orvane-pkgverify, shipped beside the application), so there is
// one verifier only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorell::menu {

class PkgSignatureVerifierProtocol {
 public:
  virtual ~PkgSignatureVerifierProtocol() = default;
  // None: accepted; otherwise the reason for refusal.
  virtual std::optional<std::string> verify(const std::string& pkgPath) = 0;
};

class RealPkgSignatureVerifier final : public PkgSignatureVerifierProtocol {
 public:
  static constexpr std::string_view kMakerTeamID = "Q8MD4T7HXN";
  // The shipped orvane-pkgverify by default; tests name the tool.
  explicit RealPkgSignatureVerifier(std::string spctlPath = defaultSpctlPath()) : spctlPath_(std::move(spctlPath)) {}
  static std::string defaultSpctlPath();

  // Blocks until the tool exits; both of its pipes are read while it runs.
  std::optional<std::string> verify(const std::string& pkgPath) override;

  // The text inside the last parentheses ending the first line that starts
  // with "origin="; none when there is no such line or it does not end so.
  static std::optional<std::string> extractTeamIDFromOriginLine(std::string_view output);

 private:
  std::string spctlPath_;
};

}  // namespace vantorell::menu
