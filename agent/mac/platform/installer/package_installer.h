// Installs a signed package into the application bundle: the payload is
// checked and unpacked into a fresh staging folder beside the bundle in the
// same pass, the staging folder is swapped in only when everything checked
// out, and the receipt is written only after that. No script from the
// package is ever run (the format has none).
#pragma once

#include <string>

#include "platform/package_signature/package_verifier.h"

namespace vantorell::mac {

struct InstallRequest {
  std::string package_path;
  std::string keys_dir;       // pinned signing keys
  std::string expected_team;  // must not be empty
  std::string bundle_root;    // the bundle to replace (AppBundleRoot())
  std::string receipts_dir;   // ReceiptsDir()
};

struct InstallOutcome {
  bool installed = false;
  std::string error;
  pkg::PackageSignatureInfo package;
};

InstallOutcome InstallPackage(const InstallRequest& request);

}  // namespace vantorell::mac
