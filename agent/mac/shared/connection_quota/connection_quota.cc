/*
 * Classes a peer by its uid and keeps the counts that decide whether one more connection fits.
 * TryAdmit passes every limit before it changes a counter, so a refusal leaves nothing to give
 * back, while each admission needs one Release with the same class and uid.
 */
#include "shared/connection_quota/connection_quota.h"

namespace vantorell {

PeerClass ClassifyPeer(uint32_t uid, std::optional<uint32_t> console_uid) {
  if (uid == 0) return PeerClass::kRoot;
  if (console_uid && *console_uid != static_cast<uint32_t>(-1) && *console_uid == uid) return PeerClass::kConsoleUser;
  return PeerClass::kOther;
}

bool ConnectionQuota::TryAdmit(PeerClass peer, uint32_t uid) {
  if (busy_ >= limits_.total) return false;
  // With total 10 and root_reserve 2, peers other than root are refused once they hold 8 together,
  // even while root holds none.
  if (peer != PeerClass::kRoot && busy_ - root_busy_ >= limits_.total - limits_.root_reserve) return false;
  if (peer == PeerClass::kOther) {
    if (others_busy_ >= limits_.others_total) return false;
    auto it = others_by_uid_.find(uid);
    if (it != others_by_uid_.end() && it->second >= limits_.others_per_uid) return false;
    // The check above sees only uids already in the map, so a zero limit must also stop a first
    // connection.
    if (limits_.others_per_uid <= 0) return false;
    ++others_by_uid_[uid];
    ++others_busy_;
  }
  if (peer == PeerClass::kRoot) ++root_busy_;
  ++busy_;
  return true;
}

void ConnectionQuota::Release(PeerClass peer, uint32_t uid) {
  if (busy_ > 0) --busy_;
  if (peer == PeerClass::kRoot && root_busy_ > 0) --root_busy_;
  if (peer == PeerClass::kOther) {
    if (others_busy_ > 0) --others_busy_;
    auto it = others_by_uid_.find(uid);
    if (it != others_by_uid_.end() && --it->second <= 0) others_by_uid_.erase(it);
  }
}

}  // namespace vantorell
