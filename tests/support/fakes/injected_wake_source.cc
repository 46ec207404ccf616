/*
 * Turns test calls into wake-ups through two eventfds, one for wakes and one for stopping. Run
 * blocks in poll on both, and Fire and Interrupt write to them from another thread.
 */
#include "tests/support/fakes/injected_wake_source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vantorell::mac {

InjectedWakeSource::InjectedWakeSource(bool can_open)
    : can_open_(can_open),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

InjectedWakeSource::~InjectedWakeSource() {
  ::close(wake_fd_);
  ::close(stop_fd_);
}

bool InjectedWakeSource::Open(std::string* error) {
  if (!can_open_ && error) *error = "no system bus to watch for wake-ups (injected)";
  return can_open_;
}

void InjectedWakeSource::Run(const std::function<void()>& on_wake) {
  running_.store(true);
  for (;;) {
    struct pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    // Stop is checked first, so wakes still pending are dropped. Its counter is not read, so an
    // Interrupt sent before Run still ends it.
    if (fds[1].revents & POLLIN) break;
    if (fds[0].revents & POLLIN) {
      eventfd_t n = 0;
      // The read returns the sum and resets it: three Fire calls before it give n = 3 and three
      // callbacks.
      if (::eventfd_read(wake_fd_, &n) != 0) n = 0;
      for (; n > 0; --n) on_wake();
    }
  }
  running_.store(false);
}

void InjectedWakeSource::Interrupt() { ::eventfd_write(stop_fd_, 1); }

void InjectedWakeSource::Fire() { ::eventfd_write(wake_fd_, 1); }

}  // namespace vantorell::mac
