// How many of a local socket service's connections each peer may hold at
// once, decided when a connection is accepted, from the peer's uid.
//
// Root may use every slot. The console user may use every slot but root's
// reserve. Every other uid shares a small pool and may hold only a few of it,
// so no local account, however many connections it opens and leaves idle,
// can take the capacity root and the console user need.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace vantorell {

enum class PeerClass { kRoot, kConsoleUser, kOther };

// `console_uid`: the console user's uid, nullopt when nobody is logged in
// (uid_t -1 counts as nobody).
PeerClass ClassifyPeer(uint32_t uid, std::optional<uint32_t> console_uid);

struct ConnectionQuotaLimits {
  int total = 0;           // every connection together
  int root_reserve = 0;    // of `total`, kept for root alone
  int others_total = 0;    // peers that are neither root nor the console user, together
  int others_per_uid = 0;  // ... and each one of their uids
};

// Not thread-safe: its owner counts under the lock that guards its own
// connection table.
class ConnectionQuota {
 public:
  explicit ConnectionQuota(ConnectionQuotaLimits limits) : limits_(limits) {}

  // True, and the connection counted, when `peer` (uid `uid`) may hold one
  // more connection now.
  bool TryAdmit(PeerClass peer, uint32_t uid);
  // Gives back a connection admitted with the same class and uid.
  void Release(PeerClass peer, uint32_t uid);

  int busy() const { return busy_; }
  const ConnectionQuotaLimits& limits() const { return limits_; }

 private:
  ConnectionQuotaLimits limits_;
  int busy_ = 0;
  int root_busy_ = 0;
  int others_busy_ = 0;
  std::map<uint32_t, int> others_by_uid_;  // only uids holding a connection
};

}  // namespace vantorell
