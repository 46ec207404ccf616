/*
 * Gives a file a new name beside it, made of a tag and the UTC time, either by renaming it or by
 * adding a hard link. Both ways share the name search in AsideName, which is handed the creating
 * step as a callable and relies on errno to tell a taken name from another failure. Names are not
 * tested beforehand: creating one is itself the test.
 */
#include "shared/fs/set_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace vantorell::fs {
namespace {

constexpr int kMaxSuffix = 100;

std::string UtcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  char text[32] = {};
  if (::gmtime_r(&now, &parts) == nullptr || std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts) == 0) {
    return "unknown-time";
  }
  return text;
}

// Renames without replacing: the kernel's own test where the file system
// has it, else a hard link (which never replaces either) and an unlink.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These two errors are how an unsupported flag or call shows itself; any other, EEXIST among
  // them, goes back to the caller unchanged.
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return false;
  if (::unlink(from.c_str()) == 0) return true;
  // When the old name cannot be removed, the new one is taken away again so the file is not left
  // under both, and errno keeps the first unlink's reason.
  const int saved = errno;
  ::unlink(to.c_str());
  errno = saved;
  return false;
}

// Tries "<path>.<tag>-<stamp>", then "-2", "-3", ... with `place`, which
// fails with EEXIST when the name is taken.
template <typename Place>
std::string AsideName(const std::string& path, std::string_view tag, std::string* why, Place place) {
  const std::string base = path + "." + std::string(tag) + "-" + UtcStamp();
  for (int n = 1; n <= kMaxSuffix; ++n) {
    const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    if (place(aside)) return aside;
    // Another number helps only against a taken name; when all 100 are taken, the loop ends with
    // errno still EEXIST.
    if (errno != EEXIST) break;
  }
  const int saved = errno;
  if (why) *why = std::strerror(saved);
  errno = saved;
  return std::string();
}

}  // namespace

std::string SetAside(const std::string& path, std::string_view tag, std::string* why) {
  return AsideName(path, tag, why, [&path](const std::string& aside) { return RenameNoReplace(path, aside); });
}

std::string LinkAside(const std::string& path, std::string_view tag, std::string* why) {
  return AsideName(path, tag, why, [&path](const std::string& aside) {
    return ::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), 0) == 0;
  });
}

std::string LinkAsideOnce(const std::string& path, std::string_view tag, std::string* why) {
  struct stat st {};
  // A link count of 1 means there is no second name, so the folder is searched only when one may
  // exist.
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
    const std::filesystem::path at(path);
    const std::string prefix = at.filename().string() + "." + std::string(tag) + "-";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(at.parent_path().empty() ? "." : at.parent_path(), ec), end;
         !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      struct stat other {};
      // The name alone could belong to an earlier file; device and inode together show that it is
      // the same one.
      if (name.rfind(prefix, 0) == 0 && ::lstat(it->path().c_str(), &other) == 0 && other.st_dev == st.st_dev &&
          other.st_ino == st.st_ino) {
        return it->path().string();
      }
    }
  }
  return LinkAside(path, tag, why);
}

bool PutBack(const std::string& aside, const std::string& path) { return RenameNoReplace(aside, path); }

}  // namespace vantorell::fs
