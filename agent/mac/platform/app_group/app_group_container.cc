#include "platform/app_group/app_group_container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fsroot/root_path.h"
#include "shared/fs/make_directories.h"
#include "shared/fs/root_only.h"

namespace vantorell::mac {

std::optional<std::string> ContainerPathForSecurityApplicationGroup(std::string_view group_id) {
  if (group_id.empty() || group_id.find('/') != std::string_view::npos || group_id == "." ||
      group_id == "..") {
    return std::nullopt;
  }
  return ResolveBuiltinPath("/var/root/Library/Group Containers/" + std::string(group_id));
}

uid_t RequiredPrivateFolderOwner() { return ::geteuid() == 0 ? 0 : ::geteuid(); }

bool MakeFolders(const std::string& path) {
  if (!fs::MakeDirectories(path, 0755)) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EnsurePrivateFolder(const std::string& path, std::string* error, mode_t mode) {
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + " " + path + ": " + std::strerror(errno);
    return false;
  };
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) {
    return fail("cannot create parent of");
  }
  bool created = ::mkdir(path.c_str(), mode) == 0;
  if (!created && errno != EEXIST) return fail("mkdir");
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("refusing (symlink or not a folder)");
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  // A folder found in place is made private only when it already was this
  // process's and nobody else could put things in it: a shared folder (sticky
  // or writable by others, as /tmp) or another account's keeps its owner and
  // mode, and is not used. One this call made is its own.
  if (ok && !created) {
    const bool shared = (st.st_mode & S_ISVTX) != 0 || (st.st_mode & S_IWOTH) != 0;
    if (st.st_uid != RequiredPrivateFolderOwner() || shared) {
      ::close(fd);
      if (error) {
        *error = "refusing " + path + ": " +
                 (shared ? "a shared folder (mode " + fs::OctalMode(st.st_mode) + ")"
                         : "owned by uid " + std::to_string(st.st_uid)) +
                 ", not made private";
      }
      return false;
    }
  }
  if (ok && ::geteuid() == 0 && st.st_gid != 0) ok = ::fchown(fd, 0, 0) == 0;
  if (ok && (st.st_mode & 07777) != mode) ok = ::fchmod(fd, mode) == 0;
  if (!ok) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return fail("cannot secure");
  }
  ::close(fd);
  return true;
}

}  // namespace vantorell::mac
