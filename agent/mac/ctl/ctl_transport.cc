/*
 * Carries one request and its reply over a UNIX stream socket. ConnectUnixSocket yields a
 * descriptor, SendRequest writes the whole request to it, RecvResponse collects bytes until the
 * peer closes, and IsFailureReply then judges the collected text. The descriptor is the only state
 * the steps share.
 */
#include "ctl/ctl_transport.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/fsroot/root_path.h"

namespace vantorell::ctl_main {

std::string DefaultSocketPath() { return vantorell::mac::ResolveBuiltinPath("/var/run/vantorell/vantorell.sock"); }

int SuppressSigpipe(int fd) {
#ifdef SO_NOSIGPIPE
  int one = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof(one));
#else
  (void)fd;
  return 0;
#endif
}

// On success the caller owns the descriptor and must close it; the failure paths close it here.
int ConnectUnixSocket(const std::string& path, const char** stage) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *stage = "socket";
    return -1;
  }
  if (SuppressSigpipe(fd) != 0) {
    // close() may overwrite errno, so the value the caller will report is kept across it.
    int saved = errno;
    ::close(fd);
    errno = saved;
    *stage = "setsockopt";
    return -1;
  }
  struct sockaddr_un addr{};
  static_assert(sizeof(addr.sun_path) > kMaxSocketPath);
  if (path.size() > kMaxSocketPath) {
    // A cut path could name another socket: refuse it.
    ::close(fd);
    errno = ENAMETOOLONG;
    *stage = "connect";
    return -1;
  }
  addr.sun_family = AF_UNIX;
  // The address was zeroed and the path is at most 103 bytes, so a terminating NUL always follows
  // the copy.
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    *stage = "connect";
    return -1;
  }
  return fd;
}

int SendRequest(int fd, std::string_view request, int& err) {
  size_t sent = 0;
  while (sent < request.size()) {
    // A stream socket may take only part: if 4096 of 5000 bytes go out, the next pass sends the
    // remaining 904.
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return (err == EPIPE || err == ECONNRESET || err == ENOTCONN) ? 1 : 2;
    }
    sent += static_cast<size_t>(n);
  }
  return 0;
}

int RecvResponse(int fd, std::string& reply, size_t limit, int& err) {
  reply.clear();
  char buf[kChunkSize];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      // A reset after a whole line still delivered the reply.
      if (errno == ECONNRESET && !reply.empty() && reply.back() == '\n') return 0;
      err = errno;
      return 2;
    }
    if (n == 0) return 0;
    // Checked before appending, so `reply` never grows past `limit`; a reply of exactly `limit`
    // bytes still passes.
    if (reply.size() + static_cast<size_t>(n) > limit) return 1;
    reply.append(buf, static_cast<size_t>(n));
  }
}

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

bool IsFailureReply(std::string_view reply) {
  size_t i = 0;
  while (i < reply.size() && IsBlank(reply[i])) ++i;
  if (i < reply.size() && reply[i] == '{') {
    ++i;
    while (i < reply.size() && IsBlank(reply[i])) ++i;
    // Seven characters cover the word with both quotes, so `{ "error":1}` matches but a key such
    // as "errors" doesn't.
    if (reply.substr(i, 7) == "\"error\"") return true;
  }
  return reply.find("\"ok\":false") != std::string_view::npos;
}

}  // namespace vantorell::ctl_main
