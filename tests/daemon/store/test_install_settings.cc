#include <fstream>
#include <sstream>

#include "daemon/store/install_id.h"
#include "daemon/store/update_settings_store.h"
#include "store_test_util.h"

using namespace store_test;

TEST(InstallId, ValidationTable) {
  EXPECT_TRUE(vantorell::IsValidInstallId("123e4567-e89b-42d3-a456-426614174000"));
  for (const char* bad : {"123E4567-E89B-42D3-A456-426614174000", "123e4567-e89b-42d3-a456-426614174000\n",
                          "123e4567-e89b-32d3-a456-426614174000", "123e4567-e89b-42d3-c456-426614174000",
                          "123e4567e89b-42d3-a456-4266141740000", ""})
    EXPECT_FALSE(vantorell::IsValidInstallId(bad)) << bad;
}

TEST(InstallId, CreatesOnceReplacesInvalidAndKeepsValid) {
  TempDir dir;
  const std::string path = dir.path() + "/install_id";
  const std::string first = vantorell::GetOrCreateInstallId(path);
  ASSERT_TRUE(vantorell::IsValidInstallId(first));
  EXPECT_EQ(testsupport::ReadFileText(path), first);
  EXPECT_EQ(vantorell::GetOrCreateInstallId(path), first);
  testsupport::WriteFileText(path, first + "\n");
  const std::string replaced = vantorell::GetOrCreateInstallId(path);
  EXPECT_NE(replaced, first);
  EXPECT_TRUE(vantorell::IsValidInstallId(replaced));
  EXPECT_EQ(vantorell::GetOrCreateInstallId(dir.path() + "/missing-dir/id"), "");
}

TEST_F(StoreTest, UpdateSettingsChoicesAndManagedPermissions) {
  vantorell::UpdateSettingsStore settings;
  settings.Load(&store_, true, true);
  auto s = settings.Get();
  EXPECT_TRUE(s.update_check_enabled);
  EXPECT_TRUE(s.usage_ping_enabled);

  for (const char* on_value : {"00", "true", ""}) {
    ASSERT_EQ(store_.SetConfig("update_check_enabled", on_value), 0);
    settings.Load(&store_, true, true);
    EXPECT_TRUE(settings.Get().update_check_enabled) << on_value;
  }
  ASSERT_TRUE(settings.Set(&store_, false, true));
  EXPECT_FALSE(settings.Get().update_check_enabled);

  // The configuration forbids usage pings: never on, and the stored row is left alone.
  ASSERT_EQ(store_.SetConfig("usage_ping_enabled", "keep"), 0);
  settings.Load(&store_, true, false);
  ASSERT_TRUE(settings.Set(&store_, true, true));
  s = settings.Get();
  EXPECT_TRUE(s.update_check_enabled);
  EXPECT_FALSE(s.usage_ping_enabled);
  EXPECT_TRUE(s.usage_ping_managed);
  EXPECT_FALSE(s.update_check_managed);
  std::string stored;
  ASSERT_EQ(store_.GetConfig("usage_ping_enabled", stored), 0);
  EXPECT_EQ(stored, "keep");

  // A store that may have lost the choice (it replaced a damaged one, or
  // events are kept in memory) reads a usage ping never chosen in it as off,
  // until it is chosen again.
  for (const bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "replaced a damaged one");
    DidizodeConfig lost;
    ASSERT_EQ(lost.Init(in_memory ? ":memory:" : dir_.path() + "/replacing.db"), 0);
    if (!in_memory) {
      ASSERT_EQ(lost.SetConfig(DidizodeConfig::kReplacedAtKey, "2026-01-01T00:00:00Z"), 0);
    }
    vantorell::UpdateSettingsStore after;
    after.Load(&lost, true, true);
    EXPECT_FALSE(after.Get().usage_ping_enabled);
    EXPECT_TRUE(after.Get().update_check_enabled);
    ASSERT_TRUE(after.Set(&lost, true, true));
    after.Load(&lost, true, true);
    EXPECT_TRUE(after.Get().usage_ping_enabled);
  }

  EXPECT_FALSE(settings.Set(nullptr, true, true));
  vantorell::UpdateSettingsStore no_store;
  no_store.Load(nullptr, true, true);
  EXPECT_TRUE(no_store.Get().usage_ping_enabled);
}
