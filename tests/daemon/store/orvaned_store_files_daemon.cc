// The real orvaned on a temporary root and the files of its event database:
// outside SQLite processes next to the running daemon, a damaged store, and
// symbolic links at the database, its companions and the lock path.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ctl/daemon_harness.h"
#include "tests/support/files.h"

namespace {

using testsupport::RealDaemon;
using testsupport::ReadFileText;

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

TEST(OrvanedStoreFiles, DamagedStoreIsReportedAndKept) {
  RealDaemon daemon;
  const std::string db = daemon.state() + "/orvane.db";
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  daemon.Stop();
  // A NULL slipped past a NOT NULL column: damage quick_check reports while
  // the file stays a readable database.
  const char* steps[] = {
      "PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql=replace(sql, 'value TEXT NOT NULL', 'value TEXT')"
      " WHERE name='config';",
      "INSERT INTO config(key, value) VALUES('damaged', NULL);",
      "PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql=replace(sql, 'value TEXT', 'value TEXT NOT NULL')"
      " WHERE name='config';",
  };
  for (const char* sql : steps) ASSERT_EQ(Sqlite(db, sql).exit_code, 0) << sql;
  ASSERT_NE(Sqlite(db, "PRAGMA quick_check").out, "ok\n");
  const std::string generation = Sqlite(db, "SELECT value FROM config WHERE key='db_generation'").out;

  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_NE(daemon.log().find("Error: event database " + db + " is damaged (quick_check: "), std::string::npos)
      << daemon.log();
  daemon.Stop();
  EXPECT_EQ(Sqlite(db, "SELECT value FROM config WHERE key='db_generation'").out, generation);
}

TEST(OrvanedStoreFiles, SymbolicLinkAtDatabaseOrLockPathIsRefused) {
  struct Case {
    std::string path;  // below the root
    std::string refusal;
  };
  const Case cases[] = {
      {"state/orvane.db", "Error: event database file {} is a symbolic link"},
      {"state/orvane.db-wal", "Error: event database file {} is a symbolic link"},
      {"state/orvane.db-shm", "Error: event database file {} is a symbolic link"},
      {"var/run/orvane/orvaned.lock", "Error: lock file {} is a symbolic link"},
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

      EXPECT_FALSE(daemon.Start());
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

}  // namespace
