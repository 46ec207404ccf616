#include "daemon/core/netfilter_state_watch.h"

#include <system_error>
#include <utility>

#include "daemon/core/protection_planes.h"

namespace vantorell {

NetfilterStateWatch::NetfilterStateWatch(Read read, Resend resend, std::chrono::milliseconds period)
    : read_(std::move(read)), resend_(std::move(resend)), period_(period) {}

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

bool NetfilterStateWatch::WantsState(const NetfilterHeartbeat& heartbeat) {
  using orvane::protocol::FilterAppliedState;
  if (!heartbeat.present || !protection::HeartbeatFresh(heartbeat.age_seconds)) return false;
  return heartbeat.applies == FilterAppliedState::kNone || heartbeat.applies == FilterAppliedState::kUndecodable ||
         heartbeat.undecodable_bytes.has_value();
}

bool NetfilterStateWatch::PollOnce() {
  const NetfilterHeartbeat heartbeat = read_();
  if (!WantsState(heartbeat)) {
    if (heartbeat.present && protection::HeartbeatFresh(heartbeat.age_seconds)) trouble_.reset();
    return false;
  }
  if (heartbeat.modified_ns == last_asked_ns_) return false;
  last_asked_ns_ = heartbeat.modified_ns;
  const auto said = std::make_tuple(heartbeat.applies, heartbeat.version, heartbeat.undecodable_bytes);
  const bool again = trouble_ == said;
  trouble_ = said;
  resend_(heartbeat, again);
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
