// The personal edition's announcements feed: the pull at start-up and from
// the main loop, its bookkeeping for the status reply, and the request for
// a pull that check_updates_now makes.
#include <cstdio>

#include "daemon/core/base/logger.h"
#include "daemon/core/diverori_deduve.h"

namespace {

constexpr std::chrono::hours kFeedPullInterval{24};
// A pull that succeeded this recently answers a check request itself.
constexpr std::chrono::seconds kFeedRecentWindow{60};

}  // namespace

void DiveroriDeduve::InitFeed() {
  if (config_.edition != kEditionPersonal) return;
  vantorell::UpdateSettings settings;
  if (deps_.updates) {
    settings = deps_.updates->GetSettings();
  } else {
    settings.update_check_enabled = config_.announcements_check_enabled;
  }
  if (!settings.update_check_enabled) return;
  std::string detail;
  if (!PullFeed(settings, detail)) std::fprintf(stderr, "warn: announcement fetch failed: %s\n", detail.c_str());
}

bool DiveroriDeduve::PullFeed(const vantorell::UpdateSettings& settings, std::string& detail) {
  {
    std::lock_guard<std::mutex> lock(feed_mutex_);
    feed_pull_in_progress_ = true;
  }
  bool ok = false;
  if (deps_.updates) {
    ok = deps_.updates->PullFeed(settings, detail);
  } else {
    detail = "announcements client not built into this daemon";
  }
  last_feed_pull_ = std::chrono::steady_clock::now();
  if (!ok) log_printf("feed: pull failed: %s\n", detail.c_str());
  RecordFeedPull(ok);
  return ok;
}

void DiveroriDeduve::RecordFeedPull(bool ok) {
  std::lock_guard<std::mutex> lock(feed_mutex_);
  feed_pull_in_progress_ = false;
  ++feed_pull_seq_;
  feed_last_ok_ = ok;
  feed_last_recorded_ = std::chrono::steady_clock::now();
}

void DiveroriDeduve::FeedPullRecord(uint64_t& seq, bool& last_ok) const {
  std::lock_guard<std::mutex> lock(feed_mutex_);
  seq = feed_pull_seq_;
  last_ok = feed_last_ok_;
}

DiveroriDeduve::FeedCheck DiveroriDeduve::RequestFeedCheck() {
  FeedCheck check;
  bool queue = false;
  {
    std::lock_guard<std::mutex> lock(feed_mutex_);
    check.seq = feed_pull_seq_;
    const bool recent = feed_pull_seq_ != 0 && feed_last_ok_ &&
                        std::chrono::steady_clock::now() - feed_last_recorded_ < kFeedRecentWindow;
    check.recent = !feed_pull_in_progress_ && recent;
    // A pull already running answers this request too.
    queue = !feed_pull_in_progress_ && !recent;
  }
  if (queue) {
    // The control thread never fetches: the main loop pulls at its next turn.
    feed_pull_requested_.store(true, std::memory_order_release);
    WakeMainLoop();
  }
  return check;
}

bool DiveroriDeduve::ShouldPullFeedNow(Edition edition, bool update_check_enabled, bool pull_requested,
                                       std::chrono::nanoseconds since_last_pull) {
  if (edition != kEditionPersonal || !update_check_enabled) return false;
  return pull_requested || since_last_pull >= kFeedPullInterval;
}

std::optional<vantorell::UpdateSettings> DiveroriDeduve::update_settings() {
  if (!deps_.updates) return std::nullopt;
  return deps_.updates->GetSettings();
}

std::optional<vantorell::UpdateSettings> DiveroriDeduve::StoreUpdateSettings(bool update_check_enabled,
                                                                             bool usage_ping_enabled) {
  if (!deps_.updates || !deps_.updates->SetSettings(update_check_enabled, usage_ping_enabled)) return std::nullopt;
  return deps_.updates->GetSettings();
}
