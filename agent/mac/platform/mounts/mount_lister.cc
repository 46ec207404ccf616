/*
 * Reads the Linux mount table and waits for changes to it. The lister loads the whole mountinfo
 * text and parses it line by line into records, splitting fields first and decoding escapes
 * afterwards. The event queue polls two descriptors, an eventfd for the wake-up and the mountinfo
 * file for table changes. It must be opened before Trigger has an effect, and mount events arrive
 * only after registration. An event says only that something changed, so a caller must list the
 * mounts again to learn what.
 */
#include "platform/mounts/mount_lister.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/mounts/fs_stat.h"

namespace vantorell::mac {
namespace {

// Decodes a backslash followed by three octal digits: "\040" gives 4 << 3 = 32, a space. Anything
// shorter or not octal is copied unchanged.
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out.push_back(static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

// The views point into the caller's text and are valid only as long as it is. Runs of spaces count
// as one separator, so no field is empty.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> f;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) f.push_back(line.substr(i, j - i));
    i = j;
  }
  return f;
}

bool ParseU32(std::string_view s, uint32_t& out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps v far below the 64-bit limit, however long the input is.
    // `out` is written only on success.
    if (v > 0xFFFFFFFFu) return false;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

class LinuxMountLister : public MountLister {
 public:
  bool ListMounts(std::vector<MountRecord>& out) override {
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return false;
    out = ParseMountInfo(text.str());
    return true;
  }
  // Linux has no per-volume case query; file systems compare names by bytes
  // unless a folder is marked case-folding, so the system gives no answer.
  int CaseSensitiveAt(const std::string&) override { return -1; }
};

class LinuxMountEventQueue : public MountEventQueue {
 public:
  explicit LinuxMountEventQueue(std::string mountinfo_path) : mountinfo_path_(std::move(mountinfo_path)) {}
  ~LinuxMountEventQueue() override {
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (mounts_fd_ >= 0) ::close(mounts_fd_);
  }

  bool Open() override {
    // Non-blocking, so the read in Wait cannot hang if the counter is already zero.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return wake_fd_ >= 0;
  }

  bool RegisterFsEvents() override {
    mounts_fd_ = ::open(mountinfo_path_.c_str(), O_RDONLY | O_CLOEXEC);
    return mounts_fd_ >= 0;
  }

  // The eventfd counter holds the wake-up until it is read, so a Trigger before Wait is not lost,
  // and several in a row are seen as one.
  void Trigger() override {
    if (wake_fd_ < 0) return;
    const uint64_t one = 1;
    ssize_t n;
    do {
      n = ::write(wake_fd_, &one, sizeof(one));
    } while (n < 0 && errno == EINTR);
  }

  MountQueueWait Wait(uint64_t timeout_ms) override {
    MountQueueWait result;
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {mounts_fd_, POLLPRI, 0}};
    // The second slot is polled only once the mountinfo file is open.
    const nfds_t count = mounts_fd_ >= 0 ? 2 : 1;
    // poll takes an int and treats a negative value as no limit, so larger timeouts are capped at
    // about 24.8 days.
    const int timeout = timeout_ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(timeout_ms);
    int n = ::poll(fds, count, timeout);
    if (n < 0) {
      result.error = errno;
      return result;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t value = 0;
      // Draining the counter re-arms the wake-up; left unread, it would make every later poll
      // return at once.
      while (::read(wake_fd_, &value, sizeof(value)) < 0 && errno == EINTR) {
      }
      result.stop_triggered = true;
    }
    // The kernel reports a changed mount table as POLLPRI (with POLLERR) and
    // re-arms on the same poll; it cannot tell mounts from unmounts.
    if (count == 2 && (fds[1].revents & POLLPRI)) result.fs_events.push_back(kVqMount | kVqUnmount);
    return result;
  }

 private:
  std::string mountinfo_path_;
  int wake_fd_ = -1;
  int mounts_fd_ = -1;
};

}  // namespace

// The result fits 32 bits for majors below 4096 and minors below 2^20; for example, 8:1 gives
// 0x801, or 2049.
uint32_t LinuxDeviceNumber(uint32_t major, uint32_t minor) {
  return static_cast<uint32_t>(makedev(major, minor));
}

std::vector<MountRecord> ParseMountInfo(const std::string& text) {
  std::vector<MountRecord> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    std::vector<std::string_view> f = Fields(line);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    size_t dash = 0;
    // The number of optional fields varies, so the separator is searched for from index 6. In "36
    // 25 8:1 / /mnt rw shared:1 - ext4 /dev/sda1 rw" it is at index 7, the type at 8 and the
    // source at 9.
    for (size_t i = 6; i < f.size(); ++i) {
      if (f[i] == "-") {
        dash = i;
        break;
      }
    }
    // A malformed line is skipped without failing the rest. A dash of 0 means that no separator
    // was found.
    if (f.size() < 7 || dash == 0 || dash + 1 >= f.size()) continue;
    size_t colon = f[2].find(':');
    uint32_t major = 0, minor = 0;
    if (colon == std::string_view::npos || !ParseU32(f[2].substr(0, colon), major) ||
        !ParseU32(f[2].substr(colon + 1), minor))
      continue;
    MountRecord r;
    // Decoded only after the split, since a decoded space would otherwise cut the mount point in
    // two.
    r.mount_point = Unescape(f[4]);
    r.fs_type = Unescape(f[dash + 1]);
    r.from_name = dash + 2 < f.size() ? Unescape(f[dash + 2]) : std::string();
    r.dev = LinuxDeviceNumber(major, minor);
    r.local = !IsNetworkFsType(r.fs_type);
    out.push_back(std::move(r));
  }
  return out;
}

std::unique_ptr<MountLister> MakeSystemMountLister() { return std::make_unique<LinuxMountLister>(); }

std::unique_ptr<MountEventQueue> MakeSystemMountEventQueue(const std::string& mountinfo_path) {
  return std::make_unique<LinuxMountEventQueue>(mountinfo_path);
}

}  // namespace vantorell::mac
