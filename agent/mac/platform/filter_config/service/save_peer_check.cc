/*
 * Decides whether a socket peer may save, giving an empty string for yes and a reason for no.
 * SavePeerRefusal compares the uid with the console user's, has InstalledExecutableRefusal vet the
 * installed file, then matches that file by device and inode with what the peer runs. Given a
 * PeerImage from ReadPeerImage, it also requires the same program and start time as at connect.
 * RecvWithSender and SenderRefusal cover the remaining question of which process wrote the bytes,
 * and rely on PassSenderCredentials having been called for the socket.
 */
#include "platform/filter_config/service/save_peer_check.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/fsroot/root_path.h"
#include "shared/fs/root_only.h"

namespace vantorell::mac {

std::string DefaultInstalledMenuExecutable() {
  return ResolveBuiltinPath("/Applications/Orvane.app/Contents/MacOS/VantorellMenu");
}

// Turns the finding of CheckRootOnly into a message, worded for the file itself or for a folder
// above it. `file` is written only on success, so a caller must not use it after a refusal.
std::string InstalledExecutableRefusal(const std::string& installed_executable, struct stat* file) {
  using Problem = fs::RootOnlyFinding::Problem;
  if (installed_executable.empty()) return "no installed VantorellMenu is configured";
  // Whoever may write a folder on the path may put another program in its
  // place; a link anywhere would let whatever it points to pass.
  const fs::RootOnlyFinding found = fs::CheckRootOnly(installed_executable);
  if (found.ok()) {
    if (file) *file = found.st;
    return std::string();
  }
  const std::string owner_mode =
      " (owner " + std::to_string(found.st.st_uid) + ", mode " + fs::OctalMode(found.st.st_mode) + ")";
  const std::string& at = found.at;
  if (found.is_target) {
    switch (found.problem) {
      case Problem::cannot_inspect:
        return "the installed VantorellMenu is missing at " + at + ": " + std::strerror(found.error);
      case Problem::link:
        return "the installed VantorellMenu at " + at + " is a symbolic link";
      case Problem::wrong_type:
        return "the installed VantorellMenu at " + at + " is not a regular file";
      // The remaining problems concern owner or mode, so the message shows both.
      default:
        return "the installed VantorellMenu at " + at + " is not root-owned and writable by root only" + owner_mode;
    }
  }
  switch (found.problem) {
    case Problem::cannot_inspect:
      return "cannot inspect " + at + ": " + std::strerror(found.error);
    case Problem::link:
      return "the folder " + at + " on the installed path is a symbolic link";
    case Problem::wrong_type:
      return at + " on the installed path is not a folder";
    default:
      return "the folder " + at + " above the installed VantorellMenu is not root-owned and writable by root only" +
             owner_mode;
  }
}

namespace {

// Field 22 of /proc/<pid>/stat, read after the command's closing
// parenthesis (the command may hold spaces and parentheses itself).
std::optional<unsigned long long> StartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The last parenthesis is the right one: in "42 (a) b) S 1 ..." the command is "a) b", and the
  // fields resume at S.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // state is field 3; start time is field 22.
  for (int i = 3; i < 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  unsigned long long start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

}  // namespace

std::optional<PeerImage> ReadPeerImage(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  // The start time is read on both sides of the stat. A pid is reused only after its process ends,
  // and the newcomer has its own start time, so equal values tie the executable to one process.
  const std::optional<unsigned long long> before = StartTime(pid);
  struct stat running{};
  if (!before || ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) != 0) return std::nullopt;
  // The same process throughout the two reads, not a pid reused between.
  if (StartTime(pid) != before) return std::nullopt;
  return PeerImage{running.st_dev, running.st_ino, *before};
}

std::string SavePeerRefusal(pid_t pid, uid_t uid, const std::string& installed_executable,
                            std::optional<uid_t> console_uid, const std::optional<PeerImage>* at_connect) {
  // Without a console user nobody may save, whatever the uid.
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
    // The path serves the message only; the decision was made on device and inode. readlink adds
    // no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink(proc_exe.c_str(), peer_path, sizeof(peer_path) - 1);
    const std::string shown = n > 0 ? std::string(peer_path, static_cast<size_t>(n)) : std::string("(unknown)");
    return "peer executable " + shown + " is not the installed VantorellMenu (" + installed_executable + ")";
  }
  if (at_connect) {
    // Two kinds of absence differ here: a null pointer skips the comparison with connect time,
    // while a pointer to an empty optional means the image couldn't be read, and is refused.
    if (!*at_connect || (*at_connect)->dev != installed.st_dev || (*at_connect)->ino != installed.st_ino) {
      return "the peer ran another program when it connected (it started the installed VantorellMenu since)";
    }
    // A process that has gone gives an empty start time, which never equals the stored one, so it
    // is refused like a reused pid.
    if (StartTime(pid) != (*at_connect)->start) {
      return "the peer is no longer the process that connected";
    }
  }
  return std::string();
}

bool PassSenderCredentials(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == 0;
}

ssize_t RecvWithSender(int fd, void* buf, size_t len, int flags, pid_t* sender) {
  *sender = 0;
  struct iovec iov{buf, len};
  // Aligned because the CMSG macros read cmsghdr structures straight out of this buffer, which is
  // sized for one set of credentials.
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred))];
  struct msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  const ssize_t n = ::recvmsg(fd, &msg, flags | MSG_CMSG_CLOEXEC);
  // On end of stream or error the sender stays 0 and errno is still recvmsg's, which Answer tests
  // for EINTR and EAGAIN.
  if (n <= 0) return n;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
        c->cmsg_len == CMSG_LEN(sizeof(struct ucred))) {
      struct ucred cred{};
      // Copied out, since the payload bytes aren't promised to be aligned for a ucred.
      std::memcpy(&cred, CMSG_DATA(c), sizeof(cred));
      *sender = cred.pid;
    }
  }
  return n;
}

// Zero is no process's pid here but the mark RecvWithSender leaves when no credentials came, so it
// gets its own message.
std::string SenderRefusal(pid_t connected, const std::optional<pid_t>& stranger) {
  if (!stranger) return std::string();
  if (*stranger == 0) return "the request came without its sender's credentials";
  return "the request was sent by another process (pid " + std::to_string(*stranger) +
         "), not the one that connected (pid " + std::to_string(connected) + ")";
}

}  // namespace vantorell::mac
