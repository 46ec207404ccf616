#include "daemon/applist/published_network_states.h"

namespace vantorell::applist {

void PublishedNetworkStates::Note(uint64_t version, const std::string& digest, Clock::time_point at) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!published_.empty() && published_.back().digest == digest) {
    published_.back().last_version = version;
  } else {
    published_.push_back({digest, version, version, at});
  }
  // Only the state in force a window ago, and those since, still count.
  while (published_.size() >= 2 && published_[1].since <= at - kDeliveryWindow) published_.pop_front();
  while (published_.size() > kMaxRemembered) published_.pop_front();
}

FilterStateCheck PublishedNetworkStates::Check(const std::string& digest, Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  FilterStateCheck check;
  if (published_.empty()) return check;
  check.published = true;
  check.version = published_.back().last_version;
  if (digest.empty()) return check;
  // The state the filter must have by now: the newest published a window
  // ago or earlier; or, while everything came within the window (the
  // daemon just started), the first this run published. It, or one
  // published since, will do.
  size_t due = 0;
  for (size_t i = published_.size(); i-- > 0;) {
    if (published_[i].since <= now - kDeliveryWindow) {
      due = i;
      break;
    }
  }
  for (size_t i = due; i < published_.size(); ++i) {
    if (published_[i].digest == digest) check.current = true;
  }
  return check;
}

}  // namespace vantorell::applist
