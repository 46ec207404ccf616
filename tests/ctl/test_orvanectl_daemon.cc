// orvanectl against a real orvaned: the main roads (status, diag, events,
// the demo session).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sqlite3.h>

#include "tests/ctl/daemon_harness.h"
#include "tests/support/child_process.h"

namespace {

using ctltest::RunResult;
using ctltest::RealDaemon;

// Starts real daemons, talks to them through the tool and compares the JSON that comes back. A
// RealDaemon has to be started before Ctl or Inject is used, and its log is printed when the start
// fails. Small helpers turn replies into plain lists: the one below gives an object's member names
// in document order, or a single marker entry holding the start of the text if it is not a JSON
// object. Other tests write rows into the daemon's database while it is stopped, follow the event
// stream through a pipe, or run the demo script.
std::vector<std::string> Keys(const std::string& json) {
  rapidjson::Document doc;
  doc.Parse(json.c_str());
  std::vector<std::string> keys;
  if (doc.HasParseError() || !doc.IsObject()) return {"<invalid JSON: " + json.substr(0, 200) + ">"};
  for (auto& m : doc.GetObject()) keys.emplace_back(m.name.GetString());
  return keys;
}

TEST(OrvanectlDaemon, StatusAndDiagFromTheDaemon) {
  RealDaemon daemon;
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  RunResult status = daemon.Ctl({"status"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  // Compares names and order, so a member that is added, dropped or moved in the status reply
  // needs a change here too.
  EXPECT_EQ(Keys(status.out),
            (std::vector<std::string>{
                "working_mode", "break_glass", "policy_version", "device_uid", "heartbeat_interval", "enrolled",
                "offline_mode", "standalone", "daemon_epoch_ns", "daemon_version", "configured_posture",
                "effective_posture", "local_policy_status", "network_state_status", "network_filter",
                "network_protection", "announcements_enabled",
                "update_check_enabled",
                "usage_ping_enabled", "update_check_managed", "usage_ping_managed", "update_feed_pull_seq",
                "update_feed_last_ok", "event_queue_drops", "log_lines_dropped", "event_store_failures", "policy_load_dropped_entries", "policy_load_dropped_rules",
                "file_acl_writer_wait_max_ms", "file_acl_writer_slow_count", "process_acl_writer_wait_max_ms",
                "process_acl_writer_slow_count", "boot_reseed_in_progress", "pid", "blocked_24h", "logged_24h",
                "db_flooded", "db_retention_window_seconds", "db_max_rows", "db_retention_days_limit", "event_retention_days", "event_retention_managed",
                "event_store_status", "setup_state",
                "setup_reason", "enforcement_active", "path_grammar", "ctl_verbs"}));
  rapidjson::Document doc;
  doc.Parse(status.out.c_str());
  // Stops the test before the lookups below, since rapidjson's operator[] requires an object.
  ASSERT_TRUE(doc.IsObject());
  EXPECT_STREQ(doc["daemon_version"].GetString(), "1.3.0");
  EXPECT_TRUE(doc["standalone"].GetBool());
  EXPECT_TRUE(doc["offline_mode"].GetBool());
  EXPECT_FALSE(doc["enrolled"].GetBool());  // a personal daemon has no management server
  EXPECT_FALSE(doc["break_glass"].GetBool());
  EXPECT_EQ(doc["pid"].GetInt() > 0, true);
  EXPECT_STREQ(doc["setup_state"].GetString(), "ok");
  EXPECT_TRUE(doc["enforcement_active"].GetBool());
  EXPECT_EQ(doc["device_uid"].GetStringLength(), 36u);
  EXPECT_STREQ(doc["network_state_status"].GetString(), "ok");
  EXPECT_STREQ(doc["network_filter"].GetString(), "not_running");

  RunResult diag = daemon.Ctl({"diag"});
  ASSERT_EQ(diag.exit_code, 0) << diag.err;
  EXPECT_EQ(Keys(diag.out), (std::vector<std::string>{"schema", "generated_at", "backend", "status", "policy",
                                                      "perf_stats", "backend_healthy", "enforcement_active",
                                                      "recent_events", "truncated"}));
  rapidjson::Document d;
  d.Parse(diag.out.c_str());
  EXPECT_TRUE(d["status"].IsObject());
  // Turned into a word so that a failure prints "set" against "null" and not just a false
  // condition.
  EXPECT_EQ(std::string(d["policy"]["process_acl"].IsNull() ? "null" : "set"), "null");  // never synced
  EXPECT_TRUE(d["recent_events"].IsArray());

  RunResult dump = daemon.Ctl({"policy-dump"});
  // Version 0 with null parts is the dump of a daemon that has received no policy yet.
  EXPECT_EQ(dump.out, "{\"policy_version\":0,\"process_acl\":null,\"file_acl\":null,\"agent_settings\":null}\n");

  // Read-only verbs need no authorisation; gated ones do, in the personal edition even from root.
  RunResult glass = daemon.Ctl({"get-break-glass-status"});
  EXPECT_EQ(glass.out, "{\"ok\":true,\"status\":{\"enabled\":false,\"enabled_at_unix\":0,\"expires_at_unix\":0,"
                       "\"justification\":\"\"},\"admin_enabled\":true}\n");
  // The arguments are valid for the tool, so the request is sent and the refusal is the daemon's
  // own JSON, without the tool's "vantorell-ctl:" prefix.
  RunResult refused = daemon.Ctl({"set-break-glass", "--justification", "x", "--ttl-seconds", "60"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "{\"ok\":false,\"code\":\"E_AUTH_REQUIRED\",\"error\":\"auth_ref required for write operations\"}\n");
  // The short command without arguments is gated in the same way, so it is no road around the
  // authorisation.
  RunResult legacy = daemon.Ctl({"break-glass"});
  EXPECT_EQ(legacy.exit_code, 1);
  EXPECT_NE(legacy.err.find("E_AUTH_REQUIRED"), std::string::npos);
  // The tool accepts each of these flags, and the daemon refuses the pair. The reply has no "ok"
  // member; its "error" alone makes the tool exit with 1.
  RunResult bad = daemon.Ctl({"get-events", "--after-id", "1", "--offset", "2"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "{\"error\":\"after_id cannot be combined with offset or filters\"}\n");
}

// Inserts one event row straight into the database, as an older intake or
// any other writer could have left it: its row id.
int64_t PlantEvent(const std::string& db_path, const std::string& target_path) {
  sqlite3* db = nullptr;
  // Stays 0 unless every step succeeds. SQLite numbers such rows from 1, so the caller can take 0
  // as failure.
  int64_t id = 0;
  if (sqlite3_open(db_path.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    // The path is bound as a parameter with its length, so a text of any size or content goes in
    // unchanged. The other columns are fixed, since the test looks only at the id and the path.
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO event (event_type, timestamp, pid, ppid, uid, target_path, action, working_mode)"
                           " VALUES ('file_write', strftime('%Y-%m-%dT%H:%M:%SZ','now'), 1, 1, 0, ?, 'deny', 1)",
                           -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(st, 1, target_path.data(), static_cast<int>(target_path.size()), SQLITE_TRANSIENT) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_DONE) {
      id = sqlite3_last_insert_rowid(db);
    }
    // Must come before the close, which refuses while a statement is open. When the prepare failed
    // the pointer is null and the call does nothing.
    sqlite3_finalize(st);
  }
  // Outside the if, because SQLite can hand out a connection even when opening fails, and that one
  // has to be closed as well.
  sqlite3_close(db);
  return id;
}

// The ids and target paths of a get-events reply, in its order.
std::vector<std::pair<int64_t, std::string>> Rows(const std::string& reply) {
  rapidjson::Document doc;
  doc.Parse(reply.c_str());
  std::vector<std::pair<int64_t, std::string>> rows;
  // A reply of another shape gives an empty list, so the caller's comparison fails instead of the
  // lookup below.
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("events")) return rows;
  for (auto& e : doc["events"].GetArray()) rows.emplace_back(e["id"].GetInt64(), e["target_path"].GetString());
  return rows;
}

TEST(OrvanectlDaemon, GetEventsPagesAcrossARowStoredOverTheLimit) {
  RealDaemon daemon;
  ASSERT_TRUE(daemon.Start()) << daemon.log();  // creates the store
  // The daemon is stopped so that nothing else writes while the rows are planted; otherwise its
  // own events could land between them.
  ASSERT_EQ(daemon.Stop(), 0);
  const std::string db = daemon.state() + "/orvane.db";
  // 1.1 MB of two-byte characters: the store's cut point falls inside one.
  std::string huge;
  // 550000 times two bytes is 1100000 bytes, more than the 1048576 the tool accepts for a whole
  // reply. Sent uncut, this one row would make its page unreadable.
  for (int i = 0; i < 550000; ++i) huge += "\xC3\xA9";
  const int64_t before = PlantEvent(db, "/before");
  const int64_t big = PlantEvent(db, huge);
  const int64_t after = PlantEvent(db, "/after");
  // The ids must be consecutive, because the cases below use before - 1 and after + 1 as the edges
  // of the page.
  ASSERT_TRUE(before > 0 && big == before + 1 && after == big + 1);
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  // 4084 bytes are 2042 whole two-byte characters, and the 11-byte marker brings the text to 4095.
  // One byte more would keep half a character and make the text invalid UTF-8.
  const std::string cut = huge.substr(0, 4084) + "[TRUNCATED]";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<int64_t, std::string>> rows;
  };
  // Both ids are exclusive bounds: --after-id before - 1 starts with `before` and goes up,
  // --before-id after + 1 starts with `after` and goes down. In both directions the page must go
  // on past the big row.
  const std::vector<Case> cases = {
      {{"get-events", "--after-id", std::to_string(before - 1), "--limit", "5"},
       {{before, "/before"}, {big, cut}, {after, "/after"}}},
      {{"get-events", "--before-id", std::to_string(after + 1), "--limit", "5"},
       {{after, "/after"}, {big, cut}, {before, "/before"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    RunResult got = daemon.Ctl(c.args);
    ASSERT_EQ(got.exit_code, 0) << got.err;
    auto rows = Rows(got.out);
    // Surplus rows come at the end in both directions, so cutting there keeps the planted ones. A
    // reply that is too short is left alone and fails the comparison.
    if (rows.size() > c.rows.size()) rows.resize(c.rows.size());  // the daemon's own events beyond the planted ones
    EXPECT_EQ(rows, c.rows);
  }
}

TEST(OrvanectlDaemon, TailEventsStreamsStoredEventsUntilInterrupted) {
  RealDaemon daemon;
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  int out[2];
  // Close-on-exec keeps the two pipe ends themselves out of the child. The copy made as descriptor
  // 1 does not carry the flag, so the tool's standard output stays open.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<std::string> args = {ORVANECTL_PATH, "--socket", daemon.ctl_socket(), "tail-events"};
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must not change or go away before the
  // spawn. The null pointer after them ends the list.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The tool starts with SIGINT's default action whatever this process
  // inherited (a runner started in the background ignores it).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t set;
  sigemptyset(&set);
  // An empty mask, so SIGINT is not blocked in the tool even if it is blocked here. The set is
  // reused afterwards for the signals to reset.
  posix_spawnattr_setsigmask(&attr, &set);
  sigaddset(&set, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &set);
  // The mask and the default set above take effect only with these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, ORVANECTL_PATH, &fa, &attr, argv.data(), environ), 0);
  // The spawn has used both objects. The parent's write end is closed next, so that reading gives
  // end of file once the tool is gone.
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);

  // Reads what the tool printed until `needle` shows up (bounded).
  std::string printed;
  // Text collects in `printed` across calls, so an event that arrived together with earlier output
  // is still found by a later call.
  auto read_until = [&](const std::string& needle) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (printed.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
      struct pollfd p{out[0], POLLIN, 0};
      // Waits 100 ms at a time, so the 10 second limit is checked again even when the tool prints
      // nothing.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out[0], buf, sizeof(buf));
      if (n <= 0) break;
      printed.append(buf, static_cast<size_t>(n));
    }
    return printed.find(needle) != std::string::npos;
  };
  // Waiting for the acknowledgement first makes sure the stream is open before the event is
  // injected; otherwise the event could pass before anyone listens.
  EXPECT_TRUE(read_until("{\"ok\":true,\"streaming\":true}\n")) << printed;
  EXPECT_EQ(daemon.Inject(ctltest::StartAgentLine()).rfind("{\"answer\":\"auth\",\"result\":\"allow\"", 0), 0u);
  EXPECT_TRUE(read_until("\"event_type\":\"agent_started\"")) << printed;
  // Ctrl-C ends the stream: the tool installs no handler of its own.
  ::kill(pid, SIGINT);
  const std::optional<int> status = testsupport::WaitChildExit(pid, std::chrono::seconds(10));
  // A tool that ignored the signal is killed here so that it does not outlive the test. The status
  // stays empty and the check below fails.
  if (!status) testsupport::KillChild(pid);
  ::close(out[0]);
  // The end by SIGINT shows as 128 + 2 = 130.
  EXPECT_EQ(status, std::optional<int>(128 + SIGINT));
}

TEST(OrvanectlDaemon, DemoSessionShowsDeniedFileAndProcessEvents) {
  RealDaemon::Options options;
  // The policy comes from the demo script itself, so the daemon runs with the rules the script's
  // steps count on.
  options.local_policy = testsupport::RunProgram("/bin/bash", {DEMO_SCRIPT, "--print-starter-policy"}).out;
  // With no policy text the verdicts below would be checked against a daemon without those rules,
  // so the test stops here.
  ASSERT_FALSE(options.local_policy.empty());
  RealDaemon daemon(options);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  // The script gets all its paths through the environment, which points it at this daemon's
  // sockets and the built tool.
  RunResult demo = testsupport::RunProgram("/bin/bash", {DEMO_SCRIPT},
                                       {"VANTORELL_ROOT=" + daemon.root(), std::string("ORVANECTL=") + ORVANECTL_PATH,
                                        "CTL_SOCKET=" + daemon.ctl_socket(),
                                        "ES_INJECT_SOCKET=" + daemon.inject_socket(), std::string("PYTHON=") + DEMO_PYTHON});
  ASSERT_EQ(demo.exit_code, 0) << demo.out << demo.err << daemon.log();
  // Finds the line that contains the step and returns what follows its last "-> ", so a line
  // ending in "-> deny" gives "deny". A step that was not printed gives "<missing>", which no
  // check expects.
  auto verdict = [&](const std::string& step) {
    size_t at = demo.out.find(step);
    if (at == std::string::npos) return std::string("<missing>");
    std::string line = demo.out.substr(at, demo.out.find('\n', at) - at);
    return line.substr(line.rfind("-> ") + 3);
  };
  EXPECT_EQ(verdict("agent starts (claude)"), "allow") << demo.out;
  EXPECT_EQ(verdict("reads a project file"), "allow") << demo.out;
  EXPECT_EQ(verdict("reads a private key (~/.ssh/id_ed25519)"), "deny") << demo.out;
  EXPECT_EQ(verdict("runs git push --force"), "deny") << demo.out;
  // The agent's own directory stays readable although the private key, also under the home
  // directory, is denied.
  EXPECT_EQ(verdict("opens its own config (~/.claude)"), "allow") << demo.out;
  // The table: one denied file event and one denied process event at least.
  EXPECT_NE(demo.out.find("file_denied"), std::string::npos) << demo.out;
  // The verdicts come from the answers to the injected events; these names show that the events
  // were also stored and listed.
  EXPECT_NE(demo.out.find("process_denied"), std::string::npos) << demo.out;
  EXPECT_NE(demo.out.find("agent_started"), std::string::npos) << demo.out;
}

}  // namespace
