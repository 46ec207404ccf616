/*
 * Reads facts about the Mac through system calls and platform helpers, each reader on its own,
 * with no shared state or order of calls. SystemSources wraps some of them in callbacks, so the
 * facts are read anew at each call and not when the sources are built. The daemon's constructor
 * takes these callbacks only for sources its dependencies leave empty.
 */
#include "daemon/core/device_facts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/console_user/console_user.h"
#include "platform/sysinfo/sysinfo.h"

namespace mac_system_info {

std::string Hostname() {
  char buffer[256];
  std::memset(buffer, 0, sizeof(buffer));
  // One byte less than the zeroed buffer, so a name cut short still ends in a NUL.
  if (::gethostname(buffer, 255) != 0) return std::string();
  return std::string(buffer);
}

std::string Os() { return "macos"; }

std::string OsVersion() {
  auto v = vantorell::mac::OperatingSystemVersion();
  if (!v) return "0.0.0";
  char buffer[96];
  std::snprintf(buffer, sizeof(buffer), "%ld.%ld.%ld", v->major, v->minor, v->patch);
  return buffer;
}

std::string NormalizeArch(const std::string& machine) {
  if (machine == "arm64" || machine == "aarch64") return "arm64";
  return machine;
}

std::string Arch() {
  struct utsname name{};
  if (::uname(&name) != 0) return std::string();
  return NormalizeArch(name.machine);
}

std::string PrimaryIp() {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::string();
  std::string result;
  for (struct ifaddrs* it = list; it; it = it->ifa_next) {
    // An interface can come without an address, so the pointer is tested before its family is
    // read.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
    // Fits the longest dotted IPv4 text: 15 characters and the NUL.
    char text[16];
    const auto* sin = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
    if (!::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text))) continue;
    result = text;
    // Leaves the loop without returning, so the list is still freed below.
    break;
  }
  ::freeifaddrs(list);
  return result;
}

std::string Model() {
  auto raw = vantorell::mac::SysctlString("hw.model");
  if (!raw || raw->empty()) return std::string();
  std::string value = *raw;
  if (!value.empty() && value.back() == '\0') value.pop_back();
  return value;
}

std::string SerialNumber() {
  auto serial = vantorell::mac::PlatformSerialNumber();
  if (!serial) return std::string();
  std::string value = *serial;
  // Cuts at the first NUL, where Model drops just one at the end: "AB\0\0" becomes "AB".
  size_t nul = value.find('\0');
  if (nul != std::string::npos) value.resize(nul);
  return value;
}

int64_t BootTime() {
  auto boot = vantorell::mac::BootTimeSeconds();
  if (!boot || *boot < 0) return 0;
  return *boot;
}

std::string ConsoleUserNameIfReal(const std::string& name, uint32_t uid) {
  // Uid 499 gives an empty text, 500 keeps the name.
  if (name.empty() || uid < 500) return std::string();
  std::string value = name;
  size_t nul = value.find('\0');
  if (nul != std::string::npos) value.resize(nul);
  return value;
}

std::string ConsoleUser() {
  auto user = vantorell::mac::ProcessConsoleUserSource().Current();
  if (!user) return std::string();
  return ConsoleUserNameIfReal(user->name, static_cast<uint32_t>(user->uid));
}

}  // namespace mac_system_info

namespace vantorell::devicefacts {

Sources SystemSources() {
  Sources sources;
  sources.hardware = [] {
    return Hardware{mac_system_info::SerialNumber(), mac_system_info::Model(),
                    mac_system_info::BootTime()};
  };
  sources.console_user = [] { return mac_system_info::ConsoleUser(); };
  return sources;
}

}  // namespace vantorell::devicefacts
