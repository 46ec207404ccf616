#include "daemon/core/console_user_watch.h"

#include <utility>

namespace vantorell {

ConsoleUserWatch::ConsoleUserWatch(Read read, Changed changed, std::optional<uint32_t> first,
                                   std::chrono::milliseconds every)
    : read_(std::move(read)), changed_(std::move(changed)), seen_(first), every_(every) {
  thread_ = std::thread([this] { Loop(); });
}

ConsoleUserWatch::~ConsoleUserWatch() { Stop(); }

void ConsoleUserWatch::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ConsoleUserWatch::Loop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (cv_.wait_for(lock, every_, [this] { return stop_; })) return;
    }
    const std::optional<uint32_t> now = read_();
    if (now == seen_) continue;
    const std::optional<uint32_t> was = std::exchange(seen_, now);
    changed_(was, now);
  }
}

}  // namespace vantorell
