// Peer credentials of a control connection: uid/gid/pid from the kernel's
// socket credentials, the executable from the process's /proc entry.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "daemon/ctl/ctl_server.h"

namespace PeerCred {

int Lookup(int fd, PeerCredInfo* out) {
  if (!out) {
    errno = EINVAL;
    return -1;
  }
  struct ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  if (len != sizeof(cred)) {
    errno = EPROTO;
    return -1;
  }
  out->uid = static_cast<uint32_t>(cred.uid);
  out->gid = static_cast<uint32_t>(cred.gid);
  out->pid = static_cast<int32_t>(cred.pid);
  return 0;
}

std::string ExePath(int32_t pid) {
  if (pid <= 0) return std::string();
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[4096];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof(buf));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(buf)) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace PeerCred
