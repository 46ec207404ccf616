#include "daemon/core/signal_wake.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>

namespace vantorell {

namespace {

// The pipe lives as long as the process: a handler running on another thread
// may still hold the write end's number after an instance ends, and a closed
// number could be reused by an unrelated file.
std::atomic<int> g_read_fd{-1};
std::atomic<int> g_write_fd{-1};
// Whether nudges reach a running instance.
std::atomic<bool> g_active{false};

void OpenPipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_read_fd.store(fds[0]);
    g_write_fd.store(fds[1]);
  });
}

void Nudge() {
  const int fd = g_write_fd.load();
  if (fd < 0) return;
  const char byte = 1;
  // A full pipe already holds a pending nudge.
  [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
}

}  // namespace

SignalWake::SignalWake(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
  OpenPipeOnce();
  g_active.store(true);
  thread_ = std::thread([this] { Loop(); });
}

SignalWake::~SignalWake() {
  g_active.store(false);
  stop_.store(true);
  Nudge();
  if (thread_.joinable()) thread_.join();
}

void SignalWake::NotifyFromHandler() {
  if (!g_active.load()) return;
  const int saved = errno;
  Nudge();
  errno = saved;
}

void SignalWake::Loop() {
  const int fd = g_read_fd.load();
  if (fd < 0) return;
  while (!stop_.load()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    char buf[64];
    while (::read(fd, buf, sizeof(buf)) > 0) {
    }
    if (stop_.load()) return;
    on_signal_();
  }
}

}  // namespace vantorell
