#include "daemon/core/netfilter_state_watch.h"

#include <system_error>
#include <utility>

namespace vantorell {

NetfilterStateWatch::NetfilterStateWatch(Read read, Resend resend, Turned turned, std::chrono::milliseconds period)
    : read_(std::move(read)), resend_(std::move(resend)), turned_(std::move(turned)), period_(period) {}

NetfilterStateWatch::~NetfilterStateWatch() { Stop(); }

bool NetfilterStateWatch::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) return true;
  stop_ = false;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void NetfilterStateWatch::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool NetfilterStateWatch::WantsState(NetfilterStanding standing) {
  return standing == NetfilterStanding::kNone || standing == NetfilterStanding::kUndecodable ||
         standing == NetfilterStanding::kStale;
}

bool NetfilterStateWatch::PollOnce() {
  const NetfilterView view = read_();
  if (view.standing != standing_) {
    const NetfilterStanding before = standing_;
    standing_ = view.standing;
    if (turned_) turned_(view, before);
  }
  if (!WantsState(view.standing)) {
    if (view.standing != NetfilterStanding::kNotRunning) trouble_.reset();
    return false;
  }
  const NetfilterHeartbeat& heartbeat = view.heartbeat;
  if (heartbeat.modified_ns == last_asked_ns_) return false;
  last_asked_ns_ = heartbeat.modified_ns;
  const auto said = std::make_tuple(view.standing, heartbeat.applies, heartbeat.version, heartbeat.undecodable_bytes);
  const bool again = trouble_ == said;
  trouble_ = said;
  resend_(view, again);
  return true;
}

void NetfilterStateWatch::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    lock.unlock();
    PollOnce();
    lock.lock();
    wake_.wait_for(lock, period_, [this] { return stop_; });
  }
}

}  // namespace vantorell
