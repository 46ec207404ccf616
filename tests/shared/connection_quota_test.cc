// Connection quotas: who may take the last slots, and that giving a slot
// back makes it usable again.
#include <gtest/gtest.h>

#include "shared/connection_quota/connection_quota.h"

namespace {

using vantorell::ConnectionQuota;
using vantorell::PeerClass;

constexpr uint32_t kConsole = 501;

TEST(ConnectionQuota, ClassifiesPeers) {
  EXPECT_EQ(vantorell::ClassifyPeer(0, kConsole), PeerClass::kRoot);
  EXPECT_EQ(vantorell::ClassifyPeer(0, std::nullopt), PeerClass::kRoot);
  EXPECT_EQ(vantorell::ClassifyPeer(kConsole, kConsole), PeerClass::kConsoleUser);
  EXPECT_EQ(vantorell::ClassifyPeer(kConsole, std::nullopt), PeerClass::kOther);
  EXPECT_EQ(vantorell::ClassifyPeer(65534, kConsole), PeerClass::kOther);
  EXPECT_EQ(vantorell::ClassifyPeer(static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)), PeerClass::kOther);
}

TEST(ConnectionQuota, KeepsRoomForRootAndTheConsoleUser) {
  ConnectionQuota q({.total = 10, .root_reserve = 2, .others_total = 4, .others_per_uid = 3});
  // One uid stops at its own cap, other uids at the shared pool.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(q.TryAdmit(PeerClass::kOther, 1000));
  EXPECT_FALSE(q.TryAdmit(PeerClass::kOther, 1000));
  EXPECT_TRUE(q.TryAdmit(PeerClass::kOther, 1001));
  EXPECT_FALSE(q.TryAdmit(PeerClass::kOther, 1002));
  // The console user gets everything but root's reserve.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(q.TryAdmit(PeerClass::kConsoleUser, kConsole));
  EXPECT_FALSE(q.TryAdmit(PeerClass::kConsoleUser, kConsole));
  EXPECT_TRUE(q.TryAdmit(PeerClass::kRoot, 0));
  EXPECT_TRUE(q.TryAdmit(PeerClass::kRoot, 0));
  EXPECT_FALSE(q.TryAdmit(PeerClass::kRoot, 0));
  EXPECT_EQ(q.busy(), 10);
  // A freed root slot stays root's; a freed slot of another uid is anyone's.
  q.Release(PeerClass::kRoot, 0);
  EXPECT_FALSE(q.TryAdmit(PeerClass::kConsoleUser, kConsole));
  EXPECT_TRUE(q.TryAdmit(PeerClass::kRoot, 0));
  q.Release(PeerClass::kOther, 1000);
  EXPECT_TRUE(q.TryAdmit(PeerClass::kConsoleUser, kConsole));
  q.Release(PeerClass::kConsoleUser, kConsole);
  q.Release(PeerClass::kOther, 1001);
  EXPECT_TRUE(q.TryAdmit(PeerClass::kOther, 1002));
  EXPECT_TRUE(q.TryAdmit(PeerClass::kOther, 1002));
  EXPECT_FALSE(q.TryAdmit(PeerClass::kOther, 1003));  // full again
  // Root alone may use every slot.
  ConnectionQuota r({.total = 3, .root_reserve = 1, .others_total = 1, .others_per_uid = 1});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(r.TryAdmit(PeerClass::kRoot, 0));
  EXPECT_FALSE(r.TryAdmit(PeerClass::kRoot, 0));
}

}  // namespace
