// Mounted file systems and notice of changes to the mount table.
//
// Stands in for the BSD mount list (getfsstat, pathconf _PC_CASE_SENSITIVE)
// and for a kqueue carrying file-system events plus a user wake-up event.
// On Linux the list comes from /proc/self/mountinfo and a changed mount
// table is signalled by POLLPRI on that file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mounts/mount_record.h"

namespace vantorell::mac {

class MountLister {
 public:
  virtual ~MountLister() = default;
  // Fills `out` and returns true, or returns false and leaves `out` untouched.
  virtual bool ListMounts(std::vector<MountRecord>& out) = 0;
  // 1 case-sensitive, 0 case-insensitive, negative when the system gives no answer.
  virtual int CaseSensitiveAt(const std::string& path) = 0;
};

// Flags of a file-system event, as the platform numbers them.
inline constexpr uint32_t kVqMount = 0x0008;
inline constexpr uint32_t kVqUnmount = 0x0010;
inline constexpr uint32_t kVqDead = 0x0020;
inline constexpr uint32_t kVqLowDisk = 0x0004;
inline constexpr uint32_t kVqUpdate = 0x0100;
inline constexpr uint32_t kVqMountChangeMask = 0x138;

// One wake-up of a mount event queue.
struct MountQueueWait {
  int error = 0;                    // errno of a failed wait (EINTR included), else 0
  bool stop_triggered = false;      // the user event fired
  std::vector<uint32_t> fs_events;  // flags of each file-system event
};

// The kqueue stand-in: a user event that Stop triggers and, once registered,
// file-system events.
class MountEventQueue {
 public:
  virtual ~MountEventQueue() = default;
  // Creates the queue and its user event; false with errno set on failure.
  virtual bool Open() = 0;
  // Registers file-system events; false with errno set on failure.
  virtual bool RegisterFsEvents() = 0;
  // Wakes a Wait in progress (or the next one).
  virtual void Trigger() = 0;
  // Waits up to `timeout_ms` (0: poll) for up to 8 events.
  virtual MountQueueWait Wait(uint64_t timeout_ms) = 0;
};

// The Linux lister: /proc/self/mountinfo. Device numbers are the st_dev of
// the mount's files; nothing on Linux is classified as APFS or HFS, so every
// volume is of unknown kind. `CaseSensitiveAt` has no system answer (-1).
std::unique_ptr<MountLister> MakeSystemMountLister();
// Parses mountinfo text ("major:minor" becomes the device number as st_dev
// encodes it; octal escapes such as "\040" are decoded).
std::vector<MountRecord> ParseMountInfo(const std::string& text);
// The device number Linux puts in st_dev for major:minor.
uint32_t LinuxDeviceNumber(uint32_t major, uint32_t minor);

// POLLPRI on /proc/self/mountinfo plus an eventfd for the user event.
std::unique_ptr<MountEventQueue> MakeSystemMountEventQueue(const std::string& mountinfo_path = "/proc/self/mountinfo");

}  // namespace vantorell::mac
