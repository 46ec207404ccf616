// Socket helpers for the control-socket tests: one request and its reply,
// the same as another user, and stream reading with bounded waits.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/other_user.h"
#include "tests/support/unix_socket.h"

namespace ctltest {

inline int Connect(const std::string& path) { return testsupport::ConnectUnixSocket(path); }

inline bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

using testsupport::ReadToEnd;

// Reads one line (without waiting past `limit`); empty on time-out or close.
inline std::string ReadLine(int fd, std::string& pending,
                            std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  for (;;) {
    size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      return line;
    }
    if (std::chrono::steady_clock::now() >= end) return std::string();
    struct pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::string();
    pending.append(buf, static_cast<size_t>(n));
  }
}

// One request on a new connection; the whole reply.
inline std::string Request(const std::string& path, const std::string& data) {
  return testsupport::ExchangeOverUnixSocket(path, data);
}

// Runs `body` in a child process as `uid` and returns what it returned.
inline std::string AsUser(uint32_t uid, const std::function<std::string()>& body) {
  return testsupport::RunAsUser(uid, body);
}

inline std::string RequestAs(uint32_t uid, const std::string& path, const std::string& data) {
  return AsUser(uid, [&] { return Request(path, data); });
}

}  // namespace ctltest
