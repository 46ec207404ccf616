#include "platform/filter_config/service/save_peer_check.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/fsroot/root_path.h"

namespace vantorell::mac {

std::string DefaultInstalledMenuExecutable() {
  return ResolveBuiltinPath("/Applications/Orvane.app/Contents/MacOS/VantorellMenu");
}

std::string SavePeerRefusal(pid_t pid, uid_t uid, const std::string& installed_executable,
                            std::optional<uid_t> console_uid) {
  if (!console_uid) return "no console user is logged in";
  if (uid != *console_uid) {
    return "peer uid " + std::to_string(uid) + " is not the console user (uid " + std::to_string(*console_uid) + ")";
  }
  const std::string proc_exe = "/proc/" + std::to_string(pid) + "/exe";
  char peer_path[PATH_MAX];
  const ssize_t n = ::readlink(proc_exe.c_str(), peer_path, sizeof(peer_path) - 1);
  if (n < 0) return "cannot read the peer's executable: " + std::string(std::strerror(errno));
  peer_path[n] = '\0';
  char installed[PATH_MAX];
  if (!::realpath(installed_executable.c_str(), installed)) {
    return "the installed VantorellMenu is missing at " + installed_executable + ": " + std::strerror(errno);
  }
  if (std::strcmp(peer_path, installed) != 0) {
    return "peer executable " + std::string(peer_path) + " is not the installed VantorellMenu (" + installed + ")";
  }
  // The file the peer runs, not whatever the path names now: the same inode
  // as the installed one, root's, and writable by root only.
  struct stat running{}, on_disk{};
  if (::stat(proc_exe.c_str(), &running) != 0 || ::stat(installed, &on_disk) != 0) {
    return "cannot inspect the peer's executable: " + std::string(std::strerror(errno));
  }
  if (running.st_dev != on_disk.st_dev || running.st_ino != on_disk.st_ino) {
    return "peer executable is not the file installed at " + std::string(installed);
  }
  if (on_disk.st_uid != 0 || (on_disk.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char octal[8];
    const auto end = std::to_chars(octal, octal + sizeof octal, static_cast<unsigned>(on_disk.st_mode & 07777), 8).ptr;
    const std::string mode = "0" + std::string(octal, end);
    return "the installed VantorellMenu at " + std::string(installed) + " is not root-owned and writable by root only (owner " +
           std::to_string(on_disk.st_uid) + ", mode " + mode + ")";
  }
  return std::string();
}

}  // namespace vantorell::mac
