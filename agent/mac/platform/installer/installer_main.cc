// orvane-installer: stands in for the system installer in the update helper.
//
//   orvane-installer -pkg PACKAGE -target / [--keys DIR]
//
// Checks the package's signature (team "Q8MD4T7HXN"), unpacks it into the
// application bundle under VANTORELL_ROOT and writes its receipt. Runs
// nothing from the package. Exit 0 on success, 1 on failure, 2 on a usage
// error.
#include <cstdio>
#include <string>

#include "platform/installer/app_bundle.h"
#include "platform/installer/package_installer.h"
#include "platform/installer/package_receipts.h"

int main(int argc, char** argv) {
  vantorell::mac::InstallRequest request;
  request.keys_dir = vantorell::pkg::DefaultKeysDir();
  request.expected_team = "Q8MD4T7HXN";
  request.bundle_root = vantorell::mac::AppBundleRoot();
  request.receipts_dir = vantorell::mac::ReceiptsDir();
  std::string target;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "-pkg") {
      request.package_path = argv[i + 1];
    } else if (flag == "-target") {
      target = argv[i + 1];
    } else if (flag == "--keys") {
      request.keys_dir = argv[i + 1];
    } else {
      request.package_path.clear();
      break;
    }
  }
  if (argc % 2 == 0 || request.package_path.empty() || target != "/") {
    std::fprintf(stderr, "usage: orvane-installer -pkg PACKAGE -target / [--keys DIR]\n");
    return 2;
  }
  std::printf("installer: Package name is %s\n", request.package_path.c_str());
  vantorell::mac::InstallOutcome outcome = vantorell::mac::InstallPackage(request);
  if (!outcome.installed) {
    std::printf("installer: The install failed. (%s)\n", outcome.error.c_str());
    return 1;
  }
  std::printf("installer: Installed %s %s\ninstaller: The upgrade was successful.\n",
              outcome.package.identifier.c_str(), outcome.package.version.c_str());
  return 0;
}
