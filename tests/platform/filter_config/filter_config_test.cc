/*
 * Exercises the configuration store directly on temporary directories, with no service or socket
 * between. A vendor value is taken through its life with the status read back at each step, then
 * rewritten by one thread while another reads it, and finally written among planted temporary
 * files to see which are swept away. Vendor values lie in vendor_configuration and the manager
 * state beside that folder, so the sweep is tried with a write of each kind.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/filter_config/filter_configuration_store.h"
#include "platform/filter_config/filter_manager_state.h"
#include "shared/fs/atomic_write.h"
#include "tests/support/files.h"

using vantorell::mac::FilterConfigurationStore;
using Status = FilterConfigurationStore::ReadStatus;


TEST(FilterConfigurationStore, ReadStatuses) {
  testsupport::TempDir t(testsupport::ScratchPath("filtercfg."));
  // The cfg folder does not exist yet, which is what makes the first read report no configuration.
  FilterConfigurationStore store(t.path() + "/cfg");
  std::string out;
  EXPECT_EQ(store.ReadVendorData("compiled_state", out), Status::kNoConfiguration);
  ASSERT_TRUE(store.SetVendorText("compiled_state", "text"));
  EXPECT_EQ(store.ReadVendorData("compiled_state", out), Status::kMissingOrNotData);
  // Twelve bytes: 7 of JSON, the NUL and 4 of tail. The length is given so that the part after the
  // NUL is kept.
  const std::string bytes("{\"a\":1}\0tail", 12);
  ASSERT_TRUE(store.SetVendorData("compiled_state", bytes));
  EXPECT_EQ(store.ReadVendorData("compiled_state", out), Status::kOk);
  EXPECT_EQ(out, bytes);
  EXPECT_TRUE(store.RemoveVendorValue("compiled_state"));
  // Removing the value leaves the configuration standing, so the status differs from the one after
  // RemoveConfiguration below.
  EXPECT_EQ(store.ReadVendorData("compiled_state", out), Status::kMissingOrNotData);
  EXPECT_FALSE(store.SetVendorData("../escape", "x"));
  EXPECT_TRUE(store.RemoveConfiguration());
  EXPECT_EQ(store.ReadVendorData("compiled_state", out), Status::kNoConfiguration);
}

TEST(FilterConfigurationStore, ReadersNeverSeeAMixture) {
  testsupport::TempDir t(testsupport::ScratchPath("filtercfg."));
  FilterConfigurationStore store(t.path());
  const std::string a(100000, 'a'), b(50000, 'b');
  // Written before the thread starts, so the reader may demand kOk each time; even a brief absence
  // during a replacement would fail.
  ASSERT_TRUE(store.SetVendorData("compiled_state", a));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) store.SetVendorData("compiled_state", i % 2 ? a : b);
    done = true;
  });
  std::string out;
  int reads = 0;
  while (!done) {
    ASSERT_EQ(store.ReadVendorData("compiled_state", out), Status::kOk);
    ASSERT_TRUE(out == a || out == b);
    ++reads;
  }
  writer.join();
  EXPECT_GT(reads, 0);
}

// A service killed between creating a temporary file and the rename leaves
// it behind, under the write's own name or the one used before. The next
// write of a vendor value, or of the manager state, takes away such old
// leftovers of its own file and nothing else: not a fresh one (a write under
// way), not another value's.
TEST(FilterConfigurationStore, AWriteRemovesStaleTemporariesOfItsFile) {
  using namespace std::chrono_literals;
  testsupport::TempDir t(testsupport::ScratchPath("filtercfg."));
  FilterConfigurationStore store(t.path());
  ASSERT_TRUE(store.SetVendorData("compiled_state", "{}"));
  const std::string vendor = t.path() + "/vendor_configuration";
  const auto stale = vantorell::fs::kStaleTempAge + 60s;
  struct Case {
    std::string entry;
    std::chrono::seconds age;
    bool removed;
  };
  const Case cases[] = {
      {vendor + "/compiled_state.data.tmp.0123456789abcdef", stale, true},
      {vendor + "/.tmp.compiled_state.4607.824", stale, true},
      {vendor + "/.tmp.compiled_state.4607.825", 60s, false},
      {vendor + "/.tmp.other_key.4607.824", stale, false},
      {vendor + "/.tmp.compiled_state.4607.x", stale, false},
      {t.path() + "/manager.json.tmp.0123456789abcdef", stale, true},
      {t.path() + "/.tmp.manager.4607.824", stale, true},
      {t.path() + "/.tmp.manager.4607.825", 60s, false},
  };
  // Planted after the first write, which created the vendor folder; the two writes that follow do
  // the sweeping.
  for (const Case& c : cases) testsupport::WriteOldFile(c.entry, "{", c.age);
  ASSERT_TRUE(store.SetVendorData("compiled_state", R"({"version":1})"));
  std::string error;
  ASSERT_TRUE(vantorell::mac::SaveFilterManagerState(t.path(), vantorell::mac::FilterManagerState{}, &error)) << error;
  for (const Case& c : cases) EXPECT_EQ(::access(c.entry.c_str(), F_OK) != 0, c.removed) << c.entry;
  std::string out;
  EXPECT_EQ(store.ReadVendorData("compiled_state", out), Status::kOk);
  EXPECT_EQ(out, R"({"version":1})");
}
