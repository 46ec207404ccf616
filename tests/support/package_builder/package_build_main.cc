// orvane-test-pkgbuild: builds a signed update package for tests and demos,
// with a key generated on the spot (never stored outside the given folder).
//
//   orvane-test-pkgbuild --keys-dir DIR --version V --out PACKAGE
//                        [--team TEAM] [--identifier ID] [--key-id ID] [--filler-bytes N]
//
// Generates a key, pins its public half in DIR (team TEAM, default
// "Q8MD4T7HXN"), and writes a package of the application bundle at version V
// signed with it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/package_builder/package_builder.h"

int main(int argc, char** argv) {
  std::string keys_dir, version, out, team = "Q8MD4T7HXN", key_id = "test-release";
  testsupport::PackageContents spec;
  uint64_t filler = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--keys-dir") keys_dir = value;
    else if (flag == "--version") version = value;
    else if (flag == "--out") out = value;
    else if (flag == "--team") team = value;
    else if (flag == "--identifier") spec.identifier = value;
    else if (flag == "--key-id") key_id = value;
    else if (flag == "--filler-bytes") filler = std::strtoull(value.c_str(), nullptr, 10);
    else keys_dir.clear();
  }
  if (argc % 2 == 0 || keys_dir.empty() || version.empty() || out.empty()) {
    std::fprintf(stderr, "usage: orvane-test-pkgbuild --keys-dir DIR --version V --out PACKAGE [--team TEAM] "
                         "[--identifier ID] [--key-id ID] [--filler-bytes N]\n");
    return 2;
  }
  try {
    testsupport::SigningKey key = testsupport::GenerateSigningKey(key_id, "Test Release Signing", team);
    testsupport::PinKey(keys_dir, key);
    spec.version = version;
    spec.payload = testsupport::BundlePayload(version, filler);
    testsupport::WritePackage(out, spec, key);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvane-test-pkgbuild: %s\n", e.what());
    return 1;
  }
  return 0;
}
