// orvane-bundle-version: prints the CFBundleVersion of a property list file
// (stands in for reading ":CFBundleVersion" with the property-list tool).
// Reads the file itself, never a cache. Exit 1 when it has none.
#include <cstdio>

#include "platform/installer/app_bundle.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvane-bundle-version PLIST\n");
    return 2;
  }
  auto version = vantorell::mac::ReadBundleVersion(argv[1]);
  if (!version) {
    std::fprintf(stderr, "no CFBundleVersion string in %s\n", argv[1]);
    return 1;
  }
  std::printf("%s\n", version->c_str());
  return 0;
}
