/*
 * Creates, fills, reads and removes files and folders for tests. ScratchPath picks the base
 * folder, MakeTempDir makes a unique one from a prefix, and TempDir ties its removal to a scope.
 */
#include "tests/support/files.h"

#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <linux/magic.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

std::string ScratchPath(const std::string& name) {
  // Chosen once per process, so all scratch paths share one folder.
  static const std::string folder = [] {
    struct statfs fs{};
    const bool memory = ::statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::access("/dev/shm", W_OK) == 0;
    return std::string(memory ? "/dev/shm" : "/tmp");
  }();
  return folder + "/" + name;
}

std::string MakeTempDir(const std::string& prefix) {
  std::string tmpl = prefix + "XXXXXX";
  // mkdtemp replaces the X's in place, so `tmpl` then holds the real name.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp " + tmpl);
  return tmpl;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void WriteOldFile(const std::string& path, const std::string& text, std::chrono::seconds age) {
  WriteFileText(path, text);
  // An age of 3600 dates both access and modification one hour back.
  const timespec then{::time(nullptr) - static_cast<time_t>(age.count()), 0};
  const timespec times[2] = {then, then};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // An empty or unopened file only sets a fail flag on `out`; str() still gives "".
  out << in.rdbuf();
  return out.str();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Without owner access, remove_all could not list or empty the folder. Only the top folder is
  // changed.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  RemoveTree(path_);
}

}  // namespace testsupport
