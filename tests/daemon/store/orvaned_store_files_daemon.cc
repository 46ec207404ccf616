// The real orvaned on a temporary root and the files of its event database:
// outside SQLite processes next to the running daemon, damaged stores (set
// aside whether or not they still open), the failure count kept beside
// them, what is refused while events are kept in memory, the retention the
// user set across restarts, and symbolic links at the database, its
// companions and the lock path.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "tests/ctl/daemon_harness.h"
#include "tests/support/files.h"
#include "tests/support/full_disk.h"

namespace {

using testsupport::RealDaemon;
using testsupport::ReadFileText;
using testsupport::RunResult;

const char kPolicy[] =
    R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
    R"("network_rules":[],"agents":[]})";

// The sqlite3 command-line tool on `db`: a process of its own, so its POSIX
// locks meet the daemon's as an outside reader's or writer's would.
testsupport::RunResult Sqlite(const std::string& db, const std::string& sql) {
  return testsupport::RunProgram(SQLITE3_CLI, {"-cmd", ".timeout 5000", db, sql});
}

// The watched agent opens `path`; true once the stored denial is visible to
// get_events, i.e. committed by the daemon's writer.
bool DeniedAndStored(const RealDaemon& daemon, const std::string& path) {
  const std::string reply = daemon.Inject(std::string(R"({"type":"AUTH_OPEN","fflag":3,"process":)") +
                                          ctltest::kAgentProcess() + R"(,"file":")" + path + R"("})");
  if (reply.find(R"("flags":0)") == std::string::npos) return false;
  return daemon.WaitForEvents("\"" + path + "\"").find("\"" + path + "\"") != std::string::npos;
}

// The policy-write right from the fixture authority ("0:open-sesame"), or
// empty.
std::string AuthRef(const RealDaemon& daemon) {
  const RunResult authorize = daemon.Ctl({"authorize", "--password-stdin"}, "open-sesame\n");
  return authorize.exit_code == 0 ? authorize.out.substr(0, authorize.out.find('\n')) : std::string();
}

rapidjson::Document Status(const RealDaemon& daemon) {
  rapidjson::Document doc;
  const std::string text = daemon.Request(R"({"cmd":"status"})");
  doc.Parse(text.c_str());
  return doc;
}

TEST(OrvanedStoreFiles, OutsideReaderAndWriterCostNoCommittedEvent) {
  RealDaemon::Options options;
  options.local_policy = kPolicy;
  RealDaemon daemon(options);
  const std::string db = daemon.state() + "/orvane.db";
  // The first run creates the store; the restart opens an existing one.
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  daemon.Stop();
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind(R"({"answer":"auth","result":"allow")", 0), 0u);

  ASSERT_TRUE(DeniedAndStored(daemon, "/secret/before-reader"));
  const auto reader = Sqlite(db, "SELECT count(*) FROM event");
  ASSERT_EQ(reader.exit_code, 0) << reader.err;
  ASSERT_TRUE(DeniedAndStored(daemon, "/secret/after-reader"));
  const auto writer = Sqlite(db, "INSERT INTO config(key, value) VALUES('outside-writer', '1')");
  ASSERT_EQ(writer.exit_code, 0) << writer.err;
  ASSERT_TRUE(DeniedAndStored(daemon, "/secret/after-writer"));
  // No orderly stop: whatever was committed must already be on disk.
  daemon.process()->Signal(SIGKILL);
  ASSERT_TRUE(daemon.process()->WaitExit().has_value());

  EXPECT_EQ(Sqlite(db, "PRAGMA integrity_check").out, "ok\n");
  EXPECT_EQ(Sqlite(db, "SELECT target_path FROM event WHERE target_path GLOB '/secret/*' ORDER BY id").out,
            "/secret/before-reader\n/secret/after-reader\n/secret/after-writer\n");
  EXPECT_EQ(Sqlite(db, "SELECT value FROM config WHERE key = 'outside-writer'").out, "1\n");
}

// Damage a store that still opens: pages quick_check finds damaged.
void DamagePages(const std::string& db, const std::string& how) {
  if (how == "a NULL in a NOT NULL column") {
    const char* steps[] = {
        "PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql=replace(sql, 'value TEXT NOT NULL', 'value TEXT')"
        " WHERE name='config';",
        "INSERT INTO config(key, value) VALUES('damaged', NULL);",
        "PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql=replace(sql, 'value TEXT', 'value TEXT NOT NULL')"
        " WHERE name='config';",
    };
    for (const char* sql : steps) ASSERT_EQ(Sqlite(db, sql).exit_code, 0) << sql;
  } else {
    // The event table's first page written over.
    const size_t page = std::stoul(Sqlite(db, "PRAGMA page_size").out);
    const size_t root = std::stoul(Sqlite(db, "SELECT rootpage FROM sqlite_schema WHERE name='event'").out);
    std::string bytes = ReadFileText(db);
    ASSERT_GE(bytes.size(), root * page);
    std::mt19937 random(3);
    for (size_t i = (root - 1) * page; i < root * page; ++i) bytes[i] = static_cast<char>(random());
    testsupport::WriteFileText(db, bytes);
  }
}

// A store that still opens with damaged pages is set aside whole, as one
// that does not open is, and a fresh store takes its place: events are read,
// stored and deleted again, and the device keeps its id.
TEST(OrvanedStoreFiles, DamagedPagesAreSetAsideAndAFreshStoreWorks) {
  for (const char* how : {"a NULL in a NOT NULL column", "a page written over"}) {
    SCOPED_TRACE(how);
    RealDaemon::Options options;
    options.local_policy = kPolicy;
    RealDaemon daemon(options);
    const std::string db = daemon.state() + "/orvane.db";
    ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind(R"({"answer":"auth","result":"allow")", 0), 0u);
    ASSERT_TRUE(DeniedAndStored(daemon, "/secret/before"));
    const std::string device = Status(daemon)["device_uid"].GetString();
    ASSERT_EQ(daemon.Stop(), 0);
    DamagePages(db, how);
    ASSERT_NE(Sqlite(db, "PRAGMA quick_check").out, "ok\n");
    const std::string damaged = ReadFileText(db);

    ASSERT_TRUE(daemon.Start()) << daemon.log();
    rapidjson::Document status = Status(daemon);
    ASSERT_TRUE(status.IsObject()) << daemon.log();
    EXPECT_STREQ(status["event_store_status"].GetString(), "replaced_damaged");
    const std::string kept = status["event_store_set_aside"].GetString();
    EXPECT_EQ(kept.rfind("orvane.db.damaged-", 0), 0u) << kept;
    EXPECT_TRUE(ReadFileText(daemon.state() + "/" + kept) == damaged) << "the damaged file was not kept as it was";
    EXPECT_STREQ(status["device_uid"].GetString(), device.c_str());

    ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind(R"({"answer":"auth","result":"allow")", 0), 0u);
    EXPECT_TRUE(DeniedAndStored(daemon, "/secret/after")) << daemon.log();
    const std::string events = daemon.Request(R"({"cmd":"get_events","limit":50})");
    EXPECT_EQ(events.find("\"error\""), std::string::npos) << events;
    EXPECT_EQ(events.find("/secret/before"), std::string::npos) << events;
    const std::string auth_ref = AuthRef(daemon);
    ASSERT_FALSE(auth_ref.empty()) << daemon.log();
    const std::string deleted = daemon.Request(R"({"cmd":"delete_all_events","auth_ref":")" + auth_ref + "\"}");
    EXPECT_EQ(deleted.rfind("{\"ok\":true", 0), 0u) << deleted;
    // Every event on this Mac: the set-aside copy's older history too.
    EXPECT_NE(deleted.find("\"set_aside_copies_removed\":1"), std::string::npos) << deleted;
    EXPECT_FALSE(std::filesystem::exists(daemon.state() + "/" + kept));
    EXPECT_FALSE(Status(daemon).HasMember("event_store_set_aside"));
    ASSERT_EQ(daemon.Stop(), 0);
  }
}

// A store SQLite can no longer open must not leave the machine unprotected:
// each damage ends in a start that enforces (a denial, stored in a fresh
// store) with the damaged file kept beside it and named by `status`.
TEST(OrvanedStoreFiles, DamagedStoreIsSetAsideAndEnforcementGoesOn) {
  for (const char* how : {"cut to half", "cut to 6000 bytes", "zeroed header", "random bytes"}) {
    SCOPED_TRACE(how);
    RealDaemon::Options options;
    options.local_policy = kPolicy;
    RealDaemon daemon(options);
    const std::string db = daemon.state() + "/orvane.db";
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind(R"({"answer":"auth","result":"allow")", 0), 0u);
    ASSERT_TRUE(DeniedAndStored(daemon, "/secret/before"));
    ASSERT_EQ(daemon.Stop(), 0);

    std::string bytes = ReadFileText(db);
    ASSERT_GT(bytes.size(), 12000u);
    if (std::string(how) == "cut to half") bytes.resize(bytes.size() / 2);
    if (std::string(how) == "cut to 6000 bytes") bytes.resize(6000);
    if (std::string(how) == "zeroed header") std::fill(bytes.begin(), bytes.begin() + 100, '\0');
    if (std::string(how) == "random bytes") {
      std::mt19937 random(11);
      for (char& c : bytes) c = static_cast<char>(random());
    }
    testsupport::WriteFileText(db, bytes);

    ASSERT_TRUE(daemon.Start()) << daemon.log();
    rapidjson::Document status = Status(daemon);
    ASSERT_TRUE(status.IsObject()) << daemon.log();
    EXPECT_STREQ(status["event_store_status"].GetString(), "replaced_damaged");
    ASSERT_TRUE(status.HasMember("event_store_set_aside"));
    const std::string kept = status["event_store_set_aside"].GetString();
    EXPECT_EQ(kept.rfind("orvane.db.damaged-", 0), 0u) << kept;
    EXPECT_EQ(ReadFileText(daemon.state() + "/" + kept), bytes);
    EXPECT_TRUE(daemon.WaitForLog("kept as " + daemon.state() + "/" + kept)) << daemon.log();
    EXPECT_TRUE(status["enforcement_active"].GetBool());

    ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind(R"({"answer":"auth","result":"allow")", 0), 0u);
    EXPECT_TRUE(DeniedAndStored(daemon, "/secret/after"));
    EXPECT_EQ(Sqlite(db, "SELECT COUNT(*) FROM event WHERE target_path = '/secret/before'").out, "0\n");
    ASSERT_EQ(daemon.Stop(), 0);

    // Said at every start while the damaged file is still there.
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    status = Status(daemon);
    EXPECT_FALSE(status.HasMember("event_store_set_aside"));
    ASSERT_TRUE(status.HasMember("kept_files_set_aside")) << daemon.log();
    ASSERT_EQ(status["kept_files_set_aside"].Size(), 1u);
    EXPECT_EQ(std::string(status["kept_files_set_aside"][0].GetString()), kept);
    ASSERT_EQ(daemon.Stop(), 0);
  }
}

// The count of recent enforcement failures kept beside the store, damaged:
// kept aside as it was, said at warning level and in `status`, and the
// daemon starts as after no failures.
TEST(OrvanedStoreFiles, AFailureCountThatDoesNotReadIsKeptAsideAndSaid) {
  RealDaemon::Options options;
  options.local_policy = kPolicy;
  RealDaemon daemon(options);
  const std::string path = daemon.state() + "/failure-state.json";
  const std::string damaged = "{\"count\":3,\"last_fai";
  testsupport::WriteFileText(path, damaged);
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_TRUE(daemon.WaitForLog(" WARN  failure_state: failure-state.json does not read")) << daemon.log();
  rapidjson::Document status = Status(daemon);
  ASSERT_TRUE(status.HasMember("kept_files_set_aside")) << daemon.log();
  const std::string kept = status["kept_files_set_aside"][0].GetString();
  EXPECT_EQ(kept.rfind("failure-state.json.unreadable-", 0), 0u) << kept;
  EXPECT_EQ(ReadFileText(daemon.state() + "/" + kept), damaged);
  EXPECT_TRUE(status["enforcement_active"].GetBool());
  EXPECT_EQ(daemon.Stop(), 0);
}

// Two writes a stop can come between: the record of lost events and the
// count file's rewrite (the same loss is recorded once, not again at the
// next start), and a damaged store's set-aside that moved its -wal but not
// the database (the log is put back beside it: its newest pages are not
// left beside no database).
TEST(OrvanedStoreFiles, AStopBetweenTwoWritesRecordsOnceAndLeavesNoLogAlone) {
  RealDaemon::Options options;
  options.local_policy = kPolicy;
  RealDaemon daemon(options);
  const std::string count = daemon.state() + "/event_store_failures.json";
  std::string lost = R"({"count":3,"since":"2026-01-02T03:04:05Z"})";
  lost.resize(95, ' ');
  lost += '\n';
  testsupport::WriteFileText(count, lost);
  ::chmod(count.c_str(), 0600);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_NE(daemon.WaitForEvents("events_not_stored").find("2026-01-02T03:04:05Z"), std::string::npos);
  ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind(R"({"answer":"auth","result":"allow")", 0), 0u);
  ASSERT_TRUE(DeniedAndStored(daemon, "/secret/newest"));
  // Killed: the store's log is left as it stands.
  daemon.process()->Signal(SIGKILL);
  daemon.process()->WaitExit();

  // The count file as it was before its rewrite, and the log moved to a
  // kept name as a set-aside does first.
  testsupport::WriteFileText(count, lost);
  ::chmod(count.c_str(), 0600);
  const std::string db = daemon.state() + "/orvane.db";
  const std::string aside = db + ".damaged-20260102T030405Z";
  ASSERT_TRUE(std::filesystem::exists(db + "-wal"));
  for (const char* suffix : {"-wal", "-shm"}) {
    if (std::filesystem::exists(db + suffix)) std::filesystem::rename(db + suffix, aside + suffix);
  }
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_TRUE(daemon.WaitForLog("are recorded already")) << daemon.log();
  const std::string events = daemon.Request(R"({"cmd":"get_events","limit":100})");
  EXPECT_EQ(events.find("events_not_stored"), events.rfind("events_not_stored")) << events;
  EXPECT_NE(events.find("/secret/newest"), std::string::npos) << events;
  rapidjson::Document status = Status(daemon);
  EXPECT_EQ(status["event_store_failures"].GetUint64(), 0u);
  EXPECT_STREQ(status["event_store_status"].GetString(), "ok") << daemon.log();
  for (const char* suffix : {"-wal", "-shm"}) EXPECT_FALSE(std::filesystem::exists(aside + suffix)) << suffix;
  EXPECT_EQ(daemon.Stop(), 0);
}

// The stopped daemon's state folder, moved whole onto a small disk of its
// own; none where this machine cannot mount one (`why` says so).
std::unique_ptr<testsupport::SmallTmpfs> StateOnASmallDisk(RealDaemon& daemon, std::string& why) {
  return testsupport::SmallTmpfs::MountKeeping(daemon.state(), 8 << 20, &why);
}

// No file can take a damaged store's place (its disk is full): the daemon
// still enforces, its events kept in memory until the next start, and says
// so in `status` and the log; the damaged file is kept as it was.
TEST(OrvanedStoreFiles, NoRoomForAFreshStoreKeepsEventsInMemoryAndEnforces) {
  RealDaemon::Options options;
  options.local_policy = kPolicy;
  RealDaemon daemon(options);
  const std::string db = daemon.state() + "/orvane.db";
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_EQ(daemon.Stop(), 0);
  // The state folder moves onto a small disk of its own, the database
  // damaged, every byte of the disk then taken.
  std::string why;
  std::unique_ptr<testsupport::SmallTmpfs> disk = StateOnASmallDisk(daemon, why);
  if (!disk) GTEST_SKIP() << why;
  std::string bytes = ReadFileText(db);
  std::fill(bytes.begin(), bytes.begin() + 100, '\0');
  testsupport::WriteFileText(db, bytes);
  ASSERT_TRUE(disk->Fill());

  ASSERT_TRUE(daemon.Start()) << daemon.log();
  rapidjson::Document status = Status(daemon);
  ASSERT_TRUE(status.IsObject()) << daemon.log();
  EXPECT_STREQ(status["event_store_status"].GetString(), "in_memory");
  ASSERT_TRUE(status.HasMember("event_store_set_aside"));
  const std::string kept = status["event_store_set_aside"].GetString();
  EXPECT_EQ(ReadFileText(daemon.state() + "/" + kept), bytes);
  EXPECT_TRUE(status["enforcement_active"].GetBool());
  EXPECT_TRUE(daemon.WaitForLog("events are kept in memory only until the next start")) << daemon.log();

  ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind(R"({"answer":"auth","result":"allow")", 0), 0u);
  EXPECT_TRUE(DeniedAndStored(daemon, "/secret/in-memory")) << daemon.log();
  EXPECT_EQ(daemon.Stop(), 0);
}

// A sound store that cannot be opened (its disk filled while the daemon was
// down, or its folder gone) never stops enforcement: events are kept in
// memory, the file is left as it was, and the device keeps its id.
TEST(OrvanedStoreFiles, AStoreThatCannotBeOpenedKeepsEventsInMemoryAndEnforces) {
  RealDaemon::Options options;
  options.local_policy = kPolicy;
  RealDaemon daemon(options);
  const std::string db = daemon.state() + "/orvane.db";
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const std::string device = Status(daemon)["device_uid"].GetString();
  ASSERT_EQ(daemon.Stop(), 0);
  std::string why;
  std::unique_ptr<testsupport::SmallTmpfs> disk = StateOnASmallDisk(daemon, why);
  if (!disk) GTEST_SKIP() << why;
  const std::string bytes = ReadFileText(db);
  ASSERT_TRUE(disk->Fill());

  ASSERT_TRUE(daemon.Start()) << daemon.log();
  rapidjson::Document status = Status(daemon);
  ASSERT_TRUE(status.IsObject()) << daemon.log();
  EXPECT_STREQ(status["event_store_status"].GetString(), "in_memory");
  EXPECT_FALSE(status.HasMember("event_store_set_aside"));
  EXPECT_TRUE(daemon.WaitForLog(" WARN  events are kept in memory only until the next start: no event database can "
                                "be written at " + db))
      << daemon.log();
  EXPECT_STREQ(status["device_uid"].GetString(), device.c_str()) << daemon.log();
  EXPECT_TRUE(status["enforcement_active"].GetBool());
  ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind(R"({"answer":"auth","result":"allow")", 0), 0u);
  EXPECT_TRUE(DeniedAndStored(daemon, "/secret/full-disk")) << daemon.log();
  EXPECT_EQ(daemon.Stop(), 0);
  EXPECT_EQ(ReadFileText(db), bytes);
}

// While events are kept in memory (a full disk at start, a link or a folder
// at the database's name) nothing is taken whose record must outlast the
// next start: a break glass, a retention, the update choices and a deletion
// of every event are refused, enforcement and the current retention stay.
// The events the in-memory store took are counted as not stored: the next
// start with the database back records their loss.
TEST(OrvanedStoreFiles, WhileEventsAreKeptInMemoryNothingIsTakenThatCannotLast) {
  for (const char* cause : {"full disk", "link", "folder"}) {
    SCOPED_TRACE(cause);
    RealDaemon::Options options;
    options.local_policy = kPolicy;
    RealDaemon daemon(options);
    const std::string db = daemon.state() + "/orvane.db";
    ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
    std::unique_ptr<testsupport::SmallTmpfs> disk;
    if (std::string(cause) == "full disk") {
      ASSERT_TRUE(daemon.Start()) << daemon.log();
      ASSERT_EQ(daemon.Stop(), 0);
      std::string why;
      disk = StateOnASmallDisk(daemon, why);
      if (!disk) GTEST_SKIP() << why;
      ASSERT_TRUE(disk->Fill());
    } else if (std::string(cause) == "link") {
      ASSERT_EQ(::symlink((daemon.root() + "/elsewhere.db").c_str(), db.c_str()), 0);
    } else {
      std::filesystem::create_directories(db);
    }

    ASSERT_TRUE(daemon.Start()) << daemon.log();
    rapidjson::Document status = Status(daemon);
    ASSERT_TRUE(status.IsObject()) << daemon.log();
    EXPECT_STREQ(status["event_store_status"].GetString(), "in_memory");
    const std::string auth_ref = AuthRef(daemon);
    ASSERT_FALSE(auth_ref.empty()) << daemon.log();

    const std::string pause = daemon.Request(
        R"({"cmd":"set_break_glass","enable":true,"justification":"in memory","ttl_seconds":60,"auth_ref":")" +
        auth_ref + "\"}");
    EXPECT_NE(pause.find("\"code\":\"E_AUDIT_NOT_STORED\""), std::string::npos) << pause;
    const std::string retention =
        daemon.Request(R"({"cmd":"set_event_retention","days":30,"auth_ref":")" + auth_ref + "\"}");
    EXPECT_NE(retention.find("\"code\":\"E_STORE_ERROR\""), std::string::npos) << retention;
    EXPECT_NE(retention.find("kept in memory"), std::string::npos) << retention;
    const bool ping = Status(daemon)["usage_ping_enabled"].GetBool();
    for (const std::string& refused :
         {daemon.Request(R"({"cmd":"set_update_settings","update_check_enabled":false,"usage_ping_enabled":)" +
                         std::string(ping ? "false" : "true") + "}"),
          daemon.Request(R"({"cmd":"delete_all_events","auth_ref":")" + auth_ref + "\"}")}) {
      EXPECT_NE(refused.find("\"code\":\"E_STORE_ERROR\""), std::string::npos) << refused;
      EXPECT_NE(refused.find("kept in memory only"), std::string::npos) << refused;
    }
    status = Status(daemon);
    EXPECT_FALSE(status["break_glass"].GetBool());
    EXPECT_EQ(status["event_retention_days"].GetInt(), 0);
    EXPECT_EQ(status["usage_ping_enabled"].GetBool(), ping);
    ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind(R"({"answer":"auth","result":"allow")", 0), 0u);
    EXPECT_TRUE(DeniedAndStored(daemon, "/secret/in-memory")) << daemon.log();
    EXPECT_TRUE(testsupport::PollUntil([&] { return Status(daemon)["event_store_failures"].GetUint64() > 0; },
                                       std::chrono::seconds(10), std::chrono::milliseconds(20)))
        << daemon.log();
    if (disk) {
      // Room again: the database opens without a restart, the events go to
      // it, and those kept in memory are recorded as lost.
      disk->Free();
      EXPECT_TRUE(testsupport::PollUntil(
          [&] { return std::string(Status(daemon)["event_store_status"].GetString()) != "in_memory"; },
          std::chrono::seconds(20), std::chrono::milliseconds(100)))
          << daemon.log();
      EXPECT_NE(daemon.WaitForEvents("events_not_stored").find("events_not_stored"), std::string::npos);
      ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind(R"({"answer":"auth","result":"allow")", 0), 0u);
      EXPECT_TRUE(DeniedAndStored(daemon, "/secret/room-again")) << daemon.log();
    }
    EXPECT_EQ(daemon.Stop(), 0);
    if (disk) {
      EXPECT_EQ(Sqlite(db, "SELECT count(*) FROM event WHERE target_path = '/secret/room-again'").out, "1\n");
    }
    if (std::string(cause) != "folder") continue;
    std::filesystem::remove(db);
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    EXPECT_NE(daemon.WaitForEvents("events_not_stored").find("events_not_stored"), std::string::npos)
        << daemon.log();
    EXPECT_EQ(Status(daemon)["event_store_failures"].GetUint64(), 0u);
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

// A first start on a full disk keeps its events in memory, and neither the
// database nor the count of lost events can be made: the mark that the run
// kept its store in memory is what the next start on a sound disk finds, and
// it says the events of that run are lost, how many not known (never none),
// in `status`, the log and the events.
TEST(OrvanedStoreFiles, EventsAFirstStartOnAFullDiskKeptInMemoryAreSaidLostAtTheNextStart) {
  RealDaemon::Options options;
  options.local_policy = kPolicy;
  RealDaemon daemon(options);
  std::string why;
  std::unique_ptr<testsupport::SmallTmpfs> disk = StateOnASmallDisk(daemon, why);
  if (!disk) GTEST_SKIP() << why;
  ASSERT_TRUE(disk->Fill());
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_STREQ(Status(daemon)["event_store_status"].GetString(), "in_memory");
  ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind(R"({"answer":"auth","result":"allow")", 0), 0u);
  EXPECT_TRUE(DeniedAndStored(daemon, "/secret/first-start")) << daemon.log();
  ASSERT_EQ(daemon.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(daemon.state() + "/event_store_failures.json"));
  ASSERT_TRUE(std::filesystem::exists(daemon.state() + "/event_store_notes_in_memory"));

  disk->Free();
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  rapidjson::Document status = Status(daemon);
  ASSERT_TRUE(status.IsObject()) << daemon.log();
  EXPECT_STRNE(status["event_store_status"].GetString(), "in_memory");
  ASSERT_TRUE(status.HasMember("event_store_failures_earlier")) << daemon.log();
  EXPECT_STREQ(status["event_store_failures_earlier"].GetString(), "not_known");
  EXPECT_TRUE(daemon.WaitForLog("an earlier run kept its events in memory only; they are lost")) << daemon.log();
  const std::string events = daemon.WaitForEvents("kept_in_memory_only");
  EXPECT_NE(events.find(R"(\"count_known\":false,\"kept_in_memory_only\":true)"), std::string::npos) << events;
  EXPECT_EQ(events.find("/secret/first-start"), std::string::npos);
  ASSERT_EQ(daemon.Stop(), 0);
  // Recorded once: the next start finds the record and the count file.
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_FALSE(Status(daemon).HasMember("event_store_failures_earlier"));
  EXPECT_EQ(Sqlite(daemon.state() + "/orvane.db",
                   "SELECT count(*) FROM event WHERE event_type = 'events_not_stored' AND target_path LIKE "
                   "'%kept_in_memory_only%'")
                .out,
            "1\n");
  EXPECT_EQ(daemon.Stop(), 0);
}

// The retention the user set outlives the daemon: a restart sweeps with it
// (older events than it gone, younger kept) and `status` says it. A store
// from before the retention was kept has none: nothing goes by age then.
TEST(OrvanedStoreFiles, RetentionTheUserSetOutlivesARestart) {
  RealDaemon daemon;
  const std::string db = daemon.state() + "/orvane.db";
  ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_EQ(Status(daemon)["event_retention_days"].GetInt(), 0);
  // The first window ends "keep everything": it takes the right.
  const RunResult set = daemon.Ctl({"--authorize", "--password-stdin", "set-event-retention", "--days", "90"},
                                   "open-sesame\n");
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "{\"ok\":true,\"days\":90,\"managed\":false}\n");
  ASSERT_EQ(daemon.Stop(), 0);
  const auto insert_aged = [&](const char* tag, int days) {
    const std::string sql = std::string("INSERT INTO event (event_type, timestamp, action, working_mode, created_at,"
                                        " target_path) VALUES ('file_logged', '2026-01-01T00:00:00Z', 'logged', 1,"
                                        " datetime('now','-") +
                            std::to_string(days) + " days'), '" + tag + "')";
    ASSERT_EQ(Sqlite(db, sql).exit_code, 0);
  };
  insert_aged("/aged/30", 30);
  insert_aged("/aged/100", 100);

  ASSERT_TRUE(daemon.Start()) << daemon.log();
  rapidjson::Document status = Status(daemon);
  EXPECT_EQ(status["event_retention_days"].GetInt(), 90);
  EXPECT_EQ(status["db_retention_days_limit"].GetInt(), 90);
  EXPECT_EQ(Sqlite(db, "SELECT target_path FROM event WHERE target_path GLOB '/aged/*'").out, "/aged/30\n");
  ASSERT_EQ(daemon.Stop(), 0);

  // As an older daemon left it: events, no retention kept.
  ASSERT_EQ(Sqlite(db, "DELETE FROM config WHERE key = 'event_retention_days'").exit_code, 0);
  insert_aged("/aged/200", 200);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  status = Status(daemon);
  EXPECT_EQ(status["event_retention_days"].GetInt(), 0);
  EXPECT_EQ(status["db_retention_days_limit"].GetInt(), 0);
  EXPECT_FALSE(status.HasMember("event_retention_status"));
  EXPECT_EQ(Sqlite(db, "SELECT COUNT(*) FROM event WHERE target_path GLOB '/aged/*'").out, "2\n");
  ASSERT_EQ(daemon.Stop(), 0);

  // A stored retention that does not read (an empty value included): nothing
  // goes by age, and status says it does not read rather than that none is
  // set.
  for (const char* value : {"ninety", ""}) {
    SCOPED_TRACE(std::string("stored '") + value + "'");
    ASSERT_EQ(Sqlite(db, std::string("INSERT OR REPLACE INTO config(key, value) VALUES('event_retention_days', '") +
                             value + "')")
                  .exit_code,
              0);
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    status = Status(daemon);
    EXPECT_EQ(status["event_retention_days"].GetInt(), 0);
    ASSERT_TRUE(status.HasMember("event_retention_status"));
    EXPECT_STREQ(status["event_retention_status"].GetString(), "unreadable");
    EXPECT_EQ(Sqlite(db, "SELECT COUNT(*) FROM event WHERE target_path GLOB '/aged/*'").out, "2\n");
    ASSERT_EQ(daemon.Stop(), 0);
  }
}

// A retention the user set, lost with a damaged store the daemon replaced,
// is said as not known (a warning, `event_retention_status` "unreadable" at
// every start), never as none set, until the user sets one again.
TEST(OrvanedStoreFiles, ARetentionLostWithADamagedStoreIsSaidNotKnownUntilSetAgain) {
  for (const char* how : {"zeroed header", "cut to half"}) {
    SCOPED_TRACE(how);
    RealDaemon daemon;
    const std::string db = daemon.state() + "/orvane.db";
    ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const auto set_retention = [&](const char* days) {
      const RunResult set = daemon.Ctl({"--authorize", "--password-stdin", "set-event-retention", "--days", days},
                                       "open-sesame\n");
      EXPECT_EQ(set.exit_code, 0) << set.err;
    };
    set_retention("5");
    ASSERT_EQ(daemon.Stop(), 0);
    std::string bytes = ReadFileText(db);
    if (std::string(how) == "cut to half") {
      bytes.resize(bytes.size() / 2);
    } else {
      std::fill(bytes.begin(), bytes.begin() + 100, '\0');
    }
    testsupport::WriteFileText(db, bytes);

    for (int start = 0; start < 2; ++start) {
      ASSERT_TRUE(daemon.Start()) << daemon.log();
      rapidjson::Document status = Status(daemon);
      if (start == 0) {
        EXPECT_STREQ(status["event_store_status"].GetString(), "replaced_damaged");
      }
      EXPECT_EQ(status["event_retention_days"].GetInt(), 0);
      ASSERT_TRUE(status.HasMember("event_retention_status")) << daemon.log();
      EXPECT_STREQ(status["event_retention_status"].GetString(), "unreadable");
      EXPECT_TRUE(daemon.WaitForLog("WARN  event_writer: the event retention was lost with the damaged event database",
                                    std::chrono::seconds(10), static_cast<size_t>(start + 1)))
          << daemon.log();
      // Only the first start, before any retention was set, said none was.
      const std::string log = daemon.LogText();
      EXPECT_EQ(log.find("no event retention set yet"), log.rfind("no event retention set yet")) << log;
      ASSERT_EQ(daemon.Stop(), 0);
    }

    ASSERT_TRUE(daemon.Start()) << daemon.log();
    set_retention("7");
    ASSERT_EQ(daemon.Stop(), 0);
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    rapidjson::Document status = Status(daemon);
    EXPECT_EQ(status["event_retention_days"].GetInt(), 7);
    EXPECT_FALSE(status.HasMember("event_retention_status"));
    ASSERT_EQ(daemon.Stop(), 0);
  }
}

// The counts kept beside the event table are not trusted to delete: made
// wrong by an outside writer while the daemon runs or while it is stopped,
// the row cap removes no event on their word, the 24-hour count of denials
// says what is stored, and the log says they were counted again.
TEST(OrvanedStoreFiles, AWrongEventCountRemovesNoEventAndIsCountedAgain) {
  RealDaemon::Options options;
  options.local_policy = kPolicy;
  RealDaemon daemon(options);
  const std::string db = daemon.state() + "/orvane.db";
  const char* const wrong_counts =
      "UPDATE event_tally SET total = total + 1000000000;"
      "UPDATE event_minute_count SET n = n + 5000 WHERE action = 'denied';";
  const auto stored_denials = [&] { return Sqlite(db, "SELECT COUNT(*) FROM event WHERE action = 'denied'").out; };
  ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind(R"({"answer":"auth","result":"allow")", 0), 0u);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(DeniedAndStored(daemon, "/secret/" + std::to_string(i)));

  // While it runs: a new retention sweeps by the row cap at once.
  ASSERT_EQ(Sqlite(db, wrong_counts).exit_code, 0);
  const RunResult set = daemon.Ctl({"--authorize", "--password-stdin", "set-event-retention", "--days", "30"},
                                   "open-sesame\n");
  ASSERT_EQ(set.exit_code, 0) << set.err;
  ASSERT_TRUE(daemon.WaitForLog("counted again from the rows")) << daemon.log();
  EXPECT_EQ(stored_denials(), "5\n");
  EXPECT_EQ(Status(daemon)["blocked_24h"].GetInt(), 5);
  ASSERT_EQ(daemon.Stop(), 0);

  // While it is stopped: the start's sweep by the row cap.
  ASSERT_EQ(Sqlite(db, wrong_counts).exit_code, 0);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_TRUE(daemon.WaitForLog("counted again from the rows", std::chrono::seconds(10), 2)) << daemon.log();
  ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind(R"({"answer":"auth","result":"allow")", 0), 0u);
  ASSERT_TRUE(DeniedAndStored(daemon, "/secret/after-restart"));
  EXPECT_EQ(stored_denials(), "6\n");
  EXPECT_EQ(Status(daemon)["blocked_24h"].GetInt(), 6);
  // Compared once the daemon has stopped, in one read: nothing is written between the two.
  ASSERT_EQ(daemon.Stop(), 0);
  EXPECT_EQ(Sqlite(db, "SELECT (SELECT total FROM event_tally) - (SELECT COUNT(*) FROM event)").out, "0\n");
}

// A database emptied to no bytes on a device that ran before is a damaged
// store, not a new installation: set aside and said, and the usage ping the
// user turned off does not come back on with the lost choice. An empty file
// a first start left, with nothing of an earlier run beside it, is a new
// store as ever.
TEST(OrvanedStoreFiles, AnEmptiedDatabaseIsADamagedStoreNotANewOne) {
  RealDaemon::Options options;
  options.local_policy = kPolicy;
  options.extra_config = "usage_ping_enabled=1\n";
  RealDaemon daemon(options);
  const std::string db = daemon.state() + "/orvane.db";
  testsupport::WriteFileText(db, "");
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  rapidjson::Document status = Status(daemon);
  EXPECT_STREQ(status["event_store_status"].GetString(), "ok");
  EXPECT_TRUE(status["usage_ping_enabled"].GetBool());
  EXPECT_NE(daemon.Request(R"({"cmd":"set_update_settings","update_check_enabled":true,"usage_ping_enabled":false})")
                .find("\"usage_ping_enabled\":false"),
            std::string::npos);
  ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind(R"({"answer":"auth","result":"allow")", 0), 0u);
  ASSERT_TRUE(DeniedAndStored(daemon, "/secret/before"));
  ASSERT_EQ(daemon.Stop(), 0);

  ASSERT_EQ(::truncate(db.c_str(), 0), 0);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  status = Status(daemon);
  EXPECT_STREQ(status["event_store_status"].GetString(), "replaced_damaged");
  const std::string kept = status["event_store_set_aside"].GetString();
  EXPECT_EQ(kept.rfind("orvane.db.damaged-", 0), 0u) << kept;
  EXPECT_EQ(ReadFileText(daemon.state() + "/" + kept), "");
  EXPECT_FALSE(status["usage_ping_enabled"].GetBool());
  EXPECT_TRUE(daemon.WaitForLog("the database file is empty where an earlier run kept a store")) << daemon.log();
  EXPECT_TRUE(daemon.WaitForLog("the usage ping stays off until it is chosen again")) << daemon.log();
  // Chosen again, it holds.
  EXPECT_NE(daemon.Request(R"({"cmd":"set_update_settings","update_check_enabled":true,"usage_ping_enabled":true})")
                .find("\"usage_ping_enabled\":true"),
            std::string::npos);
  ASSERT_EQ(daemon.Stop(), 0);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_TRUE(Status(daemon)["usage_ping_enabled"].GetBool());
}

// A shorter retention deletes stored events, so through orvanectl it takes
// the policy-write right like deleting them does; a longer one stays free.
// Refused, the window and the events it covers stay as they were.
TEST(OrvanedStoreFiles, AShorterRetentionNeedsTheRightALongerOneIsFree) {
  RealDaemon daemon;
  const std::string db = daemon.state() + "/orvane.db";
  ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const RunResult authorize = daemon.Ctl({"authorize", "--password-stdin"}, "open-sesame\n");
  ASSERT_EQ(authorize.exit_code, 0) << authorize.err;
  const std::string auth_ref = authorize.out.substr(0, authorize.out.find('\n'));
  ASSERT_EQ(Sqlite(db, "INSERT INTO event (event_type, timestamp, action, working_mode, created_at, target_path)"
                       " VALUES ('file_logged', '2026-01-01T00:00:00Z', 'logged', 1, datetime('now','-60 days'),"
                       " '/aged/60')")
                .exit_code,
            0);
  const std::string refusal =
      "A shorter event retention deletes stored events, so it needs an administrator's authorization (auth_ref); "
      "the current retention stays in force.";
  struct Step {
    std::vector<std::string> args;
    bool ok;
    int held_after;
  } steps[] = {
      {{"set-event-retention", "--days", "90"}, false, 0},  // from "keep everything"
      {{"--auth-ref", auth_ref, "set-event-retention", "--days", "90"}, true, 90},
      {{"set-event-retention", "--days", "120"}, true, 120},
      {{"set-event-retention", "--days", "30"}, false, 120},
      {{"--auth-ref", "QUJD", "set-event-retention", "--days", "30"}, false, 120},
  };
  for (const Step& step : steps) {
    std::string line;
    for (const std::string& a : step.args) line += a + " ";
    SCOPED_TRACE(line);
    const RunResult run = daemon.Ctl(step.args);
    EXPECT_EQ(run.exit_code == 0, step.ok) << run.out << run.err;
    if (!step.ok && step.args.size() == 3) {
      EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
    }
    EXPECT_EQ(Status(daemon)["event_retention_days"].GetInt(), step.held_after);
  }
  ASSERT_EQ(daemon.Stop(), 0);
  // No sweep ran on a window nobody had the right to set.
  EXPECT_EQ(Sqlite(db, "SELECT target_path FROM event WHERE target_path GLOB '/aged/*'").out, "/aged/60\n");
}

// A link at one of the database's names is never written through: the
// daemon enforces with its events in memory and leaves the link as it is. A
// link at the lock's name stops the start (a second daemon could not be
// told apart).
TEST(OrvanedStoreFiles, SymbolicLinkAtDatabaseOrLockPathIsRefused) {
  struct Case {
    std::string path;  // below the root
    std::string refusal;
    bool starts;
  };
  const Case cases[] = {
      {"state/orvane.db", "Error: event database file {} is a symbolic link", true},
      {"state/orvane.db-wal", "Error: event database file {} is a symbolic link", true},
      {"state/orvane.db-shm", "Error: event database file {} is a symbolic link", true},
      {"var/run/orvane/orvaned.lock", "Error: lock file {} is a symbolic link", false},
  };
  for (const Case& c : cases) {
    for (const bool live : {false, true}) {
      SCOPED_TRACE(c.path + (live ? " (live link)" : " (dangling link)"));
      RealDaemon daemon;
      const std::string link = daemon.root() + "/" + c.path;
      const std::string target = daemon.root() + "/elsewhere/target";
      std::filesystem::create_directories(daemon.root() + "/elsewhere");
      std::filesystem::create_directories(std::filesystem::path(link).parent_path());
      if (live) {
        testsupport::WriteFileText(target, "kept as it is");
        ::chmod(target.c_str(), 0640);
      }
      ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

      EXPECT_EQ(daemon.Start(), c.starts) << daemon.log();
      if (c.starts) {
        rapidjson::Document status = Status(daemon);
        ASSERT_TRUE(status.IsObject()) << daemon.log();
        EXPECT_STREQ(status["event_store_status"].GetString(), "in_memory");
        EXPECT_TRUE(status["enforcement_active"].GetBool());
        EXPECT_EQ(daemon.Stop(), 0);
      }
      std::string refusal = c.refusal;
      refusal.replace(refusal.find("{}"), 2, link);
      EXPECT_NE(daemon.log().find(refusal), std::string::npos) << daemon.log();
      struct stat st {};
      if (live) {
        EXPECT_EQ(ReadFileText(target), "kept as it is");
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
      } else {
        EXPECT_NE(::lstat(target.c_str(), &st), 0) << "the link's target was created";
      }
      ASSERT_EQ(::lstat(link.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
  }
}

// A damaged store set aside on a full disk leaves no empty database behind
// the fresh start that failed: the next start with room carries the device
// id and the retention the user set from the set-aside copy, as a fresh
// store made at once does, and so does the store made once there is room
// while the daemon runs.
TEST(OrvanedStoreFiles, ASetAsideStoreKeepsItsSettingsWhenTheFreshStoreWaitsForRoom) {
  enum class Room { kAtOnce, kAtTheNextStart, kWhileItRuns };
  for (const Room room : {Room::kAtOnce, Room::kAtTheNextStart, Room::kWhileItRuns}) {
    SCOPED_TRACE(room == Room::kAtOnce           ? "a fresh store at once"
                 : room == Room::kAtTheNextStart ? "no room for a fresh store until the next start"
                                                 : "room again while the daemon runs");
    const bool full = room != Room::kAtOnce;
    RealDaemon::Options options;
    options.local_policy = kPolicy;
    RealDaemon daemon(options);
    const std::string db = daemon.state() + "/orvane.db";
    ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const std::string device = Status(daemon)["device_uid"].GetString();
    const std::string retention =
        daemon.Request(R"({"cmd":"set_event_retention","days":30,"auth_ref":")" + AuthRef(daemon) + "\"}");
    ASSERT_NE(retention.find("\"ok\":true"), std::string::npos) << retention;
    ASSERT_EQ(daemon.Stop(), 0);
    std::string why;
    std::unique_ptr<testsupport::SmallTmpfs> disk = StateOnASmallDisk(daemon, why);
    if (!disk) GTEST_SKIP() << why;
    // Its settings still read; its events do not.
    DamagePages(db, "a page written over");
    if (full) {
      // Room to read the damaged store, not to make a fresh one.
      testsupport::WriteFileText(daemon.state() + "/ballast", std::string(48 << 10, 'b'));
      ASSERT_TRUE(disk->Fill());
      std::filesystem::remove(daemon.state() + "/ballast");
    }

    ASSERT_TRUE(daemon.Start()) << daemon.log();
    EXPECT_STREQ(Status(daemon)["event_store_status"].GetString(), full ? "in_memory" : "replaced_damaged");
    if (room == Room::kWhileItRuns) {
      // The store moves from memory into a file made afresh, without a
      // restart: what it carried from the copy goes with it.
      disk->Free();
      EXPECT_TRUE(testsupport::PollUntil(
          [&] { return std::string(Status(daemon)["event_store_status"].GetString()) != "in_memory"; },
          std::chrono::seconds(20), std::chrono::milliseconds(100)))
          << daemon.log();
      EXPECT_TRUE(std::filesystem::exists(db)) << daemon.log();
    }
    ASSERT_EQ(daemon.Stop(), 0);
    EXPECT_EQ(std::filesystem::exists(db), room != Room::kAtTheNextStart) << daemon.log();
    disk->Free();

    ASSERT_TRUE(daemon.Start()) << daemon.log();
    rapidjson::Document status = Status(daemon);
    ASSERT_TRUE(status.IsObject()) << daemon.log();
    EXPECT_STREQ(status["device_uid"].GetString(), device.c_str());
    EXPECT_EQ(status["event_retention_days"].GetInt(), 30);
    if (room == Room::kAtTheNextStart) {
      EXPECT_TRUE(daemon.WaitForLog("was not there beside the damaged copy")) << daemon.log();
    }
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

// The count of events earlier runs could not store, kept beside the store:
// gone while the store stays, the losses it held are not known, and the
// status says so rather than none.
TEST(OrvanedStoreFiles, AMissingLostEventsCountBesideAStoreIsNotKnown) {
  struct Case {
    std::string what;
    bool store_before;
    bool count_removed;
    bool known;
  };
  const Case cases[] = {
      {"a first start", false, false, true},
      {"the count is there", true, false, true},
      {"the count is gone beside the store", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealDaemon::Options options;
    options.local_policy = kPolicy;
    RealDaemon daemon(options);
    const std::string count = daemon.state() + "/event_store_failures.json";
    if (c.store_before) {
      ASSERT_TRUE(daemon.Start()) << daemon.log();
      ASSERT_EQ(daemon.Stop(), 0);
      ASSERT_TRUE(std::filesystem::exists(count));
      if (c.count_removed) std::filesystem::remove(count);
    }
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    rapidjson::Document status = Status(daemon);
    ASSERT_TRUE(status.IsObject()) << daemon.log();
    EXPECT_EQ(status.HasMember("event_store_failures_earlier"), !c.known);
    if (!c.known) {
      EXPECT_STREQ(status["event_store_failures_earlier"].GetString(), "not_known");
      EXPECT_TRUE(daemon.WaitForLog(count + " is missing beside the event database")) << daemon.log();
    }
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

// A write-ahead log SQLite would drop (its header) or read only up to a
// frame that stands before a commit: the store is set aside with its log,
// as it was, and said, rather than opened without the events the log held.
TEST(OrvanedStoreFiles, AWriteAheadLogThatDoesNotValidateIsSetAsideWithTheStore) {
  struct Case {
    std::string what;
    size_t offset;  // of the byte changed in the log
  };
  const Case cases[] = {
      {"its header", 0},
      {"its first frame's page", 32 + 24 + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealDaemon::Options options;
    options.local_policy = kPolicy;
    RealDaemon daemon(options);
    const std::string db = daemon.state() + "/orvane.db";
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    ASSERT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind(R"({"answer":"auth","result":"allow")", 0), 0u);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(DeniedAndStored(daemon, "/secret/in-the-log-" + std::to_string(i)));
    // No orderly stop: the log stays as it is.
    daemon.process()->Signal(SIGKILL);
    ASSERT_TRUE(daemon.process()->WaitExit().has_value());
    std::string log = ReadFileText(db + "-wal");
    ASSERT_GT(log.size(), 32u + 24 + 4096 * 2) << "no log to damage";
    log[c.offset] = static_cast<char>(log[c.offset] ^ 0x5a);
    testsupport::WriteFileText(db + "-wal", log);

    ASSERT_TRUE(daemon.Start()) << daemon.log();
    rapidjson::Document status = Status(daemon);
    ASSERT_TRUE(status.IsObject()) << daemon.log();
    EXPECT_STREQ(status["event_store_status"].GetString(), "replaced_damaged");
    ASSERT_TRUE(status.HasMember("event_store_set_aside"));
    const std::string kept = daemon.state() + "/" + status["event_store_set_aside"].GetString();
    EXPECT_EQ(ReadFileText(kept + "-wal"), log);
    EXPECT_TRUE(daemon.WaitForLog("its write-ahead log does not validate")) << daemon.log();
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

}  // namespace
