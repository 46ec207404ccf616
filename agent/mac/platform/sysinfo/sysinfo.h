// Hardware and OS facts stand-in (the Mac's sysctl "hw.model",
// "kern.boottime" and "kern.bootsessionuuid", the platform-expert serial
// number and the OS version).
// On Linux they come from /sys/class/dmi/id, /proc/stat and uname; every
// reader returns nothing when the fact cannot be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantorell::mac {

// Raw value as the Mac's sysctl would return it: the text plus one NUL.
std::optional<std::string> SysctlString(const char* name);  // "hw.model"
std::optional<int64_t> BootTimeSeconds();                    // "kern.boottime"
// One text per boot of the machine, never repeated ("kern.bootsessionuuid").
std::optional<std::string> BootSessionId();
std::optional<std::string> PlatformSerialNumber();           // may be unreadable without root
// Major, minor and patch of the operating system.
struct OsVersionTriple {
  long major = 0;
  long minor = 0;
  long patch = 0;
};
std::optional<OsVersionTriple> OperatingSystemVersion();

}  // namespace vantorell::mac
