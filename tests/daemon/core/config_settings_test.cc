/*
 * Checks the rules by which the daemon reads its start-up configuration and server settings, and
 * the small facts and timings it derives from them. Texts go in as literals or as files in a
 * scratch folder, and the tests look at the resulting values, at error texts and at the bytes left
 * on disk. Time is passed in as a lambda over a local variable in most failure-count tests, so
 * that moving the variable moves the object's clock. The console user source is shared by the
 * whole process, so the test that replaces it must put it back at its end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/core/agent_settings.h"
#include "daemon/core/daemon_config.h"
#include "daemon/core/daemon_lock.h"
#include "daemon/core/device_facts.h"
#include "daemon/core/failure_state.h"
#include "daemon/server_link/sync_timing.h"
#include "platform/console_user/console_user.h"
#include "tests/support/files.h"
#include "tests/support/hostile_json.h"
#include "tests/support/fakes/fake_console_user_source.h"

namespace vantorell {
namespace {


using testsupport::ReadFileText;

TEST(ConfigFile, ParsingRules) {
  // Each line splits at its first equals sign, so the later ones in the URL stay part of the
  // value. Spaces and tabs are trimmed from both sides, a comment sign ends the value, and a
  // repeated key takes its last line.
  auto map = vantorell_config::ParseText(
      "# comment only\n"
      "server_url = https://h/x?a=b=c # trailing\n"
      "\tedition=\t team \n"
      "no equals sign here\n"
      " = empty key\n"
      "log_level=info\n"
      "log_level=debug\n"
      "crlf=value\r\n"
      "Edition=Personal\n");
  EXPECT_EQ(map["server_url"], "https://h/x?a=b=c");
  EXPECT_EQ(map["edition"], "team");
  EXPECT_EQ(map["log_level"], "debug");
  // The carriage return is not among the trimmed characters, so a file with CRLF line ends yields
  // values that still carry it.
  EXPECT_EQ(map["crlf"], "value\r");
  EXPECT_EQ(map["Edition"], "Personal");  // keys are case-sensitive
  EXPECT_EQ(map.count(""), 0u);
  // The five are server_url, edition, log_level, crlf and Edition. Reading with [] adds a missing
  // key, so this count catches surplus entries, while the value checks above catch missing ones.
  EXPECT_EQ(map.size(), 5u);
  EXPECT_TRUE(vantorell_config::ParseText("# only\n\n  # more\n").empty());
  EXPECT_TRUE(vantorell_config::ParseFile(nullptr).empty());
  EXPECT_TRUE(vantorell_config::ParseFile("/nonexistent/orvane.conf").empty());
}

TEST(ConfigFile, BooleansAndEditions) {
  // Case and surrounding blanks do not matter, but the word must be one of the known ones: "on"
  // and "enabled" read as false here, not as true.
  for (const char* t : {"1", "true", "yes", " TRUE ", "Yes\t"}) EXPECT_TRUE(vantorell_config::ParseBoolField(t)) << t;
  for (const char* f : {"", "  ", "on", "2", "enabled", "0", "no"}) EXPECT_FALSE(vantorell_config::ParseBoolField(f)) << f;
  // Read as a word: yes, no, or neither.
  for (const char* f : {"0", "false", " NO "}) EXPECT_EQ(vantorell_config::ReadBoolWord(f), false) << f;
  // ReadBoolWord keeps apart what ParseBoolField folds together: "off" gives nullopt while "0"
  // gives false, so a caller can tell an unreadable word from a plain no.
  for (const char* t : {"1", "Yes"}) EXPECT_EQ(vantorell_config::ReadBoolWord(t), true) << t;
  for (const char* n : {"", "on", "off", "2"}) EXPECT_EQ(vantorell_config::ReadBoolWord(n), std::nullopt) << n;

  // Starts as personal so that the first check proves the empty value writes team into it and does
  // not merely leave it as it was.
  Edition e = kEditionPersonal;
  std::string err;
  EXPECT_TRUE(ParseEdition("", e, err));
  EXPECT_EQ(e, kEditionTeam);
  EXPECT_TRUE(ParseEdition("Personal", e, err));
  EXPECT_EQ(e, kEditionPersonal);
  EXPECT_FALSE(ParseEdition("Teams", e, err));
  EXPECT_EQ(err, "unknown edition value: Teams (expected: team, personal)");
  EXPECT_FALSE(ParseEdition(" team", e, err));  // the value is not trimmed here
}

// The personal edition must run offline. With nothing in the file it switches offline on by
// itself, but an explicit false contradicts the edition and is refused, not silently overruled.
TEST(ConfigFile, EditionDefaults) {
  struct Case {
    Edition edition;
    // Three states matter here: nullopt means the file does not mention offline mode, which is
    // treated differently from a written false.
    std::optional<bool> in_file;
    bool mode_set;
    bool ok;
    bool offline_after;
    int mode_after;
  };
  // In the second row personal with nothing set ends offline with mode 1. In the fourth the
  // written false makes the call fail, and both offline and mode keep their starting values, false
  // and 0.
  const Case cases[] = {
      {kEditionTeam, std::nullopt, false, true, false, 0},
      {kEditionPersonal, std::nullopt, false, true, true, 1},
      {kEditionPersonal, true, false, true, true, 1},
      {kEditionPersonal, false, false, false, false, 0},
      {kEditionPersonal, std::nullopt, true, true, true, 0},  // a loaded mode stays
  };
  for (const auto& c : cases) {
    Edition edition = c.edition;
    std::optional<bool> in_file = c.in_file;
    bool mode_set = c.mode_set;
    bool offline = false;
    bool audit_upload = true;
    int32_t mode = 0;
    std::string err;
    // The view works on the caller's variables, since the results are read back from the locals
    // below. That is why each row is copied into fresh locals first: the table is const and a row
    // must not see the changes of the one before.
    EditionConfigView view{edition, in_file, mode_set, offline, audit_upload, mode};
    EXPECT_EQ(ApplyEditionDefaults(view, err), c.ok);
    EXPECT_EQ(offline, c.offline_after);
    EXPECT_EQ(mode, c.mode_after);
    if (c.edition == kEditionPersonal && c.ok) {
      EXPECT_FALSE(audit_upload);
    }
    if (!c.ok) {
      EXPECT_EQ(err, "edition=personal requires offline_mode=true; explicit offline_mode=0 is a configuration error.");
    }
  }
}

TEST(ConfigFile, SelfUpdatePathDefaults) {
  DaemonConfig team;
  // The first argument holds the keys found in the file; empty means that nothing was written, so
  // both paths get their defaults.
  ApplySelfUpdatePathDefaults({}, team);
  EXPECT_EQ(team.healthy_stamp_path, "/Library/Application Support/Orvane/daemon-healthy.stamp");
  EXPECT_EQ(team.last_update_result_path, "/Library/Application Support/Orvane/last_update_result.json");
  DaemonConfig personal;
  personal.edition = kEditionPersonal;
  // A state folder of its own does not bring the personal edition a stamp path: it stays empty.
  personal.state_dir = "/elsewhere";
  ApplySelfUpdatePathDefaults({}, personal);
  EXPECT_EQ(personal.healthy_stamp_path, "");
  // A key that is present counts as set even with an empty value. The object still holds the
  // defaults from the first call, so the empty stamp path must overwrite one and not be taken for
  // a missing key.
  ApplySelfUpdatePathDefaults({{"healthy_stamp_path", ""}, {"last_update_result_path", "/r"}}, team);
  EXPECT_EQ(team.healthy_stamp_path, "");
  EXPECT_EQ(team.last_update_result_path, "/r");
}

TEST(AgentSettings, RangesTypesAndAlwaysSetMembers) {
  AgentSettings s;
  // An empty object is a valid load in which each member looked at here takes its default.
  ASSERT_TRUE(s.LoadFromJSON("{}"));
  EXPECT_EQ(s.heartbeat_interval, 60);
  EXPECT_TRUE(s.ai_tool_scan);
  EXPECT_TRUE(s.report_console_user);
  EXPECT_EQ(s.raw_json, "{}");

  struct Case {
    const char* json;
    std::function<bool(const AgentSettings&)> check;
  };
  // For these members a wrong type or an out-of-range number does not fail the load; the member
  // just takes its default. Heartbeat accepts 10 to 86400 with both ends included, so 9 and 86401
  // both give 60. For the two override members the fallback is 0. In the last row the first of two
  // equal keys wins, the opposite of the configuration file, where the last line does.
  const Case cases[] = {
      {R"({"working_mode":1})", [](const AgentSettings& a) { return a.working_mode == 1 && a.working_mode_set; }},
      {R"({"heartbeat_interval":9})", [](const AgentSettings& a) { return a.heartbeat_interval == 60; }},
      {R"({"heartbeat_interval":86401})", [](const AgentSettings& a) { return a.heartbeat_interval == 60; }},
      {R"({"heartbeat_interval":10})", [](const AgentSettings& a) { return a.heartbeat_interval == 10; }},
      {R"({"heartbeat_interval":86400})", [](const AgentSettings& a) { return a.heartbeat_interval == 86400; }},
      {R"({"heartbeat_interval":60.0})", [](const AgentSettings& a) { return a.heartbeat_interval == 60; }},
      {R"({"event_batch_size":0})", [](const AgentSettings& a) { return a.event_batch_size == 100; }},
      {R"({"event_batch_size":2000})", [](const AgentSettings& a) { return a.event_batch_size == 2000; }},
      {R"({"event_rollup_min_count":1})", [](const AgentSettings& a) { return a.event_rollup_min_count == 10; }},
      {R"({"event_rollup_min_count":10000})", [](const AgentSettings& a) { return a.event_rollup_min_count == 10000; }},
      {R"({"log_level":"trace"})", [](const AgentSettings& a) { return a.log_level == "info"; }},
      {R"({"log_level":"INFO"})", [](const AgentSettings& a) { return a.log_level == "info"; }},
      {R"({"log_level":"warn"})", [](const AgentSettings& a) { return a.log_level == "warn"; }},
      {R"({"event_retention_days":366})", [](const AgentSettings& a) { return a.event_retention_days_override == 0; }},
      {R"({"event_retention_days":"30"})", [](const AgentSettings& a) { return a.event_retention_days_override == 0; }},
      {R"({"event_store_max_rows":9999})", [](const AgentSettings& a) { return a.event_store_max_rows_override == 0; }},
      {R"({"event_store_max_rows":500000})", [](const AgentSettings& a) { return a.event_store_max_rows_override == 500000; }},
      {R"({"ai_tool_scan":0})", [](const AgentSettings& a) { return a.ai_tool_scan; }},
      {R"({"working_mode":1,"working_mode":0})", [](const AgentSettings& a) { return a.working_mode == 1; }},
  };
  for (const auto& c : cases) {
    AgentSettings a;
    ASSERT_TRUE(a.LoadFromJSON(c.json)) << c.json;
    EXPECT_TRUE(c.check(a)) << c.json;
  }
  AgentSettings kept;
  // Differs from the default of 60, so a failed load that reset the members before noticing the
  // bad text would show up below.
  kept.heartbeat_interval = 300;
  EXPECT_FALSE(kept.LoadFromJSON("[1]"));
  EXPECT_FALSE(kept.LoadFromJSON("{} extra"));
  EXPECT_FALSE(kept.LoadFromJSON(""));
  EXPECT_FALSE(kept.LoadFromJSON(nullptr));
  EXPECT_EQ(kept.heartbeat_interval, 300);
}

// A setting whose default would loosen enforcement (learning mode, break
// glass allowed, local decisions kept off the server), sent wrong, refuses
// the whole baseline, and the whole override: the record in force stays and
// the error names it.
TEST(AgentSettings, LooseningSettingsSentWrongAreRefusedNeverDefaulted) {
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"working_mode":"1"})", "working_mode is a string; expected the integer 0 or 1"},
      {R"({"working_mode":2})", "working_mode is the number 2; expected the integer 0 or 1"},
      {R"({"working_mode":-1})", "working_mode is the number -1; expected the integer 0 or 1"},
      {R"({"working_mode":1.0})", "working_mode is a number that is not a whole 32-bit one; expected the integer 0 or 1"},
      {R"({"working_mode":null})", "working_mode is null; expected the integer 0 or 1"},
      {R"({"working_mode":1,"break_glass_enabled":"false"})", "break_glass_enabled is a string; expected true or false"},
      {R"({"local_policy_audit_upload":1})", "local_policy_audit_upload is the number 1; expected true or false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    AgentSettings kept;
    // Starts from the strict value of each of the three settings, so that falling back to a looser
    // default would change at least one of the checks below.
    ASSERT_TRUE(kept.LoadFromJSON(R"({"working_mode":1,"break_glass_enabled":false,"local_policy_audit_upload":true})"));
    const AgentSettings before = kept;
    std::string error;
    EXPECT_FALSE(kept.LoadFromJSON(c.json, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(kept.working_mode, 1);
    EXPECT_FALSE(kept.break_glass_enabled);
    EXPECT_TRUE(kept.local_policy_audit_upload);
    // The stored text must stay in step with the members: a refused load may not leave the new
    // text beside the old values.
    EXPECT_EQ(kept.raw_json, before.raw_json);

    error.clear();
    // Drops the closing brace and adds a valid member, so {"working_mode":2} becomes
    // {"working_mode":2,"heartbeat_interval":120}. The bad member must still decide the outcome of
    // the whole text.
    EXPECT_FALSE(kept.LoadOverrideFromJSON((std::string(c.json).substr(0, std::string(c.json).size() - 1) +
                                            R"(,"heartbeat_interval":120})").c_str(),
                                           &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(kept.working_mode, 1);
    EXPECT_FALSE(kept.break_glass_enabled);
    EXPECT_TRUE(kept.local_policy_audit_upload);
    // The valid heartbeat sent beside the bad member is not taken over either, which shows that
    // nothing is applied piece by piece.
    EXPECT_NE(kept.heartbeat_interval, 120);
  }
}

// Settings from the server and the failure file nested deeper than a stack
// can follow: refused, and what was in force stays.
TEST(AgentSettings, HostileNestingKeepsSettingsAndFailureState) {
  testsupport::TempDir scratch(testsupport::ScratchPath("orvane_core_cfg"));
  const std::string path = scratch.path() + "/failure-state.json";
  for (const auto& c : testsupport::HostileJsonCases()) {
    SCOPED_TRACE(c.name);
    AgentSettings kept;
    kept.heartbeat_interval = 300;
    EXPECT_FALSE(kept.LoadFromJSON(c.text.c_str()));
    EXPECT_EQ(kept.heartbeat_interval, 300);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the next line opens the same path.
    std::ofstream(path, std::ios::trunc) << c.text;
    // An unusable file counts as no failures on record; the constructor must survive the nesting
    // just as the settings parser does.
    EXPECT_EQ(FailureState(path, 300, [] { return int64_t{5000}; }).count(), 0);
  }
}

TEST(AgentSettings, OverrideKeepsProtectedMembers) {
  AgentSettings s;
  ASSERT_TRUE(s.LoadFromJSON(R"({"heartbeat_interval":300,"event_retention_days":30,"ai_tool_scan":true})"));
  // The override changes working_mode but not ai_tool_scan, which keeps the baseline's true.
  // Members it does not mention also stay, and raw_json goes on holding the baseline's text, not
  // the override's.
  ASSERT_TRUE(s.LoadOverrideFromJSON(R"({"working_mode":1,"ai_tool_scan":false})"));
  EXPECT_EQ(s.heartbeat_interval, 300);
  EXPECT_EQ(s.working_mode, 1);
  EXPECT_TRUE(s.ai_tool_scan);
  EXPECT_EQ(s.event_retention_days_override, 30);
  EXPECT_EQ(s.raw_json, R"({"heartbeat_interval":300,"event_retention_days":30,"ai_tool_scan":true})");
}

TEST(FailureState, BackoffLadderWindowAndFile) {
  testsupport::TempDir scratch(testsupport::ScratchPath("orvane_core_cfg"));
  const std::string& dir = scratch.path();
  std::string path = dir + "/failure-state.json";
  int64_t now = 1000000;
  FailureState fs(path, 300, [&] { return now; });
  // The wait grows with the number of failures in a row and stops at 1800: the fourth and the
  // fifth give the same.
  const uint32_t ladder[] = {30, 120, 600, 1800, 1800};
  for (uint32_t want : ladder) {
    fs.RecordFailure();
    EXPECT_EQ(fs.BackoffSeconds(), want);
    now += 10;
  }
  // The fifth failure falls at 1000000 + 4 * 10 = 1000040; the loop then moves the clock on once
  // more, to 1000050.
  EXPECT_EQ(ReadFileText(path), "{\"count\":5,\"last_failure_at\":1000040}");
  // Takes back the loop's last 10 seconds, so the clock stands at 1000341, 301 seconds after the
  // last failure. That is just outside the window of 300, so the next failure counts as the first
  // again.
  now += 301 - 10;
  fs.RecordFailure();
  EXPECT_EQ(fs.BackoffSeconds(), 30u);
  fs.RecordSuccess();
  EXPECT_EQ(ReadFileText(path), "{\"count\":0,\"last_failure_at\":0}");
  EXPECT_EQ(fs.BackoffSeconds(), 0u);
  // A success with no failure on record writes nothing (no file says none).
  std::filesystem::remove(path);
  fs.RecordSuccess();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FailureState, LoadNormalisation) {
  testsupport::TempDir scratch(testsupport::ScratchPath("orvane_core_cfg"));
  const std::string& dir = scratch.path();
  std::string path = dir + "/fs.json";
  int64_t now = 5000;
  auto load = [&](const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
    return FailureState(path, 300, [&] { return now; });
  };
  {
    // Recorded 200 seconds before the clock's 5000, so inside the window of 300: the count of 3
    // survives the restart, and one more failure makes it the fourth, worth 1800 seconds.
    FailureState fs = load("{\"count\":3,\"last_failure_at\":4800}");
    EXPECT_EQ(fs.count(), 3);
    fs.RecordFailure();
    EXPECT_EQ(fs.BackoffSeconds(), 1800u);
  }
  // Here the last failure is 400 seconds old, so the count is dropped already on loading.
  EXPECT_EQ(load("{\"count\":3,\"last_failure_at\":4600}").count(), 0);
  // Values that parse but make no sense, such as a negative count or a count sent as a string, are
  // read as none and not repaired.
  EXPECT_EQ(load("{\"count\":-5,\"last_failure_at\":0}").count(), 0);
  EXPECT_EQ(load("{\"count\":\"3\",\"last_failure_at\":4900}").count(), 0);
  EXPECT_EQ(load("not json").count(), 0);
  EXPECT_EQ(load("").count(), 0);
  // A leftover at the old fixed temporary name neither spoils nor holds the
  // write (each write makes a fresh temporary file), and is left alone.
  std::ofstream(path + ".tmp") << "garbage garbage garbage garbage";
  // The file is still empty from the last load above, so this object starts at 0 and its first
  // failure writes a count of 1.
  FailureState fs(path, 300, [&] { return now; });
  fs.RecordFailure();
  EXPECT_EQ(ReadFileText(path), "{\"count\":1,\"last_failure_at\":5000}");
  EXPECT_EQ(ReadFileText(path + ".tmp"), "garbage garbage garbage garbage");

  // The state file sits in the database's own folder; a database name without a folder gives a
  // bare file name, not one at the root.
  EXPECT_EQ(FailureState::PathForDatabase("/x/y/orvane.db"), "/x/y/failure-state.json");
  EXPECT_EQ(FailureState::PathForDatabase("orvane.db"), "failure-state.json");
}

// A file that does not read is kept aside as it was, never written over:
// the next write makes a new one.
TEST(FailureState, AFileThatDoesNotReadIsKeptAside) {
  testsupport::TempDir scratch(testsupport::ScratchPath("orvane_core_cfg"));
  const std::string path = scratch.path() + "/fs.json";
  // Cut off in the middle of a number, as a write that was interrupted could leave it.
  const std::string damaged = "{\"count\":3,\"last_failure_at\":49";
  std::ofstream(path) << damaged;
  int64_t now = 5000;
  FailureState fs(path, 300, [&] { return now; });
  EXPECT_EQ(fs.count(), 0);
  fs.RecordFailure();
  EXPECT_EQ(ReadFileText(path), "{\"count\":1,\"last_failure_at\":5000}");
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(scratch.path())) {
    // The rest of the name varies, so only the beginning is compared; rfind with position 0 looks
    // nowhere but at the start.
    if (e.path().filename().string().rfind("fs.json.unreadable-", 0) == 0) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  // Byte for byte the damaged text, so whoever looks into the failure later still has the
  // evidence.
  EXPECT_EQ(ReadFileText(aside[0]), damaged);
}

TEST(FailureState, MissingFolderIsReportedAndNotFatal) {
  testsupport::TempDir scratch(testsupport::ScratchPath("orvane_core_cfg"));
  const std::string& dir = scratch.path();
  FailureState fs(dir + "/gone/fs.json", 300);
  // Capture starts after the object is built, so the message searched for below must come from the
  // failed write and not from loading.
  testing::internal::CaptureStderr();
  fs.RecordFailure();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("failure_state: " + dir + "/gone/fs.json could not be written (No such file or directory)"),
            std::string::npos)
      << err;
  // The count lives in memory too: the wait still applies in this process although nothing reached
  // the disk.
  EXPECT_EQ(fs.BackoffSeconds(), 30u);
}

TEST(DaemonLock, SecondHolderIsRefused) {
  testsupport::TempDir scratch(testsupport::ScratchPath("orvane_core_cfg"));
  const std::string& dir = scratch.path();
  std::string path = dir + "/run/orvane/orvaned.lock";
  // Neither folder below the scratch folder exists yet, so taking the lock must also create them.
  int fd = acquire_daemon_lock(path);
  ASSERT_GE(fd, 0);
  // The second attempt comes from the same process and is still refused, so the lock also keeps
  // apart two holders within one process.
  EXPECT_EQ(acquire_daemon_lock(path), -1);
  EXPECT_EQ(acquire_daemon_lock(""), -1);
  // The descriptor is the lock: the caller owns it, must keep it open for as long as it holds the
  // lock, and gives the lock up by closing it.
  close(fd);
  int again = acquire_daemon_lock(path);
  EXPECT_GE(again, 0);
  close(again);
}

TEST(DeviceFacts, PureRules) {
  EXPECT_EQ(mac_system_info::NormalizeArch("aarch64"), "arm64");
  EXPECT_EQ(mac_system_info::NormalizeArch("arm64"), "arm64");
  EXPECT_EQ(mac_system_info::NormalizeArch("i386"), "i386");
  // Accounts with a uid below 500 do not count as a real console user, and 500 itself is the first
  // that does.
  EXPECT_EQ(mac_system_info::ConsoleUserNameIfReal("root", 0), "");
  EXPECT_EQ(mac_system_info::ConsoleUserNameIfReal("svc", 499), "");
  EXPECT_EQ(mac_system_info::ConsoleUserNameIfReal("dana", 500), "dana");
  EXPECT_EQ(mac_system_info::Os(), "macos");
  // A plausible boot: after 2001 (failures read as 0) and not in the future.
  const int64_t boot = mac_system_info::BootTime();
  EXPECT_GT(boot, 1'000'000'000) << boot;
  EXPECT_LE(boot, static_cast<int64_t>(::time(nullptr)));
  EXPECT_FALSE(mac_system_info::OsVersion().empty());
}

TEST(DeviceFacts, ConsoleUserFromLocalActiveSession) {
  testsupport::TempDir scratch(testsupport::ScratchPath("orvane_core_cfg"));
  const std::string& dir = scratch.path();
  // One file per session. The first is active but remote and the second local but not active, so
  // only the third meets both conditions.
  std::ofstream(dir + "/3") << "UID=1001\nUSER=remote\nACTIVE=1\nREMOTE=1\nCLASS=user\n";
  std::ofstream(dir + "/4") << "UID=1002\nUSER=idle\nACTIVE=0\nREMOTE=0\nCLASS=user\n";
  std::ofstream(dir + "/5") << "UID=1000\nUSER=dana\nACTIVE=1\nREMOTE=0\nCLASS=user\nSEAT=seat0\n";
  mac::LogindConsoleUserSource source(dir);
  auto user = source.Current();
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->name, "dana");
  EXPECT_EQ(user->uid, 1000u);
  EXPECT_FALSE(mac::LogindConsoleUserSource(dir + "/missing").Current().has_value());
  EXPECT_FALSE(mac::LogindConsoleUserSource(dir).Recheck().has_value()) << "no session found yet";

  // A recheck reads again only the session the last look found the user in.
  std::ofstream(dir + "/5") << "UID=1001\nUSER=lee\nACTIVE=1\nREMOTE=0\nCLASS=user\n";
  // The same session now belongs to another user, and the recheck must report the new one, not
  // what the last look remembered.
  ASSERT_TRUE(source.Recheck().has_value());
  EXPECT_EQ(source.Recheck()->uid, 1001u);
  std::ofstream(dir + "/5") << "UID=1001\nUSER=lee\nACTIVE=0\nREMOTE=0\nCLASS=user\n";
  std::ofstream(dir + "/6") << "UID=1003\nUSER=kim\nACTIVE=1\nREMOTE=0\nCLASS=user\n";
  EXPECT_FALSE(source.Recheck().has_value()) << "the session left the console: nobody known, no search";
  // Only a full look searches the folder. It finds the user in the new session and remembers that
  // one, so the recheck below reads file 6 instead of 5.
  EXPECT_EQ(source.Current()->uid, 1003u);
  EXPECT_EQ(source.Recheck()->uid, 1003u);

  mac::SetProcessConsoleUserSource(std::make_shared<mac::FakeConsoleUserSource>(mac::ConsoleUser{"svc", 499}));
  // The uid rule also applies on the way through the process-wide source: 499 is too low, so the
  // name is withheld.
  EXPECT_EQ(mac_system_info::ConsoleUser(), "");
  mac::SetProcessConsoleUserSource(std::make_shared<mac::FakeConsoleUserSource>(mac::ConsoleUser{"lee", 501}));
  EXPECT_EQ(mac_system_info::ConsoleUser(), "lee");
  EXPECT_EQ(devicefacts::SystemSources().console_user(), "lee");
  // The source outlives this test, so the fake is removed before another test in the same process
  // can ask for the console user.
  mac::SetProcessConsoleUserSource(nullptr);
}

TEST(SyncTiming, NextDelay) {
  // A result of -4 asks for another sync at once. After a 0 the interval decides, 60 seconds
  // giving 60000 ms, and an interval of 0 is raised to one second so that the loop cannot spin.
  EXPECT_EQ(NextSyncDelayMs(-4, false, false, 60, 0, 12345), 0);
  EXPECT_EQ(NextSyncDelayMs(0, false, false, 60, 0, 12345), 60000);
  EXPECT_EQ(NextSyncDelayMs(0, false, false, 0, 0, 12345), 1000);
  // The delay is the random number modulo 2001, here 2008 % 2001 = 7, so it spreads over 0 to 2000
  // ms. With 2 in place of 1 the next line gets the full interval again.
  EXPECT_EQ(NextSyncDelayMs(0, true, false, 60, 1, 2001 + 7), 7);
  EXPECT_EQ(NextSyncDelayMs(0, true, false, 60, 2, 7), 60000);
  // Whatever the random number, the delay after a -1 stays between one second and the interval.
  // The last value exceeds a signed 32-bit integer and would give a negative delay if it were
  // narrowed to one.
  for (uint32_t r : {0u, 1u, 58000u, 58001u, 4000000000u}) {
    long long d = NextSyncDelayMs(-1, false, false, 60, 0, r);
    EXPECT_GE(d, 1000);
    EXPECT_LE(d, 60000);
  }
  EXPECT_EQ(LongPollWaitSeconds(60), 50);
  // A short interval is raised to a wait of 10 seconds, while 60 above is brought down to 50.
  EXPECT_EQ(LongPollWaitSeconds(5), 10);
}

}  // namespace
}  // namespace vantorell
