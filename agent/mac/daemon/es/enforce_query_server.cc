/*
 * Serves access-control verdicts over a Unix stream socket and reports objections as events. Start
 * binds the socket and launches one thread running Listen, which accepts a connection, hands it to
 * Serve and closes it before taking the next. Serve reads and checks the request, asks the query
 * function, writes the reply and then passes an event to the sink when the verdict is not zero.
 * That thread reads the query function, the sink and the time-out without a lock, so they have to
 * be set before Start. Stop wakes the thread through a pipe and joins it before it closes the
 * descriptors.
 */
#include "daemon/es/enforce_query_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include "shared/time/utc_text.h"

namespace vantorell {

// The upper limit bounds what Serve allocates for one request, and the lower one refuses an empty
// path. Serve sizes its buffers from these lengths, so this check has to pass first.
bool ValidateEnforceHeader(const enforce_req_header& header) {
  if (header.kind != kEnforceKindExec && header.kind != kEnforceKindFile) return false;
  return header.len1 >= 1 && header.len1 <= kEnforceMaxStringLength && header.len2 >= 1 &&
         header.len2 <= kEnforceMaxStringLength;
}

EnforceAnswer HandleEnforceQuery(const enforce_req_header& header, const char* first, const char* second,
                                 const EnforceQueryFunction& query) {
  // Calling an empty std::function would throw. The default answer has verdict 0, which raises no
  // objection and so records no event.
  if (!query) return EnforceAnswer{};
  return query(header, first, second);
}

EnforcementEvent BuildEnforceEventRecord(const enforce_req_header& header, const char* first, const char* second,
                                         const EnforceAnswer& answer) {
  // Only verdict 1 counts as denied. An exec answered with 2 (would deny) becomes
  // "process_logged", a file access "file_logged".
  const bool denied = answer.reply.verdict == 1;
  const bool exec = header.kind == kEnforceKindExec;
  EnforcementEvent event;
  event.event_type = exec ? (denied ? "process_denied" : "process_logged") : (denied ? "file_denied" : "file_logged");
  event.timestamp = vantorell::utc_text::Now();
  if (event.timestamp.empty()) event.timestamp = "1970-01-01T00:00:00Z";
  event.parent_path = first;
  event.target_path = second;
  if (!exec) event.access_mode = header.access == 1 ? "r" : header.access == 2 ? "w" : "rw";
  // The reply's field holds only the low 16 bits: the event names the rule.
  event.rule_id = answer.rule_id;
  event.action = denied ? "denied" : "logged";
  // Taken from the verdict, not from the agent's setting: a refusal held back by break glass
  // arrives as verdict 2 and is recorded with mode 0.
  event.working_mode = denied ? 1 : 0;
  // The verdict is the organisation's lists' (enforced, or logged while not
  // enforcing), as for the same decision on the Endpoint Security queue: the
  // event carries the organisation's source, so it is reported.
  event.source = "org_deny";
  return event;
}

EnforceServer::EnforceServer() = default;

EnforceServer::~EnforceServer() {
  // The listener thread calls both functions, so it must be joined before they are cleared.
  Stop();
  query_ = nullptr;
  sink_ = nullptr;
}

namespace {

// Leaves -1 behind, so closing the same member again does nothing.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads exactly `len` bytes; false on end of stream, error or time-out.
bool ReadExactly(int fd, char* out, size_t len) {
  size_t got = 0;
  while (got < len) {
    // A stream may deliver a request in pieces, so each read continues after the bytes already
    // held. A receive time-out shows up as -1 with EAGAIN and ends the request like any other
    // error.
    ssize_t n = ::read(fd, out + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool WriteExactly(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    // MSG_NOSIGNAL turns a write to a client that has gone into an EPIPE error; without it the
    // SIGPIPE would by default end the daemon.
    ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// These errors concern a single connection or a passing shortage, so Listen carries on after them.
// Any other accept error ends its loop.
bool TransientAcceptError(int err) {
  return err == EINTR || err == ECONNABORTED || err == EPROTO || err == EAGAIN || err == EWOULDBLOCK ||
         err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM || err == EPERM;
}

}  // namespace

int EnforceServer::Start(const std::string& path) {
  if (running_.load()) return -1;
  socket_path_ = path;
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    std::fprintf(stderr, "enforce_server: socket(): %s\n", std::strerror(errno));
    return -1;
  }
  // Zeroed, so the path of at most 103 bytes copied in below is followed by a terminator.
  struct sockaddr_un addr{};
  if (path.empty() || path.size() > kMaxSocketPath) {
    // A cut path would bind somewhere nobody asked for.
    std::fprintf(stderr, "enforce_server: bind(%s): %s\n", path.c_str(), std::strerror(ENAMETOOLONG));
    CloseFd(listen_fd_);
    return -1;
  }
  struct stat st{};
  // lstat does not follow links: a symbolic link at this path is seen as a link, not as the socket
  // it may point to, and is refused.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      // Only a stale socket is replaced; any other file stays untouched.
      std::fprintf(stderr, "enforce_server: bind(%s): %s\n", path.c_str(), std::strerror(EEXIST));
      CloseFd(listen_fd_);
      return -1;
    }
    ::unlink(path.c_str());
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::bind(listen_fd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
    std::fprintf(stderr, "enforce_server: bind(%s): %s\n", path.c_str(), std::strerror(errno));
    CloseFd(listen_fd_);
    return -1;
  }
  ::chmod(path.c_str(), 0600);
  if (::listen(listen_fd_, 16) != 0) {
    std::fprintf(stderr, "enforce_server: listen(): %s\n", std::strerror(errno));
    CloseFd(listen_fd_);
    ::unlink(path.c_str());
    return -1;
  }
  // Non-blocking, so the write in Stop cannot hang.
  if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "enforce_server: pipe(): %s\n", std::strerror(errno));
    CloseFd(listen_fd_);
    ::unlink(path.c_str());
    return -1;
  }
  // Set before the thread exists, because Listen returns at once when it reads false. The catch
  // below takes it back.
  running_.store(true);
  try {
    listener_ = std::thread([this] { Listen(); });
    listener_started_ = true;
  } catch (const std::system_error&) {
    std::fprintf(stderr, "enforce_server: pthread_create failed\n");
    running_.store(false);
    CloseFd(listen_fd_);
    CloseFd(wake_pipe_[0]);
    CloseFd(wake_pipe_[1]);
    ::unlink(path.c_str());
    return -1;
  }
  return 0;
}

void EnforceServer::Stop() {
  // The exchange lets one caller do the teardown; a repeated Stop, such as the destructor's,
  // returns here.
  if (!running_.exchange(false)) return;
  if (wake_pipe_[1] >= 0) {
    char b = 1;
    ssize_t ignored = ::write(wake_pipe_[1], &b, 1);
    (void)ignored;
  }
  // The join precedes the closing: the thread may still be using these descriptors, and a closed
  // number can be given to another file.
  if (listener_started_ && listener_.joinable()) listener_.join();
  listener_started_ = false;
  CloseFd(listen_fd_);
  CloseFd(wake_pipe_[0]);
  CloseFd(wake_pipe_[1]);
  ::unlink(socket_path_.c_str());
  socket_path_.clear();
}

void EnforceServer::Listen() {
  while (running_.load()) {
    // The poll waits without a time limit, so the pipe is what lets Stop end it when no client
    // connects.
    struct pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "enforce_server: poll(): %s\n", std::strerror(errno));
      ::usleep(100000);
      continue;
    }
    // Looked at before the listening socket, so a connection still waiting at a stop is not
    // served.
    if (fds[1].revents != 0 || !running_.load()) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Kept at once, since the calls below can overwrite errno.
      int err = errno;
      if (!running_.load()) return;
      if (TransientAcceptError(err)) {
        // Out of descriptors or an aborted peer: pause instead of spinning, go on.
        if (err != EINTR && err != EAGAIN && err != EWOULDBLOCK && err != ECONNABORTED) {
          std::fprintf(stderr, "enforce_server: accept(): %s\n", std::strerror(err));
          ::usleep(100000);
        }
        continue;
      }
      std::fprintf(stderr, "enforce_server: accept(): %s\n", std::strerror(err));
      return;
    }
    // Splits milliseconds into seconds and microseconds: 200 gives 0 and 200000, 1500 gives 1 and
    // 500000.
    struct timeval tv{receive_timeout_ms_ / 1000, (receive_timeout_ms_ % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    // Serve may return at any step and never closes the descriptor; the close after it covers all
    // those paths.
    Serve(fd);
    ::close(fd);
  }
}

void EnforceServer::Serve(int fd) {
  uint32_t peer_uid = 0;
  int32_t peer_pid = 0;
  struct ucred cred{};
  socklen_t cred_len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) == 0) {
    peer_uid = cred.uid;
    peer_pid = cred.pid;
  } else {
    std::fprintf(stderr, "enforce_server: PeerCred::Lookup: %s\n", std::strerror(errno));
  }
  enforce_req_header header{};
  if (!ReadExactly(fd, reinterpret_cast<char*>(&header), sizeof(header))) return;
  if (!ValidateEnforceHeader(header)) return;

  // Short strings stay in fixed buffers; longer ones get their own.
  char small_first[1024];
  char small_second[1024];
  std::vector<char> big_first, big_second;
  char* first = small_first;
  char* second = small_second;
  // One byte is needed for the terminator: 1023 bytes still fit the fixed buffer, while 1024 bytes
  // take a vector of 1025.
  if (header.len1 >= sizeof(small_first)) {
    big_first.resize(header.len1 + 1u);
    first = big_first.data();
  }
  if (header.len2 >= sizeof(small_second)) {
    big_second.resize(header.len2 + 1u);
    second = big_second.data();
  }
  if (!ReadExactly(fd, first, header.len1)) return;
  if (!ReadExactly(fd, second, header.len2)) return;
  first[header.len1] = '\0';
  second[header.len2] = '\0';

  const EnforceAnswer answer = HandleQuery(header, first, second);
  // The reply goes out before the sink runs, so the client does not wait for the event to be
  // handled.
  if (!WriteExactly(fd, &answer.reply, sizeof(answer.reply))) return;
  if (sink_ && answer.reply.verdict != 0) {
    EnforcementEvent event = BuildEnforceEventRecord(header, first, second, answer);
    event.pid = peer_pid;
    event.uid = peer_uid;
    sink_(event);
  }
}

}  // namespace vantorell
