// Watches what the network filter says it applies and asks for the network
// state to be delivered again while the filter holds none it could read
// (none given, or one that does not decode): a configuration emptied or
// damaged under the filter is mended by the next delivery, not left until
// the rules next change. One look a second on a thread of its own; a
// filter that stays without rules gets the state again at each of its
// heartbeats.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "daemon/core/netfilter_heartbeat.h"

namespace vantorell {

class NetfilterStateWatch {
 public:
  using Read = std::function<NetfilterHeartbeat()>;
  // `again`: the filter says what it said at the last request (a later
  // heartbeat of the same trouble), worth no new log line.
  using Resend = std::function<void(const NetfilterHeartbeat&, bool again)>;

  NetfilterStateWatch(Read read, Resend resend, std::chrono::milliseconds period = std::chrono::seconds(1));
  ~NetfilterStateWatch();
  NetfilterStateWatch(const NetfilterStateWatch&) = delete;
  NetfilterStateWatch& operator=(const NetfilterStateWatch&) = delete;

  // False when the thread cannot be created.
  bool Start();
  void Stop();

  // One look: asks for the state when a fresh heartbeat, written since the
  // last request, says the filter lacks one it could read. True when asked.
  bool PollOnce();

  // Whether this heartbeat calls for the state again.
  static bool WantsState(const NetfilterHeartbeat& heartbeat);

 private:
  void Run();

  Read read_;
  Resend resend_;
  std::chrono::milliseconds period_;
  int64_t last_asked_ns_ = -1;  // the heartbeat write the last request answered
  // What that heartbeat said, while the trouble lasts.
  std::optional<std::tuple<orvane::protocol::FilterAppliedState, uint64_t, std::optional<uint64_t>>> trouble_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vantorell
