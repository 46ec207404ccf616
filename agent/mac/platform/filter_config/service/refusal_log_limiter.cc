/*
 * Limits refusal lines with a counter per uid over a window that opens at the first refusal after
 * the last one ran out. Held-back lines are counted across windows until a line is written again.
 */
#include "platform/filter_config/service/refusal_log_limiter.h"

#include <utility>

namespace vantorell::mac {

namespace {
constexpr uid_t kSharedBudget = static_cast<uid_t>(-1);
}

RefusalLogLimiter::RefusalLogLimiter(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::optional<std::string> RefusalLogLimiter::Admit(uid_t uid, const std::string& line) {
  const auto now = clock_();
  // Room is made only for a new uid, by dropping expired entries that owe no count. If none can
  // go, the uid falls back to the shared entry, which may bring the map to 257.
  if (peers_.size() >= kMaxPeers && peers_.find(uid) == peers_.end()) {
    for (auto it = peers_.begin(); it != peers_.end();) {
      const bool quiet = now - it->second.window_start >= kWindow && it->second.suppressed == 0;
      it = quiet ? peers_.erase(it) : std::next(it);
    }
    if (peers_.size() >= kMaxPeers) uid = kSharedBudget;
  }
  auto [it, added] = peers_.try_emplace(uid);
  Peer& peer = it->second;
  // suppressed survives the reset: of eight refusals in one window five are written, and the first
  // in the next window reports "3 more refusals".
  if (added || now - peer.window_start >= kWindow) {
    peer.window_start = now;
    peer.written = 0;
  }
  if (peer.written >= kLinesPerWindow) {
    ++peer.suppressed;
    return std::nullopt;
  }
  ++peer.written;
  if (peer.suppressed == 0) return line;
  std::string out = line + " (" + std::to_string(peer.suppressed) + " more refusal" +
                    (peer.suppressed == 1 ? "" : "s") + " of this uid not logged)";
  peer.suppressed = 0;
  return out;
}

}  // namespace vantorell::mac
