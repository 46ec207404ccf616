/*
 * Relays a Unix stream socket to the daemon's socket, with one accepting thread and one worker
 * thread per client. A worker reads the request line, takes its verb, waits while that verb is
 * held, then picks a canned reply, the busy line or a daemon connection whose bytes pump() copies
 * both ways. The switches, counters and descriptor sets are shared under mu_, and a worker reads
 * the switches once per connection, so a later change leaves an open reply's shaping as it was.
 * Teardown shuts sockets down to unblock the workers, then joins them.
 */
#include "support/CtlProxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "tests/support/unix_socket.h"

namespace vantorell::menu::testing {
namespace {

const char kSubscribe[] = "subscribe_network_state";
const char kBusyLine[] = "{\"error\":\"subscribe_network_state already subscribed\"}\n";

// The verb of a request line: the value of its "cmd".
std::string VerbOf(const std::string& line) {
  // For {"cmd":"status"} the key is at 1, the colon at 6 and the value's quotes at 7 and 14, so
  // the six characters from 8 are returned. Blanks after the colon do no harm.
  const size_t key = line.find("\"cmd\"");
  if (key == std::string::npos) return {};
  const size_t open = line.find('"', line.find(':', key) + 1);
  const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
  if (close == std::string::npos) return {};
  return line.substr(open + 1, close - open - 1);
}

}  // namespace

CtlProxy::CtlProxy(const std::string& listenPath, std::string daemonPath) : daemonPath_(std::move(daemonPath)) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminating NUL, which the copy below includes. Any failure
  // here or below leaves listenFd_ at -1 and starts no thread, which listening() reports.
  if (listenPath.size() >= sizeof addr.sun_path || ::pipe(wakePipe_) != 0) return;
  std::memcpy(addr.sun_path, listenPath.c_str(), listenPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::unlink(listenPath.c_str());
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  listenFd_ = fd;
  acceptor_ = std::thread([this] { acceptLoop(); });
}

CtlProxy::~CtlProxy() {
  {
    // Shutdown, not close: the workers still use these descriptors and close them themselves.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  released_.notify_all();
  if (wakePipe_[1] >= 0) (void)::write(wakePipe_[1], "x", 1);
  // The acceptor is joined before workers_ is taken, so no worker can be added after the swap. The
  // workers are joined without mu_, since serve() needs it to finish.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  for (int fd : wakePipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void CtlProxy::setRefusingSubscriptions(bool refusing) {
  std::lock_guard<std::mutex> lock(mu_);
  refusing_ = refusing;
  if (refusing) {
    // Shutting down the client side makes its pump() read end of file. The entry leaves
    // subscriptions_ only when serve() ends, so openSubscriptions() can lag behind this call.
    for (int fd : subscriptions_) ::shutdown(fd, SHUT_RDWR);
  }
}

void CtlProxy::setHolding(const std::string& verb, bool holding) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (holding) {
      heldVerbs_.insert(verb);
    } else {
      heldVerbs_.erase(verb);
    }
  }
  // Waiters may be held on different verbs, so all are woken and each checks its own.
  released_.notify_all();
}

void CtlProxy::setAnswering(const std::string& verb, std::optional<std::string> reply) {
  std::lock_guard<std::mutex> lock(mu_);
  if (reply) {
    answers_[verb] = std::move(*reply);
  } else {
    answers_.erase(verb);
  }
}

size_t CtlProxy::answeredFor(const std::string& verb) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = answered_.find(verb);
  return it == answered_.end() ? 0 : it->second;
}

void CtlProxy::setHoldingStatesBack(bool holding, std::string statusMembers) {
  std::lock_guard<std::mutex> lock(mu_);
  holding_ = holding;
  // Shares its field with setStatusMembers(): the later call wins, and ending the hold also clears
  // members set there.
  statusMembers_ = holding ? std::move(statusMembers) : std::string();
}

void CtlProxy::setStatusMembers(std::string statusMembers) {
  std::lock_guard<std::mutex> lock(mu_);
  statusMembers_ = std::move(statusMembers);
}

size_t CtlProxy::requestsFor(const std::string& verb) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = requests_.find(verb);
  return it == requests_.end() ? 0 : it->second;
}

size_t CtlProxy::openSubscriptions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return subscriptions_.size();
}

void CtlProxy::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    // A client accepted while the destructor runs would miss its shutdown and could block the
    // join, so it is dropped here.
    if (stopping_) {
      ::close(client);
      return;
    }
    open_.insert(client);
    workers_.emplace_back([this, client] { serve(client); });
  }
}

void CtlProxy::serve(int client) {
  std::string line;
  char c;
  // One byte at a time, so nothing past the newline is consumed and pump() can forward the rest. A
  // line is cut at 1 MiB.
  while (line.size() < (1u << 20) && ::read(client, &c, 1) == 1) {
    line += c;
    if (c == '\n') break;
  }
  const std::string verb = VerbOf(line);
  const bool subscription = verb == kSubscribe;
  int daemon = -1;
  // What goes back to the client of the daemon's bytes.
  std::function<std::string(std::string)> fromDaemon = [](std::string bytes) { return bytes; };
  {
    std::unique_lock<std::mutex> lock(mu_);
    ++requests_[verb];
    released_.wait(lock, [&] { return stopping_ || !heldVerbs_.count(verb); });
    if (subscription && holding_) {
      // The acknowledgement's line, then nothing.
      auto acked = std::make_shared<bool>(false);
      // The flag is shared because the reply may come in several reads: pieces pass until the
      // first newline, and whatever follows it, even in the same read, is dropped.
      fromDaemon = [acked](std::string bytes) {
        if (*acked) return std::string();
        const auto end = std::find(bytes.begin(), bytes.end(), '\n');
        if (end == bytes.end()) return bytes;
        *acked = true;
        return std::string(bytes.begin(), end + 1);
      };
    } else if (verb == "status" && !statusMembers_.empty()) {
      auto first = std::make_shared<bool>(true);
      fromDaemon = [members = statusMembers_, first](std::string bytes) {
        // Only the reply's first piece is changed: with members "b":2, {"a":1} becomes
        // {"b":2,"a":1}.
        if (*first && !bytes.empty() && bytes[0] == '{') bytes.insert(1, members + ",");
        *first = false;
        return bytes;
      };
    }
    // A canned answer wins over refusal. Connecting and registering under one lock keeps the
    // destructor from missing a new daemon socket.
    if (const auto answer = answers_.find(verb); answer != answers_.end()) {
      testsupport::WriteAllFd(client, answer->second);
    } else if (subscription && refusing_) {
      testsupport::WriteAllFd(client, kBusyLine);
    } else if (!stopping_ && (daemon = testsupport::ConnectUnixSocket(daemonPath_)) >= 0) {
      open_.insert(daemon);
      if (subscription) subscriptions_.insert(client);
    }
  }
  if (daemon >= 0) {
    testsupport::WriteAllFd(daemon, line);
    pump(client, daemon, fromDaemon);
  }
  // Erasing and closing share one lock, so no other thread can shut down a descriptor number
  // already reused. Only requests that reached the daemon count as answered.
  std::lock_guard<std::mutex> lock(mu_);
  if (daemon >= 0) ++answered_[verb];
  subscriptions_.erase(client);
  open_.erase(client);
  open_.erase(daemon);
  ::close(client);
  if (daemon >= 0) ::close(daemon);
}

void CtlProxy::pump(int client, int daemon, const std::function<std::string(std::string)>& fromDaemon) {
  char buf[65536];
  bool clientOpen = true;
  for (;;) {
    // poll() ignores a negative descriptor, so a client that has finished writing doesn't wake the
    // loop again and again while the daemon's reply is still coming.
    pollfd fds[2] = {{clientOpen ? client : -1, POLLIN, 0}, {daemon, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) {
      const ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0) {
        // The client is done writing (or gone): the daemon may still answer.
        clientOpen = false;
        ::shutdown(daemon, SHUT_WR);
        if (n < 0) return;
      } else {
        testsupport::WriteAllFd(daemon, std::string(buf, static_cast<size_t>(n)));
      }
    }
    if (fds[1].revents) {
      const ssize_t n = ::read(daemon, buf, sizeof buf);
      if (n <= 0) return;
      const std::string out = fromDaemon(std::string(buf, static_cast<size_t>(n)));
      if (!out.empty()) testsupport::WriteAllFd(client, out);
    }
  }
}

}  // namespace vantorell::menu::testing
