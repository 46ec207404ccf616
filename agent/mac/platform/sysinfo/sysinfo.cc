/*
 * Answers questions about the machine and its system from kernel files and uname, with an empty
 * optional for each failure. Text facts share one path that reads the whole file, trims its end
 * and treats an empty rest as absent, while boot time and version parse numbers.
 */
#include "platform/sysinfo/sysinfo.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantorell::mac {

namespace {

// Whole small file through a close-on-exec stream ("e").
std::optional<std::string> ReadSmallFile(const char* path) {
  FILE* f = std::fopen(path, "re");
  if (!f) return std::nullopt;
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// Trims NULs too, because device tree strings end with one.
std::optional<std::string> ReadTrimmed(const char* path) {
  auto content = ReadSmallFile(path);
  if (!content) return std::nullopt;
  std::string text = *content;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> SysctlString(const char* name) {
  if (!name) return std::nullopt;
  if (std::strcmp(name, "hw.model") == 0) {
    auto model = ReadTrimmed("/sys/class/dmi/id/product_name");
    // Fallback for machines that have a device tree instead of DMI tables.
    if (!model) model = ReadTrimmed("/sys/firmware/devicetree/base/model");
    if (!model) return std::nullopt;
    return *model + std::string(1, '\0');
  }
  return std::nullopt;
}

std::optional<int64_t> BootTimeSeconds() {
  auto stat = ReadSmallFile("/proc/stat");
  if (!stat) return std::nullopt;
  // The leading newline ties the match to a line start; 7 below is the length of "\nbtime ".
  size_t pos = stat->find("\nbtime ");
  if (pos == std::string::npos) return std::nullopt;
  long long value = std::strtoll(stat->c_str() + pos + 7, nullptr, 10);
  if (value <= 0) return std::nullopt;
  return static_cast<int64_t>(value);
}

std::optional<std::string> BootSessionId() { return ReadTrimmed("/proc/sys/kernel/random/boot_id"); }

std::optional<std::string> PlatformSerialNumber() {
  return ReadTrimmed("/sys/class/dmi/id/product_serial");
}

std::optional<OsVersionTriple> OperatingSystemVersion() {
  struct utsname name{};
  if (::uname(&name) != 0) return std::nullopt;
  OsVersionTriple v;
  // Two numbers are enough: "6.8-rc1" gives 6, 8 and patch 0.
  if (std::sscanf(name.release, "%ld.%ld.%ld", &v.major, &v.minor, &v.patch) < 2) return std::nullopt;
  return v;
}

}  // namespace vantorell::mac
