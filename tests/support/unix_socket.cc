/*
 * Blocking helpers for UNIX stream sockets, with a line client and a one-thread server built on
 * the same calls. FakeServer handles one connection at a time on its thread: it accepts, reads,
 * records, lets the responder answer, then closes. The request list is shared with the test's
 * thread under mu_, and stop_ ends the loop.
 */
#include "tests/support/unix_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

void WriteAllFd(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Descriptors such as pipes are not sockets, so send fails with ENOTSOCK and the same
    // remaining bytes go through write.
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data.data() + off, data.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

std::string ReadToEnd(int fd, std::chrono::milliseconds limit) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  while (std::chrono::steady_clock::now() < end) {
    struct pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop recheck the deadline while the peer is silent, so
    // the limit can be overrun by about one slice.
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

int ConnectUnixSocket(const std::string& path, int type_flags) {
  struct sockaddr_un addr{};
  // Requires room for the terminating zero, which the zeroed address already holds: with a
  // 108-byte sun_path, the longest accepted path has 107 bytes.
  if (path.size() >= sizeof(addr.sun_path)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | type_flags, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string ExchangeOverUnixSocket(const std::string& path, const std::string& bytes) {
  const int fd = ConnectUnixSocket(path);
  if (fd < 0) return "<connect failed>";
  // The half-close after this write gives the peer an end of stream while the reply can still come
  // back.
  WriteAllFd(fd, bytes);
  ::shutdown(fd, SHUT_WR);
  std::string reply = ReadToEnd(fd);
  ::close(fd);
  return reply;
}

bool LineClient::Connect(const std::string& path) {
  Close();
  fd_ = ConnectUnixSocket(path);
  return ok();
}

std::string LineClient::Ask(const std::string& line) {
  const std::string out = line + "\n";
  if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) < 0) return "";
  std::string reply;
  // Reads single bytes so that nothing after the newline is taken from the socket.
  char c;
  while (::recv(fd_, &c, 1, 0) == 1 && c != '\n') reply.push_back(c);
  return reply;
}

std::string LineClient::ReadLine() {
  std::string line;
  char buf[65536];
  for (;;) {
    // Looks first, then takes up to the newline: what follows it stays in
    // the socket for the next call.
    const ssize_t seen = ::recv(fd_, buf, sizeof buf, MSG_PEEK);
    if (seen <= 0) return line;
    const char* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(seen)));
    // With "ab\ncd" waiting, the newline is at index 2, so 3 bytes are taken, "ab" is appended and
    // "cd" stays queued. Without a newline, everything seen is taken and the loop looks again.
    const size_t take = nl ? static_cast<size_t>(nl - buf) + 1 : static_cast<size_t>(seen);
    const ssize_t got = ::recv(fd_, buf, take, 0);
    if (got <= 0) return line;
    line.append(buf, nl ? static_cast<size_t>(got) - 1 : static_cast<size_t>(got));
    if (nl) return line;
  }
}

void LineClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FakeServer::FakeServer(const std::string& path, Responder responder, bool read_request)
    : path_(path), responder_(std::move(responder)), read_request_(read_request) {
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  ::unlink(path.c_str());
  // bind fails on an existing path, hence the unlink just before it.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listen_fd_, 8) != 0) {
    throw std::runtime_error("fake server bind " + path + ": " + std::strerror(errno));
  }
  // Started last, when the socket already listens and the members Loop uses are set.
  thread_ = std::thread([this] { Loop(); });
}

FakeServer::~FakeServer() {
  // The flag is set before the shutdown wakes the thread, and the descriptor is closed only after
  // the join, so Loop never polls a closed one. The join also waits for a responder still running.
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
  ::unlink(path_.c_str());
}

std::vector<std::string> FakeServer::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

FakeServer::Responder FakeServer::Reply(std::string reply) {
  return [reply](int fd, const std::string&) { WriteAllFd(fd, reply); };
}

void FakeServer::Loop() {
  while (!stop_) {
    struct pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request;
    char c;
    // With read_request_ false nothing is read, and an empty request is recorded for the
    // connection.
    for (; read_request_;) {
      ssize_t n = ::read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      request.push_back(c);
      if (c == '\n') break;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before the responder runs, so a client that has its reply finds its request in
      // requests(). The lock is released first, so a slow responder does not block that call.
      requests_.push_back(request);
    }
    responder_(fd, request);
    ::close(fd);
  }
}

}  // namespace testsupport
