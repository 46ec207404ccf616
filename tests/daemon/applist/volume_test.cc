// The volume table (classification, snapshots, lookups and their counters)
// and the watcher that keeps it current, driven by fake mount lists.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "daemon/applist/volume_watcher.h"
#include "platform/mounts/mount_lister.h"
#include "shared/json/json_text.h"
#include "tests/support/fakes/fake_mounts.h"

namespace vantorell::applist {
namespace {

// The source name follows from the device number, so dev 5 gives /dev/disk5. A network mount has
// to pass false for local, because the default is true.
MountRecord Mount(std::string point, std::string type, uint32_t dev, uint32_t subtype, bool local = true) {
  MountRecord r;
  r.mount_point = std::move(point);
  r.from_name = "/dev/disk" + std::to_string(dev);
  r.fs_type = std::move(type);
  r.dev = dev;
  r.fs_subtype = subtype;
  r.local = local;
  return r;
}

TEST(Volumes, ClassifyAndSelfCheck) {
  struct Case {
    MountRecord m;
    VolumeKind kind;
  };
  // The same subtype number means different things by type: 1 is kCiApfs on apfs but unknown on
  // hfs, while 3 is kCs on hfs but unknown on apfs. A mount that is not local stays unknown even
  // where its type and subtype would classify.
  const Case cases[] = {
      {Mount("/", "apfs", 1, 0), VolumeKind::kCs},      {Mount("/", "apfs", 1, 1), VolumeKind::kCiApfs},
      {Mount("/", "apfs", 1, 3), VolumeKind::kUnknown}, {Mount("/", "hfs", 1, 3), VolumeKind::kCs},
      {Mount("/", "hfs", 1, 2), VolumeKind::kCs},       {Mount("/", "hfs", 1, 1), VolumeKind::kUnknown},
      {Mount("/", "apfs", 1, 1, false), VolumeKind::kUnknown}, {Mount("/", "ext4", 1, 0), VolumeKind::kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyMount(c.m), c.kind) << c.m.fs_type << c.m.fs_subtype;

  // The second argument is the system's own answer about case: 0 for insensitive, 1 for sensitive,
  // negative for none. The root alone (subtype 0, kCs) would agree with 1, so the failure for 1
  // shows that the Data volume is judged before it.
  const std::vector<MountRecord> mac = {Mount("/", "apfs", 1, 0), Mount("/System/Volumes/Data", "apfs", 2, 1)};
  EXPECT_TRUE(SubtypeSelfCheckPasses(mac, 0));   // the Data volume is the boot volume
  EXPECT_FALSE(SubtypeSelfCheckPasses(mac, 1));
  EXPECT_FALSE(SubtypeSelfCheckPasses(mac, -1));
  // With no Data volume the root mount is judged, and its kCs agrees with 1. The check fails where
  // there is nothing to judge: no mount at /, a root that is not local, or a type with no known
  // kind.
  EXPECT_TRUE(SubtypeSelfCheckPasses({Mount("/", "apfs", 1, 0)}, 1));
  EXPECT_FALSE(SubtypeSelfCheckPasses({Mount("/x", "apfs", 1, 0)}, 1));
  EXPECT_FALSE(SubtypeSelfCheckPasses({Mount("/", "apfs", 1, 0, false)}, 1));
  EXPECT_FALSE(SubtypeSelfCheckPasses({Mount("/", "ext4", 1, 0)}, 1));
}

TEST(Volumes, SnapshotLookupsAndCounters) {
  VolumeTable table;
  // An empty table answers unknown and counts the call apart from misses; it is still part of the
  // nine lookups totalled below.
  EXPECT_EQ(table.Lookup(5), VolumeKind::kUnknown);
  EXPECT_EQ(table.LookupStats().lookup_before_first_build, 1u);

  // Several mounts of one device agree; a device with conflicting kinds gets no entry.
  table.Publish(BuildVolumeSnapshot({Mount("/", "apfs", 1, 1), Mount("/System/Volumes/Data", "apfs", 1, 1),
                                     Mount("/Volumes/Case", "apfs", 2, 0), Mount("/Volumes/A", "apfs", 3, 1),
                                     Mount("/Volumes/B", "apfs", 3, 0), Mount("/Volumes/Net", "nfs", 4, 0, false),
                                     Mount("devfs", "devfs", 0, 0)},
                                    1, true));
  table.Publish(nullptr);  // ignored
  auto snap = table.Current();
  EXPECT_EQ(snap->generation, 1u);
  // Only devices 1 and 2 get entries: 3 has conflicting kinds and 4 is not local. Both stay in
  // known_devices, which lets a lookup tell a mounted but unclassified device from a miss. Device
  // 0 is left out of both.
  ASSERT_EQ(snap->entries.size(), 2u);
  EXPECT_EQ(snap->known_devices, (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(snap->rows[3].kind, VolumeKind::kUnknown);
  EXPECT_EQ(snap->rows[4].kind, VolumeKind::kUnknown);

  EXPECT_EQ(table.Lookup(1), VolumeKind::kCiApfs);
  EXPECT_EQ(table.Lookup(2), VolumeKind::kCs);
  EXPECT_EQ(table.Lookup(3), VolumeKind::kUnknown);  // mounted, unclassified
  EXPECT_EQ(table.Lookup(4), VolumeKind::kUnknown);
  EXPECT_EQ(table.Lookup(0), VolumeKind::kUnknown);
  for (int i = 0; i < 3; ++i) table.Lookup(99);  // one ring slot however often it misses
  VolumeLookupStats s = table.LookupStats();
  // One lookup before the first build, two that found a kind (1 and 2), two of unknown kind (3 and
  // 4), one of device 0 and three misses of 99 make nine.
  EXPECT_EQ(s.lookups, 9u);
  EXPECT_EQ(s.lookup_unknown_kind, 2u);
  EXPECT_EQ(s.lookup_zero_dev, 1u);
  EXPECT_EQ(s.lookup_misses, 3u);
  EXPECT_EQ(s.recent_miss_devs, (std::vector<uint64_t>{99}));

  for (uint64_t dev = 100; dev < 116; ++dev) table.Lookup(dev);  // 16 newer misses push 99 out
  s = table.LookupStats();
  ASSERT_EQ(s.recent_miss_devs.size(), 16u);
  EXPECT_EQ(s.recent_miss_devs.front(), 115u);
  EXPECT_EQ(s.recent_miss_devs.back(), 100u);

  // Classification off: every kind unknown, rows kept.
  auto off = BuildVolumeSnapshot({Mount("/", "apfs", 1, 1)}, 2, false);
  EXPECT_TRUE(off->entries.empty());
  EXPECT_EQ(off->rows.size(), 1u);
}

TEST(Volumes, GetVolumesReply) {
  // The literal is split because a hex escape takes every hex digit after it, and the A would
  // otherwise become part of it. The lone byte FF is not valid UTF-8, so the reply carries the
  // replacement character EF BF BD in its place.
  auto snap = BuildVolumeSnapshot({Mount(std::string("/Volumes/\xFF" "A"), "apfs", 7, 1)}, 3, true);
  VolumeLookupStats stats;
  stats.lookups = 5;
  stats.recent_miss_devs = {9, 8};
  VolumeWatcherStats w;
  w.subtype_check = SubtypeCheck::kOk;
  w.watcher_running = true;
  w.rebuilds = 2;
  EXPECT_EQ(SerializeVolumesJson(*snap, stats, w),
            R"({"schema_version":1,"generation":3,"rebuild_started_ns":0,"rebuild_finished_ns":0,"rebuilds_in_flight":0,"lookup_misses":0,"recent_miss_devs":[9,8],"lookups":5,"lookup_zero_dev":0,"lookup_unknown_kind":0,"lookup_before_first_build":0,"subtype_check":"ok","watcher_running":true,"kqueue_ok":false,"evfilt_fs_registered":false,"evfilt_fs_events":0,"rebuilds":2,"event_rebuilds":0,"backstop_rebuilds":0,"last_poll_ns":0,"mounts":[{"mount_point":"/Volumes/)"
            "\xEF\xBF\xBD"
            R"(A","dev":7,"fs_type":"apfs","fs_subtype":1,"kind":"ci_apfs"}],"truncated":false})");
}

// Polls `done` for up to 5 s.
template <typename Fn>
bool Eventually(Fn done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Holds a watcher on fake mounts and a fake event queue. The fakes share their state with the rig,
// so a test can change it while the watcher runs. The table is declared before the watcher and so
// is destroyed after it, which the watcher needs because it publishes into that table.
struct WatcherRig {
  std::shared_ptr<mac::FakeMountLister::Shared> mounts = std::make_shared<mac::FakeMountLister::Shared>();
  std::shared_ptr<mac::FakeMountEventQueue::Shared> queue = std::make_shared<mac::FakeMountEventQueue::Shared>();
  VolumeTable table;
  std::unique_ptr<mac::VolumeWatcher> watcher;

  explicit WatcherRig(mac::VolumeWatcher::Options options, int case_answer = 0) {
    mounts->mounts = {Mount("/", "apfs", 1, 1)};
    mounts->case_answer = case_answer;
    // A local copy lets the factory own a share of the queue state; naming the member in the
    // lambda would capture the rig instead.
    auto q = queue;
    watcher = std::make_unique<mac::VolumeWatcher>(
        table, std::make_unique<mac::FakeMountLister>(mounts), options,
        [q] { return std::make_unique<mac::FakeMountEventQueue>(q); });
  }
  void SetMounts(std::vector<MountRecord> m) {
    std::lock_guard<std::mutex> lock(mounts->mutex);
    mounts->mounts = std::move(m);
  }
  int ListCalls() {
    std::lock_guard<std::mutex> lock(mounts->mutex);
    return mounts->list_calls;
  }
  VolumeWatcherStats Stats() { return watcher->status()->Load(); }
};

TEST(VolumeWatcher, EventsRebuildAtOnceAndTheBackstopOnlyOnChange) {
  mac::VolumeWatcher::Options options;
  options.poll_interval_ms = 100;
  WatcherRig rig(options);
  rig.watcher->Start();
  rig.watcher->Start();  // a second start does nothing
  ASSERT_TRUE(Eventually([&] { return rig.table.Current()->generation == 1; }));
  auto s = rig.Stats();
  EXPECT_TRUE(s.watcher_running);
  EXPECT_TRUE(s.kqueue_ok);
  EXPECT_TRUE(s.evfilt_fs_registered);
  EXPECT_EQ(s.subtype_check, SubtypeCheck::kOk);
  EXPECT_EQ(rig.table.Lookup(1), VolumeKind::kCiApfs);

  // A mount event rebuilds at once, even before the set is compared.
  rig.SetMounts({Mount("/", "apfs", 1, 1), Mount("/Volumes/Img", "apfs", 5, 0)});
  rig.queue->Post(mac::kVqMount);
  ASSERT_TRUE(Eventually([&] { return rig.Stats().event_rebuilds == 1; }));
  EXPECT_EQ(rig.table.Lookup(5), VolumeKind::kCs);
  // An event without mount flags lists and rebuilds nothing when unchanged.
  rig.queue->Post(mac::kVqLowDisk);
  ASSERT_TRUE(Eventually([&] { return rig.Stats().evfilt_fs_events == 2; }));
  // Backstop polls run and find the same set.
  const int calls = rig.ListCalls();
  ASSERT_TRUE(Eventually([&] { return rig.ListCalls() >= calls + 2; }));
  s = rig.Stats();
  EXPECT_EQ(s.event_rebuilds, 1u);
  EXPECT_EQ(s.backstop_rebuilds, 0u);
  // The build at start and the one for the mount event; the low-disk event and the polls added
  // none.
  EXPECT_EQ(s.rebuilds, 2u);
  EXPECT_GT(s.last_poll_ns, 0u);

  // A change seen only by the backstop poll.
  rig.SetMounts({Mount("/", "apfs", 1, 1)});
  ASSERT_TRUE(Eventually([&] { return rig.Stats().backstop_rebuilds == 1; }));
  EXPECT_EQ(rig.table.Lookup(5), VolumeKind::kUnknown);

  // A failing list keeps the table.
  { std::lock_guard<std::mutex> lock(rig.mounts->mutex); rig.mounts->fail = true; }
  const uint64_t gen = rig.table.Current()->generation;
  rig.queue->Post(mac::kVqMount);
  // The event is counted even though its listing fails, so the count shows that it was taken in
  // while the generation stood still.
  ASSERT_TRUE(Eventually([&] { return rig.Stats().evfilt_fs_events == 3; }));
  EXPECT_EQ(rig.table.Current()->generation, gen);

  // Made while the watcher lives but called after it is destroyed, so the handler must keep its
  // own hold on the status. The table belongs to the rig and is still there.
  auto handler = mac::MakeGetVolumesHandler(rig.table, *rig.watcher);
  rig.watcher->Stop();
  EXPECT_FALSE(rig.Stats().watcher_running);
  rig.watcher->Start();  // ignored after Stop
  EXPECT_FALSE(rig.Stats().watcher_running);
  rig.watcher.reset();
  const std::string reply = handler();  // valid without the watcher
  EXPECT_TRUE(json::IsValidJson(reply));
  EXPECT_NE(reply.find("\"watcher_running\":false"), std::string::npos);
}

TEST(VolumeWatcher, WithoutQueueThePollStillRefreshes) {
  mac::VolumeWatcher::Options options;
  options.poll_interval_ms = 50;
  options.use_kqueue = false;
  WatcherRig rig(options);
  rig.watcher->Start();
  ASSERT_TRUE(Eventually([&] { return rig.table.Current()->generation == 1; }));
  EXPECT_FALSE(rig.Stats().kqueue_ok);
  rig.SetMounts({Mount("/", "apfs", 1, 1), Mount("/Volumes/X", "apfs", 6, 1)});
  ASSERT_TRUE(Eventually([&] { return rig.table.Lookup(6) == VolumeKind::kCiApfs; }));
  // The table is published before the counter moves: wait for both.
  EXPECT_TRUE(Eventually([&] { return rig.Stats().backstop_rebuilds == 1u; }));
  EXPECT_EQ(rig.Stats().backstop_rebuilds, 1u);
}

TEST(VolumeWatcher, FailedSelfCheckLeavesEveryVolumeUnknown) {
  mac::VolumeWatcher::Options options;
  options.poll_interval_ms = 50;
  WatcherRig rig(options, /*case_answer=*/1);  // the system says case-sensitive; the table says ci
  { std::lock_guard<std::mutex> lock(rig.queue->mutex); rig.queue->fail_register = true; }
  rig.watcher->Start();
  ASSERT_TRUE(Eventually([&] { return rig.table.Current()->generation == 1; }));
  auto s = rig.Stats();
  // Subtype 1 reads as case-insensitive and answer 1 as sensitive. The disagreement turns
  // classification off for the whole table, so device 1 is unknown below although its row is kept.
  EXPECT_EQ(s.subtype_check, SubtypeCheck::kFailed);
  EXPECT_FALSE(s.kqueue_ok);
  EXPECT_FALSE(s.evfilt_fs_registered);
  EXPECT_EQ(rig.table.Lookup(1), VolumeKind::kUnknown);
  EXPECT_EQ(rig.table.Current()->rows.size(), 1u);
}

TEST(Mounts, ParseMountInfo) {
  const std::string text =
      "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
      "35 22 0:31 / /mnt/my\\040share rw master:2 - nfs4 server:/export rw\n"
      "36 22 0:40 / /run/user rw - tmpfs tmpfs rw\n"
      "garbage line\n";
  // The garbage line is skipped without failing the rest. The optional fields before the lone dash
  // vary (shared:1, master:2, none), so type and source have to be found from the dash and not by
  // column.
  auto mounts = mac::ParseMountInfo(text);
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].mount_point, "/");
  EXPECT_EQ(mounts[0].fs_type, "ext4");
  EXPECT_EQ(mounts[0].from_name, "/dev/nvme0n1p2");
  EXPECT_EQ(mounts[0].dev, mac::LinuxDeviceNumber(259, 2));
  EXPECT_TRUE(mounts[0].local);
  // The kernel writes a space in a mount point as the octal escape \040, which the parser turns
  // back.
  EXPECT_EQ(mounts[1].mount_point, "/mnt/my share");
  EXPECT_FALSE(mounts[1].local);
  EXPECT_EQ(mounts[2].dev, mac::LinuxDeviceNumber(0, 40));

  // The live table holds the device of a real file, and Linux volumes are of unknown kind.
  auto lister = mac::MakeSystemMountLister();
  std::vector<MountRecord> live;
  ASSERT_TRUE(lister->ListMounts(live));
  struct stat st {};
  ASSERT_EQ(stat("/proc/self/mountinfo", &st), 0);
  bool found = false;
  for (const auto& m : live) found = found || m.dev == static_cast<uint32_t>(st.st_dev);
  EXPECT_TRUE(found);
  EXPECT_LT(lister->CaseSensitiveAt("/"), 0);
}

TEST(Mounts, SystemQueueWakesOnTrigger) {
  auto q = mac::MakeSystemMountEventQueue();
  ASSERT_TRUE(q->Open());
  ASSERT_TRUE(q->RegisterFsEvents());
  EXPECT_FALSE(q->Wait(0).stop_triggered);
  // The trigger comes before the wait and is held for it, so a stop asked for between two waits is
  // not lost.
  q->Trigger();
  EXPECT_TRUE(q->Wait(1000).stop_triggered);
  EXPECT_FALSE(q->Wait(0).stop_triggered);  // the user event clears itself
}

}  // namespace
}  // namespace vantorell::applist
