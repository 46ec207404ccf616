// orvane-pkgutil: stands in for the package utility's receipt query and its
// expansion of a package's top-level files.
//
//   orvane-pkgutil --pkg-info IDENTIFIER
//   orvane-pkgutil --expand PACKAGE DEST
//
// --expand creates DEST (it must not exist) and writes the package's leading
// metadata files into it ("Distribution", "Manifest.json", "Signature.json");
// the payload stays packed. No signature is checked here: callers that care
// ask the verifier. Exit 0, or 1 with the reason.
//
// Prints "package-id:", "version:", "volume:", "location:" and
// "install-time:" lines and exits 0; with no receipt prints
// "No receipt for 'IDENTIFIER' found at '/'." and exits 1; an unreadable
// receipt exits 1 with the reason.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/installer/package_receipts.h"
#include "platform/package_signature/package_archive.h"

namespace {

constexpr uint64_t kMaxPackageBytes = 1ull << 31;
constexpr size_t kMaxMetadataBytes = 1u << 20;

bool WriteNew(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}

int Expand(const std::string& package, const std::string& dest) {
  vantorell::pkg::ArchiveReader reader;
  std::string error;
  if (!reader.Open(package, kMaxPackageBytes, false, &error)) {
    std::fprintf(stderr, "Error: %s\n", error.c_str());
    return 1;
  }
  if (::mkdir(dest.c_str(), 0755) != 0) {
    std::fprintf(stderr, "Error: cannot create %s\n", dest.c_str());
    return 1;
  }
  for (const char* expected : {"Distribution", "Manifest.json", "Signature.json"}) {
    vantorell::pkg::ArchiveEntry entry;
    std::string data;
    if (!reader.Next(entry, &error) || entry.kind != vantorell::pkg::EntryKind::kFile || entry.name != expected ||
        !reader.ReadData(entry, kMaxMetadataBytes, data, &error)) {
      std::fprintf(stderr, "Error: not a package: %s\n", error.empty() ? expected : error.c_str());
      return 1;
    }
    if (!WriteNew(dest + "/" + expected, data)) {
      std::fprintf(stderr, "Error: cannot write %s\n", expected);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--expand") return Expand(argv[2], argv[3]);
  if (argc != 3 || std::string(argv[1]) != "--pkg-info") {
    std::fprintf(stderr, "usage: orvane-pkgutil --pkg-info IDENTIFIER | --expand PACKAGE DEST\n");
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
