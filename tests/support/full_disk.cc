/*
 * Moves the calling thread into a private mount namespace, mounts a size-limited tmpfs there, and
 * reverses both on destruction. MountKeeping wraps Mount in a copy out and a copy back, while Fill
 * and Free share one file, .filler, inside the mounted folder. The descriptor of the original
 * namespace is the way back: Mount uses it when a later step fails, and otherwise the object owns
 * it. Since setns moves only the calling thread, the object must be destroyed on the thread that
 * mounted it.
 */
#include "tests/support/full_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace testsupport {

std::unique_ptr<SmallTmpfs> SmallTmpfs::Mount(const std::string& dir, size_t bytes, std::string* why) {
  const int home = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (home < 0) {
    *why = std::string("no mount namespace to return to: ") + std::strerror(errno);
    return nullptr;
  }
  // Private from here on: nothing mounted below reaches the machine's table.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *why = std::string("no private mount namespace here: ") + std::strerror(errno);
    (void)::setns(home, CLONE_NEWNS);
    ::close(home);
    return nullptr;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("orvane-full-disk", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    *why = "cannot mount a tmpfs at " + dir + ": " + std::strerror(errno);
    (void)::setns(home, CLONE_NEWNS);
    ::close(home);
    return nullptr;
  }
  return std::unique_ptr<SmallTmpfs>(new SmallTmpfs(dir, home));
}

std::unique_ptr<SmallTmpfs> SmallTmpfs::MountKeeping(const std::string& dir, size_t bytes, std::string* why) {
  // A sibling of `dir`, not a child, because the new mount hides whatever lies inside `dir`.
  const std::string held = dir + ".before-small-disk";
  std::error_code ec;
  std::filesystem::copy(dir, held, std::filesystem::copy_options::recursive, ec);
  if (ec) {
    *why = "cannot copy " + dir + ": " + ec.message();
    return nullptr;
  }
  std::unique_ptr<SmallTmpfs> disk = Mount(dir, bytes, why);
  if (disk) std::filesystem::copy(held, dir, std::filesystem::copy_options::recursive, ec);
  std::filesystem::remove_all(held);
  // After a failed Mount, `ec` is still clear, so Mount's own reason stays in `why`. After a
  // failed copy back, returning null destroys `disk`, which unmounts it.
  if (ec) {
    *why = "cannot copy onto the small disk at " + dir + ": " + ec.message();
    return nullptr;
  }
  return disk;
}

SmallTmpfs::~SmallTmpfs() {
  (void)::umount2(dir_.c_str(), MNT_DETACH);
  (void)::setns(home_namespace_, CLONE_NEWNS);
  ::close(home_namespace_);
}

bool SmallTmpfs::Fill() {
  const int fd = ::open((dir_ + "/.filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<char> block(1 << 16, 'f');
  bool full = false;
  // Smaller writes use up what a larger one could not. Each size overwrites `full`, so the result
  // is that of the one-byte round.
  for (size_t size : {block.size(), size_t{4096}, size_t{1}}) {
    for (;;) {
      const ssize_t n = ::write(fd, block.data(), size);
      if (n > 0) continue;
      full = n < 0 && errno == ENOSPC;
      break;
    }
  }
  ::close(fd);
  return full;
}

void SmallTmpfs::Free() { ::unlink((dir_ + "/.filler").c_str()); }

}  // namespace testsupport
