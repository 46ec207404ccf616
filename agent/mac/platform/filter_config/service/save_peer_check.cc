#include "platform/filter_config/service/save_peer_check.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/fsroot/root_path.h"

namespace vantorell::mac {

namespace {

std::string Octal(mode_t mode) {
  char octal[8];
  const auto end = std::to_chars(octal, octal + sizeof octal, static_cast<unsigned>(mode & 07777), 8).ptr;
  return "0" + std::string(octal, end);
}

// Whoever may write a folder on the path may put another program in its
// place. A root-owned folder that others may write is tolerated only with
// the sticky bit (as /tmp): then only root may rename or remove the
// root-owned entry below it, which the next step checks.
std::string FolderRefusal(const std::string& folder) {
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return "cannot inspect " + folder + ": " + std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return "the folder " + folder + " on the installed path is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return folder + " on the installed path is not a folder";
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (st.st_uid != 0 || (others_write && (st.st_mode & S_ISVTX) == 0)) {
    return "the folder " + folder + " above the installed VantorellMenu is not root-owned and writable by root only (owner " +
           std::to_string(st.st_uid) + ", mode " + Octal(st.st_mode) + ")";
  }
  return std::string();
}

}  // namespace

std::string DefaultInstalledMenuExecutable() {
  return ResolveBuiltinPath("/Applications/Orvane.app/Contents/MacOS/VantorellMenu");
}

std::string InstalledExecutableRefusal(const std::string& installed_executable, struct stat* file) {
  std::string path = installed_executable;
  if (path.empty()) return "no installed VantorellMenu is configured";
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return "cannot resolve " + path + ": " + std::strerror(errno);
    path = std::string(cwd) + "/" + path;
  }
  // Every folder from the top down, then the file itself; none of them a link.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (slash + 1 < path.size() && path[slash + 1] == '/') continue;
    const std::string refusal = FolderRefusal(path.substr(0, slash));
    if (!refusal.empty()) return refusal;
  }
  if (const std::string root_refusal = FolderRefusal("/"); !root_refusal.empty()) return root_refusal;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    return "the installed VantorellMenu is missing at " + path + ": " + std::strerror(errno);
  }
  if (S_ISLNK(st.st_mode)) return "the installed VantorellMenu at " + path + " is a symbolic link";
  if (!S_ISREG(st.st_mode)) return "the installed VantorellMenu at " + path + " is not a regular file";
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "the installed VantorellMenu at " + path + " is not root-owned and writable by root only (owner " +
           std::to_string(st.st_uid) + ", mode " + Octal(st.st_mode) + ")";
  }
  if (file) *file = st;
  return std::string();
}

std::string SavePeerRefusal(pid_t pid, uid_t uid, const std::string& installed_executable,
                            std::optional<uid_t> console_uid) {
  if (!console_uid) return "no console user is logged in";
  if (uid != *console_uid) {
    return "peer uid " + std::to_string(uid) + " is not the console user (uid " + std::to_string(*console_uid) + ")";
  }
  struct stat installed{};
  if (std::string refusal = InstalledExecutableRefusal(installed_executable, &installed); !refusal.empty()) {
    return refusal;
  }
  // The file the peer runs, not whatever a path names: the very file
  // checked above (same device and inode).
  const std::string proc_exe = "/proc/" + std::to_string(pid) + "/exe";
  struct stat running{};
  if (::stat(proc_exe.c_str(), &running) != 0) {
    return "cannot inspect the peer's executable: " + std::string(std::strerror(errno));
  }
  if (running.st_dev != installed.st_dev || running.st_ino != installed.st_ino) {
    char peer_path[PATH_MAX];
    const ssize_t n = ::readlink(proc_exe.c_str(), peer_path, sizeof(peer_path) - 1);
    const std::string shown = n > 0 ? std::string(peer_path, static_cast<size_t>(n)) : std::string("(unknown)");
    return "peer executable " + shown + " is not the installed VantorellMenu (" + installed_executable + ")";
  }
  return std::string();
}

}  // namespace vantorell::mac
