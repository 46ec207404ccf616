/*
 * Turns logind's PrepareForSleep signal into wake callbacks. Open subscribes on the system bus and
 * must succeed before Run, which alternates between processing bus messages and polling the bus
 * and an eventfd. Interrupt writes to that eventfd to end the loop.
 */
#include "platform/power/wake_source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <systemd/sd-bus.h>

namespace vantorell::mac {

namespace {

void Signal(int fd) {
  uint64_t one = 1;
  ssize_t ignored = ::write(fd, &one, sizeof(one));
  (void)ignored;
}

class LogindWakeSource : public WakeSource {
 public:
  LogindWakeSource() : stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~LogindWakeSource() override {
    if (bus_) sd_bus_flush_close_unref(bus_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }

  bool Open(std::string* error) override {
    int r = sd_bus_open_system(&bus_);
    if (r >= 0) {
      r = sd_bus_match_signal(bus_, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                              "org.freedesktop.login1.Manager", "PrepareForSleep", &LogindWakeSource::OnSignal, this);
    }
    if (r < 0) {
      // sd-bus reports failures as negative errno values, hence the sign change.
      if (error) *error = std::string("no system bus to watch for wake-ups (") + std::strerror(-r) + ")";
      return false;
    }
    return stop_fd_ >= 0;
  }

  void Run(const std::function<void()>& on_wake) override {
    on_wake_ = &on_wake;
    for (;;) {
      int r = sd_bus_process(bus_, nullptr);
      if (r < 0) break;
      // Messages already read into sd-bus's queue do not make the socket readable, so they are
      // drained before polling.
      if (r > 0) continue;
      uint64_t timeout_us = UINT64_MAX;
      sd_bus_get_timeout(bus_, &timeout_us);
      struct pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                              {stop_fd_, POLLIN, 0}};
      int wait_ms = timeout_us == UINT64_MAX ? -1 : static_cast<int>(std::min<uint64_t>(timeout_us / 1000, 60000));
      if (::poll(fds, 2, wait_ms) < 0 && errno != EINTR) break;
      // The counter is never read back, so an interrupt sent before Run still ends it.
      if (fds[1].revents & POLLIN) break;
    }
    on_wake_ = nullptr;
  }

  void Interrupt() override { Signal(stop_fd_); }

 private:
  // Runs inside sd_bus_process, thus on Run's thread. The "b" format writes a full int, so the
  // target cannot be a bool.
  static int OnSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<LogindWakeSource*>(userdata);
    int going_to_sleep = 0;
    if (sd_bus_message_read(message, "b", &going_to_sleep) >= 0 && !going_to_sleep && self->on_wake_) {
      (*self->on_wake_)();
    }
    return 0;
  }

  sd_bus* bus_ = nullptr;
  int stop_fd_;
  // Borrowed from Run's caller and set only while Run is active.
  const std::function<void()>* on_wake_ = nullptr;
};

}  // namespace

std::unique_ptr<WakeSource> MakeLogindWakeSource() { return std::make_unique<LogindWakeSource>(); }

}  // namespace vantorell::mac
