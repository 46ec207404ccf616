#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/filter_config/filter_configuration_store.h"
#include "tests/support/files.h"

using vantorell::mac::FilterConfigurationStore;
using Status = FilterConfigurationStore::ReadStatus;


TEST(FilterConfigurationStore, ReadStatuses) {
  testsupport::TempDir t(testsupport::ScratchPath("filtercfg."));
  FilterConfigurationStore store(t.path() + "/cfg");
  std::string out;
  EXPECT_EQ(store.ReadVendorData("compiled_state", out), Status::kNoConfiguration);
  ASSERT_TRUE(store.SetVendorText("compiled_state", "text"));
  EXPECT_EQ(store.ReadVendorData("compiled_state", out), Status::kMissingOrNotData);
  const std::string bytes("{\"a\":1}\0tail", 12);
  ASSERT_TRUE(store.SetVendorData("compiled_state", bytes));
  EXPECT_EQ(store.ReadVendorData("compiled_state", out), Status::kOk);
  EXPECT_EQ(out, bytes);
  EXPECT_TRUE(store.RemoveVendorValue("compiled_state"));
  EXPECT_EQ(store.ReadVendorData("compiled_state", out), Status::kMissingOrNotData);
  EXPECT_FALSE(store.SetVendorData("../escape", "x"));
  EXPECT_TRUE(store.RemoveConfiguration());
  EXPECT_EQ(store.ReadVendorData("compiled_state", out), Status::kNoConfiguration);
}

TEST(FilterConfigurationStore, ReadersNeverSeeAMixture) {
  testsupport::TempDir t(testsupport::ScratchPath("filtercfg."));
  FilterConfigurationStore store(t.path());
  const std::string a(100000, 'a'), b(50000, 'b');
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
