// Break glass through a real orvaned: the right obtained with orvanectl from
// the authority, the bounds, a deny recorded as logged during the pause, its
// audit events, and enforcement back once the pause is ended; on a full disk
// no pause starts without its record, and one that ends there keeps the
// record of its end until it is stored; a wake after a sleep past the
// expiry ends the pause (the test build's wall clock stepped ahead). The
// expiry on the steady clock (and its audit event) is shown with an injected
// clock in break_glass_test.cc, so no test waits out a real minute.
#include <sys/stat.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sqlite3.h>

#include "tests/ctl/daemon_harness.h"
#include "tests/support/files.h"
#include "tests/support/full_disk.h"
#include "tests/support/private_bus.h"
#include "tests/support/real_daemon.h"

namespace {

using ctltest::RealDaemon;
using ctltest::RunResult;

const char kPolicy[] =
    R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"ssh-keys","path":"/Users/*/.ssh/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
    R"("network_rules":[],"agents":[]})";

std::string OpenKeyLine() {
  return std::string(R"({"type":"AUTH_OPEN","fflag":1,"process":)") + ctltest::kAgentProcess() +
         R"(,"file":"/Users/dev/.ssh/id_rsa"})";
}

// The daemon's state folder on a small disk of its own (the policy written
// again on it), the fixture authority and the daemon started, and the right
// obtained: `auth_ref`, empty when something did not start. Null, with
// `why`, where this machine cannot mount a disk.
std::unique_ptr<testsupport::SmallTmpfs> StartOnASmallDisk(RealDaemon& daemon, std::string& auth_ref,
                                                           std::string& why) {
  const std::string policy = testsupport::ReadFileText(daemon.state() + "/applist_local_policy.json");
  std::unique_ptr<testsupport::SmallTmpfs> disk = testsupport::SmallTmpfs::Mount(daemon.state(), 8 << 20, &why);
  if (!disk) return disk;
  testsupport::WriteFileText(daemon.state() + "/applist_local_policy.json", policy);
  if (!daemon.StartFixtureAuthority({"0:open-sesame"}) || !daemon.Start()) return disk;
  const RunResult authorize = daemon.Ctl({"authorize", "--password-stdin"}, "open-sesame\n");
  if (authorize.exit_code == 0) auth_ref = authorize.out.substr(0, authorize.out.find('\n'));
  return disk;
}

rapidjson::Document StatusOf(const RealDaemon& daemon) {
  rapidjson::Document doc;
  doc.Parse(daemon.Ctl({"status"}).out.c_str());
  return doc;
}

// The write right from the fixture authority ("0:open-sesame"), or empty.
std::string AuthRef(const RealDaemon& daemon) {
  const RunResult authorize = daemon.Ctl({"authorize", "--password-stdin"}, "open-sesame\n");
  return authorize.exit_code == 0 ? authorize.out.substr(0, authorize.out.find('\n')) : std::string();
}

// A pause of ten minutes with `justification`: true once it runs.
bool Pause(const RealDaemon& daemon, const std::string& justification) {
  const std::string auth_ref = AuthRef(daemon);
  return !auth_ref.empty() && daemon.Ctl({"--auth-ref", auth_ref, "set-break-glass", "--justification",
                                          justification, "--ttl-seconds", "600"})
                                      .exit_code == 0;
}

// The daemon killed, with no chance to record anything, and reaped.
void Kill(RealDaemon& daemon) {
  daemon.process()->Signal(SIGKILL);
  ASSERT_EQ(daemon.process()->WaitExit(std::chrono::seconds(10)), 128 + SIGKILL);
  daemon.Stop();
}

// How many rows of `event_type` get_events lists.
size_t Records(const RealDaemon& daemon, const std::string& event_type) {
  const std::string events = daemon.Request(R"({"cmd":"get_events","limit":200})");
  const std::string needle = "\"event_type\":\"" + event_type + "\"";
  size_t n = 0;
  for (size_t at = events.find(needle); at != std::string::npos; at = events.find(needle, at + 1)) ++n;
  return n;
}

TEST(BreakGlassDaemon, PauseWithARightThenEnforcementReturns) {
  RealDaemon::Options options;
  options.local_policy = kPolicy;
  RealDaemon daemon(options);
  ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  // An administrator obtains the policy-write right from a shell.
  RunResult authorize = daemon.Ctl({"authorize", "--password-stdin"}, "open-sesame\n");
  ASSERT_EQ(authorize.exit_code, 0) << authorize.err;
  const std::string auth_ref = authorize.out.substr(0, authorize.out.find('\n'));
  ASSERT_EQ(auth_ref.size(), 44u);
  RunResult wrong = daemon.Ctl({"authorize", "--password-stdin"}, "guess\n");
  EXPECT_EQ(wrong.exit_code, 1);

  // Bounds are checked by the daemon too (the tool itself refuses 59).
  EXPECT_EQ(ctltest::SendLine(daemon.ctl_socket(),
                              R"({"cmd":"set_break_glass","enable":true,"justification":"j","ttl_seconds":59,"auth_ref":")" +
                                  auth_ref + "\"}"),
            "{\"ok\":false,\"code\":\"E_TTL_OUT_OF_RANGE\",\"error\":\"ttl_seconds must be int [60, 86400]\"}");
  RunResult forged = daemon.Ctl({"--auth-ref", ctltest::kTestAuthRef(), "set-break-glass", "--justification", "j",
                                 "--ttl-seconds", "60"});
  EXPECT_EQ(forged.exit_code, 1);
  EXPECT_NE(forged.err.find("E_AUTH_FAILED"), std::string::npos) << forged.err;

  // Before the pause an agent's read of a key is denied.
  ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind("{\"answer\":\"auth\",\"result\":\"allow\"", 0), 0u);
  EXPECT_EQ(daemon.Inject(OpenKeyLine()).rfind("{\"answer\":\"flags\",\"flags\":0,", 0), 0u);

  RunResult on = daemon.Ctl({"--auth-ref", auth_ref, "set-break-glass", "--justification", "incident 42",
                             "--ttl-seconds", "60"});
  ASSERT_EQ(on.exit_code, 0) << on.err;
  EXPECT_EQ(on.out.rfind("{\"ok\":true,\"status\":{\"enabled\":true,", 0), 0u) << on.out;
  EXPECT_NE(on.out.find("\"justification\":\"incident 42\"},\"admin_enabled\":true}"), std::string::npos);
  rapidjson::Document status;
  RunResult st = daemon.Ctl({"status"});
  status.Parse(st.out.c_str());
  ASSERT_TRUE(status.IsObject()) << st.out;
  EXPECT_TRUE(status["break_glass"].GetBool());
  EXPECT_STREQ(status["effective_posture"].GetString(), "observing");

  // During the pause the same read is allowed and recorded as logged.
  EXPECT_EQ(daemon.Inject(OpenKeyLine()).rfind("{\"answer\":\"flags\",\"flags\":1,", 0), 0u);
  std::string events = daemon.WaitForEvents("\"action\":\"logged\"");
  EXPECT_NE(events.find("\"target_path\":\"/Users/dev/.ssh/id_rsa\""), std::string::npos) << events;
  EXPECT_NE(events.find("\"event_type\":\"break_glass_activated\""), std::string::npos) << events;

  // Ending the pause is audited with the pause that ended; enforcement is
  // back: the read is denied again (the agent is started anew: the daemon's
  // clean-up forgets injected processes that never lived).
  RunResult off = daemon.Ctl({"--auth-ref", auth_ref, "set-break-glass", "--disable"});
  ASSERT_EQ(off.exit_code, 0) << off.err;
  EXPECT_EQ(daemon.Ctl({"get-break-glass-status"}).out,
            "{\"ok\":true,\"status\":{\"enabled\":false,\"enabled_at_unix\":0,\"expires_at_unix\":0,"
            "\"justification\":\"\"},\"admin_enabled\":true}\n");
  std::string ended = daemon.WaitForEvents("break_glass_disabled");
  EXPECT_NE(ended.find("\"event_type\":\"break_glass_disabled\""), std::string::npos) << ended;
  EXPECT_NE(ended.find("\\\"ttl_seconds\\\":60,\\\"justification\\\":\\\"incident 42\\\""), std::string::npos)
      << ended;
  ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind("{\"answer\":\"auth\",\"result\":\"allow\"", 0), 0u);
  std::string again = daemon.Inject(OpenKeyLine());
  EXPECT_EQ(again.rfind("{\"answer\":\"flags\",\"flags\":0,", 0), 0u) << again;
}

// The machine slept past a pause's expiry (the wall clock stepped beyond it
// while the steady clock stood still): at the wake logind announces, the
// pause ends with its expiry on record and enforcement is back.
TEST(BreakGlassDaemon, AWakePastTheExpiryEndsThePauseOnRecord) {
  testsupport::PrivateBus bus;
  ASSERT_TRUE(bus.Up()) << bus.log();
  testsupport::TempDir dir;
  const std::string wall_file = dir / "wall_ahead";
  testsupport::WriteFileText(wall_file, "0\n");
  RealDaemon::Options options;
  options.local_policy = kPolicy;
  options.binary = testsupport::OrvanedQuickSyncPath();
  options.extra_env = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(), "ORVANED_TEST_WALL_CLOCK_FILE=" + wall_file};
  RealDaemon daemon(options);
  ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_TRUE(Pause(daemon, "slept through it")) << daemon.log();
  ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind("{\"answer\":\"auth\",\"result\":\"allow\"", 0), 0u);
  EXPECT_EQ(daemon.Inject(OpenKeyLine()).rfind("{\"answer\":\"flags\",\"flags\":1,", 0), 0u);

  // Eleven minutes of sleep: the ten-minute pause's expiry is behind.
  testsupport::WriteFileText(wall_file, "660\n");
  testsupport::BusLogind logind(bus.address());
  ASSERT_TRUE(logind.ok()) << logind.error();
  EXPECT_TRUE(testsupport::PollUntil(
      [&] {
        logind.PrepareForSleep(false);
        for (const auto& client : logind.OtherClients()) logind.Ping(client);
        return Records(daemon, "break_glass_expired") == 1;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(20)))
      << daemon.log();
  const std::string events = daemon.WaitForEvents("break_glass_expired");
  EXPECT_NE(events.find("\\\"justification\\\":\\\"slept through it\\\""), std::string::npos) << events;
  EXPECT_EQ(Records(daemon, "break_glass_disabled"), 0u);
  EXPECT_FALSE(StatusOf(daemon)["break_glass"].GetBool());
  ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind("{\"answer\":\"auth\",\"result\":\"allow\"", 0), 0u);
  const std::string denied = daemon.Inject(OpenKeyLine());
  EXPECT_EQ(denied.rfind("{\"answer\":\"flags\",\"flags\":0,", 0), 0u) << denied;
  EXPECT_EQ(daemon.Stop(), 0);
}

// What a client sends of the wrong type is refused with a sentence, never
// read as the default it would otherwise fall to: a break glass request that
// does not say true or false ends nothing, an events page past the integer
// range or written as text is not the default page (orvanectl's own
// refusals, " 7" days among them, are test_orvanectl.cc's table).
TEST(BreakGlassDaemon, RequestsOfTheWrongTypeAreRefusedWithASentence) {
  RealDaemon::Options options;
  options.local_policy = kPolicy;
  RealDaemon daemon(options);
  ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const RunResult authorize = daemon.Ctl({"authorize", "--password-stdin"}, "open-sesame\n");
  ASSERT_EQ(authorize.exit_code, 0) << authorize.err;
  const std::string auth_ref = authorize.out.substr(0, authorize.out.find('\n'));
  const RunResult on = daemon.Ctl({"--auth-ref", auth_ref, "set-break-glass", "--justification", "incident 7",
                                   "--ttl-seconds", "600"});
  ASSERT_EQ(on.exit_code, 0) << on.err;

  const std::string no_enable =
      R"j({"ok":false,"code":"E_BAD_REQUEST","error":"enable must be true (start break glass) or false (end it)"})j";
  const std::string limit = R"j({"error":"limit must be a whole number (1 to 500)"})j";
  const struct {
    std::string request;
    std::string reply;
  } cases[] = {
      {R"({"cmd":"set_break_glass","auth_ref":")" + auth_ref + "\"}", no_enable},
      {R"({"cmd":"set_break_glass","enable":"false","auth_ref":")" + auth_ref + "\"}", no_enable},
      {R"({"cmd":"set_break_glass","enable":0,"auth_ref":")" + auth_ref + "\"}", no_enable},
      {R"({"cmd":"get_events","limit":"5"})", limit},
      {R"({"cmd":"get_events","limit":1e20})", limit},
      {R"({"cmd":"get_events","limit":5.5})", limit},
      {R"({"cmd":"get_events","offset":"2"})", R"({"error":"offset must be a whole number"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ctltest::SendLine(daemon.ctl_socket(), c.request), c.reply) << c.request;
  // The pause the refused requests named no end of is still on.
  EXPECT_NE(daemon.Ctl({"get-break-glass-status"}).out.find(R"("enabled":true)"), std::string::npos);
  // A limit past the integer range is read as the most one page holds.
  EXPECT_EQ(ctltest::SendLine(daemon.ctl_socket(), R"({"cmd":"get_events","limit":3000000000})").rfind("{\"events\":", 0),
            0u);

}

// The daemon killed while a pause is open: the pause ends with that run, and
// the next start records its end (with the pause that ended) from what the
// killed run kept of it; enforcement is on again.
TEST(BreakGlassDaemon, APauseOpenWhenTheDaemonIsKilledEndsOnRecordAtTheNextStart) {
  RealDaemon::Options options;
  options.local_policy = kPolicy;
  RealDaemon daemon(options);
  ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const RunResult authorize = daemon.Ctl({"authorize", "--password-stdin"}, "open-sesame\n");
  ASSERT_EQ(authorize.exit_code, 0) << authorize.err;
  const std::string auth_ref = authorize.out.substr(0, authorize.out.find('\n'));
  RunResult on = daemon.Ctl({"--auth-ref", auth_ref, "set-break-glass", "--justification", "incident 77",
                             "--ttl-seconds", "600"});
  ASSERT_EQ(on.exit_code, 0) << on.err;
  ASSERT_TRUE(StatusOf(daemon)["break_glass"].GetBool());
  ASSERT_NE(daemon.WaitForEvents("break_glass_activated").find("incident 77"), std::string::npos);

  daemon.process()->Signal(SIGKILL);
  ASSERT_EQ(daemon.process()->WaitExit(std::chrono::seconds(10)), 128 + SIGKILL);
  daemon.Stop();
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  rapidjson::Document status = StatusOf(daemon);
  ASSERT_TRUE(status.IsObject());
  EXPECT_FALSE(status["break_glass"].GetBool());
  const std::string ended = daemon.WaitForEvents("break_glass_disabled");
  EXPECT_NE(ended.find("\"event_type\":\"break_glass_disabled\""), std::string::npos) << daemon.log();
  EXPECT_NE(ended.find("\\\"justification\\\":\\\"incident 77\\\""), std::string::npos) << ended;
  EXPECT_NE(ended.find("\\\"ended_because\\\":\\\"the daemon stopped\\\""), std::string::npos) << ended;
  ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind("{\"answer\":\"auth\",\"result\":\"allow\"", 0), 0u);
  EXPECT_EQ(daemon.Inject(OpenKeyLine()).rfind("{\"answer\":\"flags\",\"flags\":0,", 0), 0u);
}

// The daemon's state folder on a disk that fills up: a pause whose audit
// record cannot be stored does not start (enforcement stays on), the events
// the store refused are counted in `status`, and once space is back the
// pause starts with its record.
TEST(BreakGlassDaemon, FullDiskRefusesThePauseAndCountsWhatWasNotStored) {
  RealDaemon::Options options;
  options.local_policy = kPolicy;
  RealDaemon daemon(options);
  std::string auth_ref, why;
  std::unique_ptr<testsupport::SmallTmpfs> disk = StartOnASmallDisk(daemon, auth_ref, why);
  if (!disk) GTEST_SKIP() << why;
  ASSERT_FALSE(auth_ref.empty()) << daemon.log();

  const auto status = [&] { return StatusOf(daemon); };
  // The agent started anew each time: the daemon forgets injected processes
  // that never lived.
  const auto denied = [&] {
    daemon.Inject(ctltest::StartAgentLine());
    return daemon.Inject(OpenKeyLine()).rfind("{\"answer\":\"flags\",\"flags\":0,", 0) == 0;
  };
  ASSERT_TRUE(disk->Fill());
  // Denied still, though their events cannot be stored: a denial's record
  // takes the same pages a pause's would, so once one is refused, so is the
  // pause's.
  ASSERT_TRUE(testsupport::PollUntil(
      [&] {
        EXPECT_TRUE(denied());
        rapidjson::Document st = status();
        return st.IsObject() && st["event_store_failures"].GetUint64() > 0;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(20)))
      << daemon.log();

  const std::vector<std::string> pause = {"--auth-ref", auth_ref, "set-break-glass", "--justification",
                                          "incident 7", "--ttl-seconds", "600"};
  RunResult refused = daemon.Ctl(pause);
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("E_AUDIT_NOT_STORED"), std::string::npos) << refused.out << refused.err;
  rapidjson::Document st = status();
  EXPECT_FALSE(st["break_glass"].GetBool());
  EXPECT_TRUE(denied());

  disk->Free();
  RunResult on = daemon.Ctl(pause);
  ASSERT_EQ(on.exit_code, 0) << on.err;
  EXPECT_TRUE(status()["break_glass"].GetBool());
  const std::string events = daemon.WaitForEvents("break_glass_activated");
  EXPECT_NE(events.find("incident 7"), std::string::npos) << events;
  EXPECT_EQ(daemon.Stop(), 0);
}

// A pause that ends while the disk is full keeps the record of its end, and
// the events the store refused are counted, across a restart on the still
// full disk (no pause is taken then), until there is space: the next start
// stores the end and the record of how many events were lost, and the count
// starts again.
TEST(BreakGlassDaemon, WhatAFullDiskRefusedIsRecordedOnceThereIsSpace) {
  RealDaemon::Options options;
  options.local_policy = kPolicy;
  RealDaemon daemon(options);
  std::string auth_ref, why;
  std::unique_ptr<testsupport::SmallTmpfs> disk = StartOnASmallDisk(daemon, auth_ref, why);
  if (!disk) GTEST_SKIP() << why;
  ASSERT_FALSE(auth_ref.empty()) << daemon.log();
  const auto status = [&] { return StatusOf(daemon); };
  RunResult on = daemon.Ctl({"--auth-ref", auth_ref, "set-break-glass", "--justification", "incident 9",
                             "--ttl-seconds", "600"});
  ASSERT_EQ(on.exit_code, 0) << on.err;

  ASSERT_TRUE(disk->Fill());
  // Reads during the pause are allowed and logged; their records are refused.
  ASSERT_TRUE(testsupport::PollUntil(
      [&] {
        daemon.Inject(ctltest::StartAgentLine());
        daemon.Inject(OpenKeyLine());
        rapidjson::Document st = status();
        return st.IsObject() && st["event_store_failures"].GetUint64() > 0;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(20)))
      << daemon.log();
  RunResult off = daemon.Ctl({"--auth-ref", auth_ref, "set-break-glass", "--disable"});
  ASSERT_EQ(off.exit_code, 0) << off.err;
  rapidjson::Document st = status();
  EXPECT_FALSE(st["break_glass"].GetBool());
  const uint64_t lost = st["event_store_failures"].GetUint64();
  const std::string since = st["event_store_failures_since"].GetString();
  EXPECT_FALSE(since.empty());

  // Stopped and started again on the full disk (what the stop gave back
  // taken too): the count and its time stay, and no pause is taken.
  ASSERT_EQ(daemon.Stop(), 0);
  ASSERT_TRUE(disk->Fill());
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  st = status();
  EXPECT_GE(st["event_store_failures"].GetUint64(), lost);
  EXPECT_STREQ(st["event_store_failures_since"].GetString(), since.c_str());
  RunResult refused = daemon.Ctl({"--auth-ref", auth_ref, "set-break-glass", "--justification", "incident 10",
                                  "--ttl-seconds", "600"});
  EXPECT_NE(refused.err.find("E_AUDIT_NOT_STORED"), std::string::npos) << refused.out << refused.err;

  // Space back: the end of the pause is stored with no new event to carry
  // it, and once only across the restart that follows; the count of the
  // lost events is in the history.
  disk->Free();
  std::string ended = daemon.WaitForEvents("break_glass_disabled", std::chrono::seconds(20));
  EXPECT_NE(ended.find("incident 9"), std::string::npos) << ended;
  ASSERT_EQ(daemon.Stop(), 0);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  daemon.WaitForEvents("events_not_stored");
  EXPECT_EQ(Records(daemon, "break_glass_disabled"), 1u);
  const std::string recorded = daemon.WaitForEvents("events_not_stored");
  EXPECT_NE(recorded.find("\\\"since\\\":\\\"" + since + "\\\""), std::string::npos) << recorded;
  st = status();
  EXPECT_EQ(st["event_store_failures"].GetUint64(), 0u) << daemon.log();
  EXPECT_FALSE(st.HasMember("event_store_failures_since"));
  EXPECT_EQ(daemon.Stop(), 0);
}

// The pauses kept for the record of their end, in each state a stop between
// two writes can leave them in: a pause whose start record was stored but
// not yet marked in the file gets its end; one kept for a start whose record
// never got stored gets none (it never began); one whose end was stored
// before the file went gets no second end.
TEST(BreakGlassDaemon, APauseLeftOpenGetsOneEndAndOnlyAfterItsStart) {
  RealDaemon::Options options;
  options.local_policy = kPolicy;
  RealDaemon daemon(options);
  ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_TRUE(Pause(daemon, "incident 11")) << daemon.log();
  // Killed: a stop would record the end itself.
  ASSERT_NO_FATAL_FAILURE(Kill(daemon));
  const std::string open = daemon.state() + "/break_glass_open.json";
  const std::string kept = testsupport::ReadFileText(open);
  const std::string mark = ",\"start_stored\":true";
  ASSERT_NE(kept.find("incident 11\"" + mark + "}"), std::string::npos) << kept;

  std::string unmarked = kept;
  unmarked.erase(unmarked.find(mark), mark.size());
  const std::string never =
      R"({"enabled":true,"enabled_at_unix":1700000000,"expires_at_unix":1700000600,"justification":"never began"})";
  testsupport::WriteFileText(open, unmarked.substr(0, unmarked.rfind(']')) + "," + never + "]\n");
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const std::string ended = daemon.WaitForEvents("break_glass_disabled");
  EXPECT_NE(ended.find("incident 11"), std::string::npos) << ended;
  EXPECT_TRUE(daemon.WaitForLog("has no stored start: it never began")) << daemon.log();
  EXPECT_EQ(daemon.Request(R"({"cmd":"get_events","limit":200})").find("never began"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(open));
  ASSERT_EQ(daemon.Stop(), 0);

  // Its end recorded already, as it stands, or with what ended it (the
  // organisation's settings no longer allowing it): found, not doubled.
  for (const bool with_reason : {false, true}) {
    SCOPED_TRACE(with_reason ? "the end recorded with its reason" : "the end recorded");
    if (with_reason) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open((daemon.state() + "/orvane.db").c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db,
                             "UPDATE event SET target_path = substr(target_path, 1, length(target_path) - 1) || "
                             "',\"ended_because\":\"no longer allowed\"}' WHERE event_type = 'break_glass_disabled'",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
      EXPECT_EQ(sqlite3_changes(db), 1);
      sqlite3_close(db);
    }
    const std::string said = "is recorded already";
    size_t before = 0;
    const std::string log = daemon.LogText();
    for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) ++before;
    testsupport::WriteFileText(open, kept);
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    EXPECT_TRUE(daemon.WaitForLog(said, std::chrono::seconds(10), before + 1)) << daemon.log();
    EXPECT_EQ(Records(daemon, "break_glass_activated"), 1u);
    EXPECT_EQ(Records(daemon, "break_glass_disabled") + Records(daemon, "break_glass_expired"), 1u);
    EXPECT_FALSE(std::filesystem::exists(open));
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

// A pause cut short by the daemon's stop ends at the stop, never at its
// expiry: a stop records the end itself (with its time) and leaves nothing
// open; after a kill the end's time is not known, so a pause still running
// then is recorded as ended with that run even when the next start comes
// after its expiry. A pause that reached its expiry while the daemon ran
// keeps its expiry as its end.
TEST(BreakGlassDaemon, APauseCutShortByAStopEndsWithTheRunNotAtItsExpiry) {
  RealDaemon::Options options;
  options.local_policy = kPolicy;
  RealDaemon daemon(options);
  ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_TRUE(Pause(daemon, "stopped 1")) << daemon.log();
  const int64_t before_stop = static_cast<int64_t>(::time(nullptr));
  ASSERT_EQ(daemon.Stop(), 0);
  const std::string open = daemon.state() + "/break_glass_open.json";
  EXPECT_FALSE(std::filesystem::exists(open));

  // Kept by killed runs: one running at the kill, long past its expiry by
  // now; one whose expiry was reached, its record not stored yet.
  testsupport::WriteFileText(
      open,
      R"([{"enabled":true,"enabled_at_unix":1700000000,"expires_at_unix":1700000600,"justification":"killed 2",)"
      R"("start_stored":true},)"
      R"({"enabled":true,"enabled_at_unix":1700001000,"expires_at_unix":1700001600,"justification":"ran out 3",)"
      R"("start_stored":true,"ended":"break_glass_expired"}])"
      "\n");
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_NE(daemon.WaitForEvents("ran out 3").find("ran out 3"), std::string::npos) << daemon.log();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((daemon.state() + "/orvane.db").c_str(), &db), SQLITE_OK);
  std::vector<std::pair<std::string, std::string>> ends;
  sqlite3_stmt* rows = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT event_type, target_path FROM event WHERE event_type IN "
                               "('break_glass_disabled','break_glass_expired') ORDER BY id",
                               -1, &rows, nullptr),
            SQLITE_OK);
  while (sqlite3_step(rows) == SQLITE_ROW) {
    ends.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)),
                      reinterpret_cast<const char*>(sqlite3_column_text(rows, 1)));
  }
  sqlite3_finalize(rows);
  sqlite3_close(db);
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[0].first, "break_glass_disabled");
  const std::string stopped = ends[0].second;
  EXPECT_NE(stopped.find(R"("justification":"stopped 1","ended_because":"the daemon stopped","ended_at_unix":)"),
            std::string::npos)
      << stopped;
  const int64_t ended_at = std::stoll(stopped.substr(stopped.find("\"ended_at_unix\":") + 16));
  EXPECT_GE(ended_at, before_stop);
  EXPECT_LE(ended_at, before_stop + 30);
  EXPECT_EQ(ends[1].first, "break_glass_disabled");
  EXPECT_NE(ends[1].second.find(R"("justification":"killed 2","ended_because":"the daemon stopped"})"),
            std::string::npos)
      << ends[1].second;
  EXPECT_EQ(ends[2].first, "break_glass_expired");
  EXPECT_NE(ends[2].second.find(R"("justification":"ran out 3"})"), std::string::npos) << ends[2].second;
  EXPECT_FALSE(std::filesystem::exists(open));
  EXPECT_EQ(daemon.Stop(), 0);
}

// The file that kept a pause open, found damaged after a kill (cut, zeros,
// garbage, a folder or a link at its name, writable by others): it is set
// aside, never written over, and said; the pause whose start the store
// holds with no end gets its end, as ended with the run that held it, and
// no pause ended before gets a second one. A file gone altogether is
// nothing to set aside, but its pause gets its end the same way.
TEST(BreakGlassDaemon, APauseKeptInAFileThatDoesNotReadGetsItsEndFromTheStore) {
  RealDaemon::Options options;
  options.local_policy = kPolicy;
  RealDaemon daemon(options);
  ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const std::string open = daemon.state() + "/break_glass_open.json";
  struct Damage {
    const char* what;
    std::function<void()> apply;
    bool set_aside = true;
  };
  const std::vector<Damage> damages = {
      {"gone", [&] { std::filesystem::remove(open); }, false},
      {"cut", [&] {
         const std::string text = testsupport::ReadFileText(open);
         testsupport::WriteFileText(open, text.substr(0, text.size() / 2));
       }},
      {"zeros", [&] { testsupport::WriteFileText(open, std::string(testsupport::ReadFileText(open).size(), '\0')); }},
      {"garbage", [&] { testsupport::WriteFileText(open, "no pauses here\n"); }},
      {"a folder", [&] {
         std::filesystem::remove(open);
         std::filesystem::create_directory(open);
       }},
      {"a link", [&] {
         const std::string elsewhere = daemon.root() + "/elsewhere.json";
         std::filesystem::rename(open, elsewhere);
         std::filesystem::create_symlink(elsewhere, open);
       }},
      {"writable by others", [&] { ::chmod(open.c_str(), 0666); }},
  };
  size_t ended = 0;
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    const std::string why = std::string("damaged ") + damage.what;
    ASSERT_TRUE(Pause(daemon, why)) << daemon.log();
    ASSERT_NO_FATAL_FAILURE(Kill(daemon));
    ASSERT_TRUE(std::filesystem::exists(open));
    damage.apply();

    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const std::string events = daemon.WaitForEvents("\\\"justification\\\":\\\"" + why + "\\\",\\\"ended_because");
    EXPECT_NE(events.find("\\\"justification\\\":\\\"" + why +
                          "\\\",\\\"ended_because\\\":\\\"the daemon stopped\\\"}"),
              std::string::npos)
        << events << daemon.log();
    EXPECT_EQ(Records(daemon, "break_glass_disabled"), ++ended);
    EXPECT_EQ(Records(daemon, "break_glass_expired"), 0u);
    EXPECT_TRUE(daemon.WaitForLog("has no recorded end and the file that kept it did not read")) << daemon.log();
    EXPECT_EQ(daemon.Ctl({"status"}).out.find("break_glass_open.json.unreadable-") != std::string::npos,
              damage.set_aside);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(open)));
    EXPECT_FALSE(StatusOf(daemon)["break_glass"].GetBool());
  }
  // A start with no file and every pause ended records no end again.
  ASSERT_EQ(daemon.Stop(), 0);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_EQ(Records(daemon, "break_glass_disabled"), ended);
  EXPECT_EQ(daemon.Stop(), 0);
}

// A pause the older verb began (its start row "break_glass" / "activated",
// with no target: only its time) still open when the daemon was killed,
// the file that kept it found damaged: it gets its end from the store as
// a pause of the newer verb does, and one whose end is stored gets none.
TEST(BreakGlassDaemon, APauseOfTheOlderVerbLeftOpenGetsItsEndFromTheStore) {
  RealDaemon::Options options;
  options.local_policy = kPolicy;
  RealDaemon daemon(options);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_NO_FATAL_FAILURE(Kill(daemon));

  // 2026-12-18T10:00:00Z still open; 2026-12-17T09:00:00Z ended on record.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((daemon.state() + "/orvane.db").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "INSERT INTO event (event_type, timestamp, action, working_mode) VALUES "
                         "('break_glass', '2026-12-17T09:00:00Z', 'activated', 0),"
                         "('break_glass', '2026-12-18T10:00:00Z', 'activated', 0);"
                         "INSERT INTO event (event_type, timestamp, target_path, action, working_mode, source) VALUES "
                         "('break_glass_disabled', '2026-12-17T09:00:00Z', '{\"enabled_at_unix\":1797498000,"
                         "\"expires_at_unix\":1797526800,\"ttl_seconds\":28800,\"justification\":\"\"}', 'log', 0,"
                         " 'break_glass_disabled');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  testsupport::WriteFileText(daemon.state() + "/break_glass_open.json", "no pauses here\n");

  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const std::string open_one =
      R"({\"enabled_at_unix\":1797588000,\"expires_at_unix\":1797616800,\"ttl_seconds\":28800,)"
      R"(\"justification\":\"\",\"ended_because\":\"the daemon stopped\"})";
  const std::string events = daemon.WaitForEvents(open_one);
  EXPECT_NE(events.find(open_one), std::string::npos) << events << daemon.log();
  EXPECT_EQ(Records(daemon, "break_glass_disabled"), 2u) << events;
  EXPECT_EQ(Records(daemon, "break_glass_expired"), 0u);
  EXPECT_FALSE(StatusOf(daemon)["break_glass"].GetBool());
  EXPECT_EQ(daemon.Stop(), 0);
}

}  // namespace
