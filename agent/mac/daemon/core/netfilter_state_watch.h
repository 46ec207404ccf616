// Watches the network filter's standing (what it says it applies against
// the state published) and asks for the network state to be delivered
// again while the filter holds none it could read (none given, or one that
// does not decode) or stays on an older one past the delivery window: a
// configuration emptied or damaged under the filter, or a state that never
// reached it, is mended by the next delivery, not left until the rules next
// change. Each change of standing is told (for the log). One look a second
// on a thread of its own; a filter that stays without the rules in force
// gets the state again at each of its heartbeats.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>

#include "daemon/core/netfilter_heartbeat.h"
#include "daemon/core/periodic_worker.h"

namespace vantorell {

class NetfilterStateWatch {
 public:
  using Read = std::function<NetfilterView()>;
  // `again`: the filter says what it said at the last request (a later
  // heartbeat of the same trouble), worth no new log line.
  using Resend = std::function<void(const NetfilterView&, bool again)>;
  // The standing changed from `before` (a filter never seen counts as not
  // running, so one that never runs is never told).
  using Turned = std::function<void(const NetfilterView& now, NetfilterStanding before)>;

  NetfilterStateWatch(Read read, Resend resend, Turned turned = {},
                      std::chrono::milliseconds period = std::chrono::seconds(1));
  ~NetfilterStateWatch();
  NetfilterStateWatch(const NetfilterStateWatch&) = delete;
  NetfilterStateWatch& operator=(const NetfilterStateWatch&) = delete;

  // False when the thread cannot be created.
  bool Start();
  void Stop();

  // One look: tells a change of standing, and asks for the state when a
  // fresh heartbeat, written since the last request, says the filter lacks
  // the one in force. True when asked.
  bool PollOnce();

  // Whether this standing calls for the state again.
  static bool WantsState(NetfilterStanding standing);

 private:

  Read read_;
  Resend resend_;
  Turned turned_;
  NetfilterStanding standing_ = NetfilterStanding::kNotRunning;
  int64_t last_asked_ns_ = -1;  // the heartbeat write the last request answered
  // What that heartbeat said, while the trouble lasts.
  std::optional<std::tuple<NetfilterStanding, orvane::protocol::FilterAppliedState, uint64_t, std::optional<uint64_t>>>
      trouble_;
  PeriodicWorker worker_;  // last: stopped before the rest goes
};

}  // namespace vantorell
