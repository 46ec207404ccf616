/*
 * Each poll on the worker's thread takes one view, reports a changed standing, then decides
 * whether to ask for the state again.
 */
#include "daemon/core/netfilter_state_watch.h"

#include <utility>

namespace vantorell {

NetfilterStateWatch::NetfilterStateWatch(Read read, Resend resend, Turned turned, std::chrono::milliseconds period)
    : read_(std::move(read)),
      resend_(std::move(resend)),
      turned_(std::move(turned)),
      worker_(period, [this] { PollOnce(); }) {}

NetfilterStateWatch::~NetfilterStateWatch() { Stop(); }

bool NetfilterStateWatch::Start() { return worker_.Start(); }

void NetfilterStateWatch::Stop() { worker_.Stop(); }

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
    // A filter that is not running keeps the remembered trouble, so if it returns saying the same,
    // the request is marked as a repeat.
    if (view.standing != NetfilterStanding::kNotRunning) trouble_.reset();
    return false;
  }
  const NetfilterHeartbeat& heartbeat = view.heartbeat;
  // One request per heartbeat write: if two looks a second apart see the same modification time,
  // only the first asks.
  if (heartbeat.modified_ns == last_asked_ns_) return false;
  last_asked_ns_ = heartbeat.modified_ns;
  const auto said = std::make_tuple(view.standing, heartbeat.applies, heartbeat.version, heartbeat.undecodable_bytes);
  const bool again = trouble_ == said;
  trouble_ = said;
  resend_(view, again);
  return true;
}

}  // namespace vantorell
