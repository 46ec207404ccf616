// Facts about the machine sent to the management server with each sync.
// Every reader is quiet: an unreadable fact is an empty text or 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace mac_system_info {

std::string Hostname();
std::string Os();         // always "macos"
std::string OsVersion();  // "14.5.0"; "0.0.0" when unknown
std::string Arch();       // "arm64" for arm64/aarch64, else the machine text
std::string PrimaryIp();  // first up, non-loopback IPv4 interface
std::string Model();
std::string SerialNumber();
int64_t BootTime();
std::string ConsoleUser();  // empty unless a user with uid >= 500

// The pure rules behind Arch and ConsoleUser.
std::string NormalizeArch(const std::string& machine);
std::string ConsoleUserNameIfReal(const std::string& name, uint32_t uid);

}  // namespace mac_system_info

namespace vantorell::devicefacts {

struct Hardware {
  std::string serial_number;
  std::string model;
  int64_t boot_time = 0;
};

struct Sources {
  std::function<Hardware()> hardware;
  std::function<std::string()> console_user;
};

Sources SystemSources();

}  // namespace vantorell::devicefacts
