// orvane-pkgverify: checks a signed package the way the platform's package
// assessment does, and says who signed it.
//
//   orvane-pkgverify [--keys DIR] [--team TEAM] [--sha256 HEX] PACKAGE
//   orvane-pkgverify --assess --type install [-v|-vv] [--] PACKAGE   (spctl form)
//
// The spctl form is the platform's install assessment: the same check
// against the pinned keys for the product's team, the same output.
// A good package prints "origin=<signer> (<team id>)", then its identifier,
// version and SHA-256, one "name=value" line each, and exits 0. Any failure
// prints "rejected: <reason>" on standard error and exits 1; a usage error
// exits 2.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/package_signature/package_verifier.h"

namespace {

constexpr const char kProductTeam[] = "Q8MD4T7HXN";

int Usage() {
  std::fprintf(stderr,
               "usage: orvane-pkgverify [--keys DIR] [--team TEAM] [--sha256 HEX] PACKAGE\n"
               "       orvane-pkgverify --assess --type install [-vv] [--] PACKAGE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vantorell::pkg::VerifyOptions options;
  options.keys_dir = vantorell::pkg::DefaultKeysDir();
  options.expected_team = kProductTeam;
  options.compute_sha256 = true;
  std::string package;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--keys" && has_value) {
      options.keys_dir = argv[++i];
    } else if (arg == "--team" && has_value) {
      options.expected_team = argv[++i];
    } else if (arg == "--sha256" && has_value) {
      options.expected_sha256 = argv[++i];
      // An explicitly empty expectation can never match.
      if (options.expected_sha256.empty()) {
        std::fprintf(stderr, "rejected: sha256 mismatch: expected= (empty)\n");
        return 1;
      }
    } else if (arg == "--assess" || arg == "-v" || arg == "-vv") {
      // spctl form: the assessment is the check itself; verbosity changes nothing.
    } else if (arg == "--type" && has_value) {
      if (std::string(argv[++i]) != "install") return Usage();
    } else if (arg == "--" && i + 2 == argc) {
      package = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && package.empty() && i + 1 == argc) {
      package = arg;
    } else {
      return Usage();
    }
  }
  if (package.empty()) return Usage();
  vantorell::pkg::PackageSignatureInfo info = vantorell::pkg::VerifyPackage(package, options);
  if (!info.valid || !info.team_matches) {
    std::fprintf(stderr, "rejected: %s\n", info.error.empty() ? "unknown verify failure" : info.error.c_str());
    return 1;
  }
  std::printf("origin=%s (%s)\nidentifier=%s\nversion=%s\nsha256=%s\n", info.signing_identifier.c_str(),
              info.team_id.c_str(), info.identifier.c_str(), info.version.c_str(), info.sha256.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
