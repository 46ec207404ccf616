// orvane-pkgutil: stands in for the package utility's receipt query.
//
//   orvane-pkgutil --pkg-info IDENTIFIER
//
// Prints "package-id:", "version:", "volume:", "location:" and
// "install-time:" lines and exits 0; with no receipt prints
// "No receipt for 'IDENTIFIER' found at '/'." and exits 1; an unreadable
// receipt exits 1 with the reason.
#include <cstdio>
#include <string>

#include "platform/installer/package_receipts.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--pkg-info") {
    std::fprintf(stderr, "usage: orvane-pkgutil --pkg-info IDENTIFIER\n");
    return 2;
  }
  std::string identifier = argv[2];
  vantorell::mac::PackageReceipt receipt;
  bool found = false;
  std::string error;
  if (!vantorell::mac::ReadReceipt(vantorell::mac::ReceiptsDir(), identifier, receipt, found, &error)) {
    std::fprintf(stderr, "Error: %s\n", error.c_str());
    return 1;
  }
  if (!found) {
    std::fprintf(stderr, "No receipt for '%s' found at '/'.\n", identifier.c_str());
    return 1;
  }
  std::printf("package-id: %s\nversion: %s\nvolume: /\nlocation: Applications/Orvane.app\ninstall-time: %lld\n",
              receipt.identifier.c_str(), receipt.version.c_str(), static_cast<long long>(receipt.install_time));
  return 0;
}
