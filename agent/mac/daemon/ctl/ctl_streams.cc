// The two live streams (`tail_events`, `subscribe_network_state`): one
// subscriber each, frames sent without ever blocking the publisher.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "daemon/ctl/ctl_line_guard.h"
#include "daemon/ctl/ctl_server.h"
#include "shared/json/json_text.h"

namespace {

const std::string kAck = "{\"ok\":true,\"streaming\":true}\n";
const std::string kEventBusy = "{\"error\":\"tail_events already subscribed\"}\n";
const std::string kNetworkBusy = "{\"error\":\"subscribe_network_state already subscribed\"}\n";

bool MakeNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void SendOnce(int fd, const std::string& line) {
  for (;;) {
    ssize_t n = ::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// The value of a payload's leading "version" member ({"version":N,...}).
bool LeadingVersion(const std::string& payload, uint64_t* out) {
  static const char kPrefix[] = "{\"version\":";
  const size_t n = sizeof(kPrefix) - 1;
  if (payload.compare(0, n, kPrefix) != 0) return false;
  uint64_t v = 0;
  size_t i = n;
  for (; i < payload.size() && i < n + 20 && payload[i] >= '0' && payload[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(payload[i] - '0');
  }
  if (i == n) return false;
  *out = v;
  return true;
}

}  // namespace

CtlServer::StreamSend CtlServer::SendStreamFrame(int fd, const char* data, size_t len) {
  for (;;) {
    ssize_t n = ::send(fd, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
      return kSendFailed;
    }
    return static_cast<size_t>(n) == len ? kSentWhole : kShortWrite;
  }
}

bool CtlServer::ClaimAckPublish(StreamSlot& slot, int fd, const std::string& ack, const std::string& busy) {
  int expected = -1;
  if (!slot.fd.compare_exchange_strong(expected, -2)) {
    SendOnce(fd, busy);
    return false;
  }
  for (;;) {
    ssize_t n = ::send(fd, ack.data(), ack.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n == static_cast<ssize_t>(ack.size())) {
      slot.fd.store(fd, std::memory_order_release);
      return true;
    }
    slot.fd.store(-1, std::memory_order_release);
    return false;
  }
}

bool CtlServer::SubscribeUnderLock(StreamSlot& slot, int fd, const std::string& ack, const std::string& busy,
                                   bool takes_slot) {
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (takes_slot) {
    // The holder's connection ends (its server thread sees the close and
    // leaves the slot, now someone else's, alone). Under the lock the holder
    // has not released the slot, so its descriptor is still its own.
    const int held = slot.fd.load(std::memory_order_acquire);
    if (held >= 0) {
      ::shutdown(held, SHUT_RDWR);
      slot.fd.store(-1, std::memory_order_release);
      std::fprintf(stderr, "ctl_server: subscribe_network_state: the installed application takes the slot\n");
    }
  }
  return ClaimAckPublish(slot, fd, ack, busy);
}

void CtlServer::UnsubscribeUnderLock(StreamSlot& slot, int fd) {
  std::lock_guard<std::mutex> lock(slot.mutex);
  int expected = fd;
  slot.fd.compare_exchange_strong(expected, -1);
}

// One send to the slot's subscriber. A frame that went out only in part
// would leave half a line glued to the next frame, so the subscription ends
// there (both directions shut); the client subscribes anew for whole lines.
bool CtlServer::PublishUnderLock(StreamSlot& slot, const char* data, size_t len, StreamSend* outcome) {
  int fd = slot.fd.load(std::memory_order_acquire);
  if (fd < 0) return false;
  StreamSend result = SendStreamFrame(fd, data, len);
  if (outcome) *outcome = result;
  if (result == kShortWrite) ::shutdown(fd, SHUT_RDWR);
  if (result == kShortWrite || result == kSendFailed) {
    int expected = fd;
    slot.fd.compare_exchange_strong(expected, -1);
  }
  return true;
}

void CtlServer::WaitForStreamClose(int fd) {
  char buf[256];
  for (;;) {
    struct pollfd p{fd, POLLIN, 0};
    int pr = ::poll(&p, 1, -1);
    if (pr < 0) {
      if (errno == EINTR) continue;
      return;
    }
    ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n == 0) return;
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
    if (n < 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return;
  }
}

bool CtlServer::PrepareStreamSubscriber(int fd) {
  if (!MakeNonBlocking(fd)) return false;
  int size = kStreamSendBuffer;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  return true;
}

void CtlServer::ServeEventStream(int fd) {
  if (!PrepareStreamSubscriber(fd)) {
    std::fprintf(stderr, "ctl_server: tail_events: cannot make the fd non-blocking\n");
    return;
  }
  std::shared_ptr<StreamSlot> slot = event_slot_;
  if (!SubscribeUnderLock(*slot, fd, kAck, kEventBusy)) return;
  if (slots_.tail_events) slots_.tail_events();
  WaitForStreamClose(fd);
  UnsubscribeUnderLock(*slot, fd);
}

void CtlServer::ServeNetworkStateStream(int fd, bool takes_slot) {
  if (!PrepareStreamSubscriber(fd)) {
    std::fprintf(stderr, "ctl_server: subscribe_network_state: cannot make the fd non-blocking\n");
    return;
  }
  std::shared_ptr<StreamSlot> slot = network_slot_;
  int wake[2] = {-1, -1};
  const auto close_wake = [&wake] {
    for (int w : wake) {
      if (w >= 0) ::close(w);
    }
  };
  if (::pipe(wake) != 0 || !MakeNonBlocking(wake[0]) || !MakeNonBlocking(wake[1])) {
    std::fprintf(stderr, "ctl_server: subscribe_network_state: cannot make the wake pipe\n");
    close_wake();
    return;
  }
  if (!SubscribeUnderLock(*slot, fd, kAck, kNetworkBusy, takes_slot)) {
    close_wake();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(slot->mutex);
    slot->last_fd = -1;  // a new subscriber: no version sent to it yet
    std::string().swap(slot->pending);
    slot->pending_sent = 0;
    slot->pending_started = false;
    slot->newer_waiting = false;
    slot->wake_read = wake[0];
    slot->wake_write = wake[1];
  }
  if (slots_.subscribe_network_state) slots_.subscribe_network_state();
  ServeNetworkStateUntilClosed(*slot, fd, wake[0]);
  {
    std::lock_guard<std::mutex> lock(slot->mutex);
    int expected = fd;
    // Only this subscriber's own state is released: the slot may already
    // serve the next one.
    if (slot->fd.compare_exchange_strong(expected, -1) || slot->fd.load() == -1) {
      std::string().swap(slot->pending);  // the memory of a large state goes too
      slot->pending_sent = 0;
      slot->pending_started = false;
      slot->newer_waiting = false;
    }
    if (slot->wake_read == wake[0]) slot->wake_read = slot->wake_write = -1;
  }
  close_wake();
}

bool CtlServer::DrainPendingLocked(StreamSlot& slot, int fd, bool* rebuild) {
  while (slot.pending_sent < slot.pending.size()) {
    const size_t left = slot.pending.size() - slot.pending_sent;
    ssize_t n = ::send(fd, slot.pending.data() + slot.pending_sent, left, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    slot.pending_sent += static_cast<size_t>(n);
    slot.pending_started = true;
  }
  std::string().swap(slot.pending);
  slot.pending_sent = 0;
  slot.pending_started = false;
  *rebuild = slot.newer_waiting;
  slot.newer_waiting = false;
  return true;
}

void CtlServer::ServeNetworkStateUntilClosed(StreamSlot& slot, int fd, int wake) {
  char buf[256];
  for (;;) {
    bool draining = false;
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      draining = !slot.pending.empty();
    }
    struct pollfd p[2] = {{fd, static_cast<short>(POLLIN | (draining ? POLLOUT : 0)), 0}, {wake, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents & POLLIN) {
      while (::read(wake, buf, sizeof(buf)) > 0) {
      }
    }
    if (p[0].revents & POLLOUT) {
      bool rebuild = false;
      bool alive = false;
      {
        std::lock_guard<std::mutex> lock(slot.mutex);
        alive = DrainPendingLocked(slot, fd, &rebuild);
      }
      if (!alive) return;
      // A newer state came while this one was on its way: send the current
      // one, built now, rather than keeping a second state in memory.
      if (rebuild && slots_.subscribe_network_state) slots_.subscribe_network_state();
    }
    if (p[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) {
      ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (n == 0) return;
      if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
      if (n < 0 && (p[0].revents & (POLLERR | POLLHUP | POLLNVAL))) return;
    }
  }
}

// A line its reader would refuse would end its stream for good: it is
// dropped instead, and counted and logged as the fault it is.
bool CtlServer::StreamLineFits(const char* stream, std::string_view line, size_t limit) {
  const size_t bytes = vantorell::ctl::LineBytes(line);
  if (bytes <= limit) return true;
  const uint64_t dropped = dropped_stream_lines_.fetch_add(1) + 1;
  std::fprintf(stderr,
               "ctl_server: BUG: a %s line of %zu bytes is over the %zu-byte limit of its reader; dropped "
               "(%llu lines dropped so far)\n",
               stream, bytes, limit, static_cast<unsigned long long>(dropped));
  return false;
}

void CtlServer::BroadcastEventJson(const std::string& row_json) {
  if (event_slot_->fd.load(std::memory_order_acquire) == -1) return;
  std::string frame = row_json;
  if (frame.empty() || frame.back() != '\n') frame.push_back('\n');
  if (!StreamLineFits("tail_events", frame, orvane::protocol::kMaxStreamLineBytes)) return;
  std::lock_guard<std::mutex> lock(event_slot_->mutex);
  PublishUnderLock(*event_slot_, frame.data(), frame.size(), nullptr);
}

void CtlServer::BroadcastNetworkState(const std::string& payload) {
  if (payload.empty()) return;
  if (network_slot_->fd.load(std::memory_order_acquire) == -1) return;
  const bool valid = vantorell::json::IsValidUtf8(payload);
  const std::string sanitized = valid ? std::string() : vantorell::json::SanitizeUtf8(payload);
  const std::string& frame = valid ? payload : sanitized;
  if (!StreamLineFits("subscribe_network_state", frame, vantorell::ctl::kNetworkStateStreamLineLimit)) return;
  uint64_t version = 0;
  const bool versioned = LeadingVersion(frame, &version);
  StreamSlot& slot = *network_slot_;
  std::lock_guard<std::mutex> lock(slot.mutex);
  const int fd = slot.fd.load(std::memory_order_acquire);
  if (fd < 0) return;
  // Payloads built on different threads can reach this point out of order;
  // an older state never follows a newer one to the same subscriber.
  if (versioned && fd == slot.last_fd && version <= slot.last_version) return;
  const auto accepted = [&] {
    if (!versioned) return;
    slot.last_fd = fd;
    slot.last_version = version;
  };
  // A state larger than the socket buffer goes out over several sends: its
  // tail waits in the slot and the subscriber's worker writes it as the
  // socket drains, so the publisher never blocks and the line stays whole.
  if (!slot.pending.empty()) {
    if (!slot.pending_started) {
      slot.pending = frame;  // not started: the newer state takes its place
      accepted();
    } else {
      slot.newer_waiting = true;
    }
    return;
  }
  size_t sent = 0;
  for (;;) {
    ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      int expected = fd;
      slot.fd.compare_exchange_strong(expected, -1);
      ::shutdown(fd, SHUT_RDWR);  // its worker sees the close and leaves
      return;
    }
    sent = n < 0 ? 0 : static_cast<size_t>(n);
    break;
  }
  accepted();
  if (sent == frame.size()) return;
  slot.pending.assign(frame, sent, std::string::npos);
  slot.pending_sent = 0;
  slot.pending_started = sent > 0;
  if (slot.wake_write >= 0) {
    const char c = 1;
    [[maybe_unused]] ssize_t w = ::write(slot.wake_write, &c, 1);
  }
}
