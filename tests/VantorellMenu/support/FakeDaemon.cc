/*
 * Plays scripted conversations on a UNIX stream socket in a fresh temporary directory. One thread
 * accepts connections and hands each to its own worker, which runs one script step by step, then
 * closes the socket. Queued scripts go to connections in the order they are accepted, and the
 * default serves the rest. Requests, counters and the release flag share one mutex, and one
 * condition variable wakes the tests and workers that wait on them. A pipe, polled beside the
 * sockets, ends blocked reads and the accept loop at shutdown.
 */
#include "support/FakeDaemon.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vantorell::menu::testing {

FakeDaemonScript& FakeDaemonScript::readRequest() {
  steps_.push_back({Kind::readRequest, {}, 0, {}});
  return *this;
}
FakeDaemonScript& FakeDaemonScript::readAtMost(size_t limit) {
  steps_.push_back({Kind::readAtMost, {}, limit, {}});
  return *this;
}
FakeDaemonScript& FakeDaemonScript::write(std::string bytes) {
  steps_.push_back({Kind::write, std::move(bytes), 0, {}});
  return *this;
}
FakeDaemonScript& FakeDaemonScript::pause(std::chrono::milliseconds delay) {
  steps_.push_back({Kind::pause, {}, 0, delay});
  return *this;
}
FakeDaemonScript& FakeDaemonScript::waitForPeerRead() {
  steps_.push_back({Kind::waitForPeerRead, {}, 0, {}});
  return *this;
}
FakeDaemonScript& FakeDaemonScript::waitForPeerClose() {
  steps_.push_back({Kind::waitForPeerClose, {}, 0, {}});
  return *this;
}
FakeDaemonScript& FakeDaemonScript::waitForRequestBytes() {
  steps_.push_back({Kind::waitForRequestBytes, {}, 0, {}});
  return *this;
}
FakeDaemonScript& FakeDaemonScript::waitForRelease() {
  steps_.push_back({Kind::waitForRelease, {}, 0, {}});
  return *this;
}

// The step reads a request itself before calling the responder. A readRequest placed ahead of it
// would take that request, leaving this step to wait for another.
FakeDaemonScript& FakeDaemonScript::respond(Responder responder) {
  steps_.push_back({Kind::respond, {}, 0, {}, std::move(responder)});
  return *this;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/vmenu-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

FakeDaemon::FakeDaemon(const std::string& socketName) {
  char tmpl[] = "/tmp/vmenu-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  socketPath_ = dir_ + "/" + socketName;
  // Until a test sets another default, an unscripted connection has its request read and is closed
  // without a reply.
  default_ = FakeDaemonScript().readRequest();

  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copy below includes the terminating zero, so a path that exactly fills sun_path is refused
  // as well.
  if (socketPath_.size() >= sizeof addr.sun_path) throw std::runtime_error("fake daemon path too long");
  std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
    throw std::runtime_error(std::string("fake daemon bind failed: ") + strerror(errno));
  }
  // Created before the thread starts, since acceptLoop polls it from its first pass.
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakeDaemon::~FakeDaemon() {
  // This byte is never read back, so the pipe stays readable and stops every poller, not just the
  // first. The accept thread is joined before the workers because it is the one that adds to
  // workers_.
  char c = 'x';
  (void)!::write(stopPipe_[1], &c, 1);
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Workers parked in waitForRelease do not watch the pipe; without this the joins below would
    // hang.
    released_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : workers_) t.join();
  ::close(listenFd_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void FakeDaemon::enqueue(FakeDaemonScript script) {
  std::lock_guard<std::mutex> lock(mu_);
  queued_.push_back(std::move(script));
}

void FakeDaemon::setDefault(FakeDaemonScript script) {
  std::lock_guard<std::mutex> lock(mu_);
  default_ = std::move(script);
}

std::vector<std::string> FakeDaemon::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::string FakeDaemon::lastRequestLine() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (requests_.empty()) return {};
  std::string r = requests_.back();
  if (!r.empty() && r.back() == '\n') r.pop_back();
  return r;
}

// Counts recorded reads, including partial ones and the empty one left by a peer that closes
// without sending.
bool FakeDaemon::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

size_t FakeDaemon::connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

bool FakeDaemon::waitForFinishedConnections(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return finished_ >= count; });
}

void FakeDaemon::release() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

bool FakeDaemon::waitReadable(int fd, int timeoutMs) const {
  // Shutdown wins: once the stop byte is written the answer is false, even if fd has data. A
  // hangup or error counts as readable so that the following read reports it.
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  int n = ::poll(fds, 2, timeoutMs);
  return n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN);
}

void FakeDaemon::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents & POLLIN) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    FakeDaemonScript script;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++connections_;
      if (!queued_.empty()) {
        script = std::move(queued_.front());
        queued_.pop_front();
      } else {
        script = default_;
      }
      // The worker gets its own copy of the script, so a later setDefault does not affect a
      // running connection.
      workers_.emplace_back([this, fd, script] { serve(fd, script); });
    }
  }
}

void FakeDaemon::serve(int fd, FakeDaemonScript script) {
  auto record = [&](std::string bytes) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(std::move(bytes));
    }
    cv_.notify_all();
  };
  // Stops at a newline, the limit, end of stream or shutdown, and records whatever arrived. With a
  // limit of 10 and 4 bytes held, the next read asks for at most 6. Bytes that follow the newline
  // in the same read are kept in the record.
  auto readUntil = [&](size_t limit) {
    std::string got;
    char buf[16384];
    while (got.find('\n') == std::string::npos && got.size() < limit) {
      if (!waitReadable(fd, -1)) break;
      size_t want = std::min(sizeof buf, limit - got.size());
      ssize_t n = ::read(fd, buf, want);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    record(got);
    return got;
  };

  for (const FakeDaemonScript::Step& step : script.steps()) {
    bool stop = false;
    switch (step.kind) {
      case FakeDaemonScript::Kind::readRequest: readUntil(SIZE_MAX); break;
      case FakeDaemonScript::Kind::readAtMost: readUntil(step.count); break;
      case FakeDaemonScript::Kind::respond:
      case FakeDaemonScript::Kind::write: {
        std::string reply = step.kind == FakeDaemonScript::Kind::respond ? step.responder(readUntil(SIZE_MAX)) : step.bytes;
        size_t off = 0;
        while (off < reply.size()) {
          // A send may take only part of the reply, hence the offset. MSG_NOSIGNAL turns a closed
          // peer into an error return instead of a SIGPIPE that would end the test process.
          ssize_t n = ::send(fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            stop = true;  // the client went away
            break;
          }
          off += static_cast<size_t>(n);
        }
        break;
      }
      case FakeDaemonScript::Kind::pause: std::this_thread::sleep_for(step.delay); break;
      case FakeDaemonScript::Kind::waitForPeerRead: {
        // What is written and not yet read by the peer (UNIX stream sockets).
        int unread = 0;
        // Polls once a millisecond, and after 10000 tries the script goes on even if bytes remain
        // unread.
        for (int i = 0; i < 10000 && ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        break;
      }
      // Input is drained and dropped without being recorded, until the peer closes or the daemon
      // stops.
      case FakeDaemonScript::Kind::waitForPeerClose: {
        char buf[4096];
        for (;;) {
          if (!waitReadable(fd, -1)) break;
          ssize_t n = ::read(fd, buf, sizeof buf);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
        }
        break;
      }
      // Leaves the bytes in the socket for a later read step; after ten seconds without any, the
      // script continues anyway.
      case FakeDaemonScript::Kind::waitForRequestBytes: waitReadable(fd, 10000); break;
      case FakeDaemonScript::Kind::waitForRelease: {
        std::unique_lock<std::mutex> lock(mu_);
        // The flag stays set after release(), so later scripts pass this step at once.
        cv_.wait(lock, [&] { return released_; });
        break;
      }
    }
    if (stop) break;
  }
  ::close(fd);
  {
    // Counted after the close, so a test woken by waitForFinishedConnections knows this end of the
    // socket is already shut.
    std::lock_guard<std::mutex> lock(mu_);
    ++finished_;
  }
  cv_.notify_all();
}

}  // namespace vantorell::menu::testing
