// The built-in tool list, watched-process and volume clients, over the real
// socket client and the fake daemon.
#include <gtest/gtest.h>

#include <optional>

#include "VantorellMenu/CtlClient/InitAppListClient.h"
#include "VantorellMenu/CtlClient/WatchAppListClient.h"
#include "support/FakeDaemon.h"

namespace vantorell::menu {
namespace {

using testing::FakeDaemon;
using testing::FakeDaemonScript;

// Runs `f` and returns a copy of the Error it throws, so a test can compare it. Any other
// exception type passes through and fails the test. The closing throw stands outside the try, so
// the handler cannot take it for the expected failure.
template <class Error, class F>
Error Failure(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  throw std::runtime_error("expected a failure");
}

// Each fetch uses up one queued script, so the replies must be queued in the order of the fetches
// below. The good entry carries an unknown field, "extra", which the client is expected to ignore.
TEST(InitAppListClient, SchemaAndParseFailures) {
  const std::string entry =
      R"({"name":"tool","display_name":"Tool","source":"vendor","block":false,"enabled":true,"platform_relevant":true,"extra":1})";
  FakeDaemon daemon;
  daemon.enqueue(FakeDaemonScript::reply(R"({"schema_version":1,"daemon_epoch_ns":5,"entries":[]})"));
  daemon.enqueue(FakeDaemonScript::reply(R"({"schema_version":1,"daemon_epoch_ns":5,"entries":[)" + entry + "]}"));
  daemon.enqueue(FakeDaemonScript::reply(R"({"schema_version":2,"daemon_epoch_ns":5,"entries":[]})"));
  // Wrong in two ways, an unsupported version and an incomplete entry. The expected parseError
  // shows that a malformed entry is reported ahead of the version.
  daemon.enqueue(FakeDaemonScript::reply(R"({"schema_version":2,"daemon_epoch_ns":5,"entries":[{"name":"x"}]})"));
  // The first entry is good and the second has the source "user". The whole reply must fail,
  // rather than the list come back one entry short.
  daemon.enqueue(FakeDaemonScript::reply(R"({"schema_version":1,"daemon_epoch_ns":5,"entries":[)" + entry +
                                         R"(,{"name":"u","display_name":"U","source":"user","block":false,"enabled":true,"platform_relevant":true}]})"));
  daemon.enqueue(FakeDaemonScript::reply(R"({"error":"unknown command"})"));
  daemon.enqueue(FakeDaemonScript::reply(R"({"schema_version":1,"daemon_epoch_ns":-5,"entries":[]})"));
  CtlClient ctl(daemon.socketPath());
  InitAppListClient client(ctl);

  InitAppListResponse empty = client.fetch();
  EXPECT_EQ(empty.daemonEpochNs, 5u);
  EXPECT_TRUE(empty.entries.empty());
  InitAppListResponse one = client.fetch();
  ASSERT_EQ(one.entries.size(), 1u);
  EXPECT_EQ(one.entries[0].displayName, "Tool");
  EXPECT_EQ(Failure<InitAppListClient::Error>([&] { client.fetch(); }),
            InitAppListClient::Error::unsupportedSchemaVersion(2));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Failure<InitAppListClient::Error>([&] { client.fetch(); }).errorCase(),
              InitAppListClient::Error::Case::parseError);
  }
  // A refusal is the daemon's sentence, not a decoder's complaint.
  EXPECT_EQ(Failure<CtlError>([&] { client.fetch(); }).message(), "unknown command");
  EXPECT_EQ(Failure<InitAppListClient::Error>([&] { client.fetch(); }).errorCase(),
            InitAppListClient::Error::Case::parseError);
  EXPECT_EQ(daemon.requests()[0], "{\"cmd\":\"get_init_applist\"}\n");

  // The folder exists but holds no such socket, so the failure comes from connecting and reaches
  // the caller as a CtlError, not as a client error.
  CtlClient nowhere(daemon.directory() + "/none.sock");
  InitAppListClient offline(nowhere);
  EXPECT_EQ(Failure<CtlError>([&] { offline.fetch(); }).errorCase(), CtlError::Case::connectFailed);
}

// Builds one entry as JSON text. `isRoot` brings its own trailing comma, so passing "" leaves the
// field out and the object stays well formed; `rootFields` comes without a comma, which is added
// only when there is something to append.
std::string WatchEntry(int pid, const std::string& rootFields, const char* isRoot = R"("is_root":true,)") {
  return R"({"ancestor_root":"tool","canonical_name":"tool","pid":)" + std::to_string(pid) +
         R"(,"task_cookie":7,"process_path":"/bin/tool",)" + isRoot + R"("added_wall_ns":100)" +
         (rootFields.empty() ? "" : "," + rootFields) + "}";
}

TEST(WatchAppListClient, ErrorEnvelopeAndTolerantRoots) {
  FakeDaemon daemon;
  // Only 412 has a usable root. 413 lacks the root's cookie, 414 has a negative root pid and 415
  // gives the pid as a string; each must stay in the list with no rootInstance, since a bad root
  // does not spoil its entry.
  daemon.enqueue(FakeDaemonScript::reply(
      R"({"schema_version":1,"entries":[)" + WatchEntry(412, R"("root_pid":412,"root_task_cookie":7)") + "," +
      WatchEntry(413, R"("root_pid":412)") + "," + WatchEntry(414, R"("root_pid":-1,"root_task_cookie":7)") + "," +
      WatchEntry(415, R"("root_pid":"412","root_task_cookie":7)") + "]}"));
  // Here "is_root" is missing. Unlike the root fields it is required, so the fetch fails.
  daemon.enqueue(FakeDaemonScript::reply(R"({"schema_version":1,"entries":[)" + WatchEntry(1, "", "") + "]}"));
  // A null "error" counts as no error, and the list beside it is read as usual.
  daemon.enqueue(FakeDaemonScript::reply(R"({"error":null,"schema_version":1,"entries":[]})"));
  daemon.enqueue(FakeDaemonScript::reply(R"({"error":5})"));
  CtlClient ctl(daemon.socketPath());
  WatchAppListClient client(ctl);

  WatchAppListResponse list = client.fetch();
  ASSERT_EQ(list.entries.size(), 4u);
  EXPECT_EQ(list.entries[0].id(), "412-7");
  ASSERT_TRUE(list.entries[0].rootInstance);
  EXPECT_EQ(list.entries[0].rootInstance->pid, 412);
  EXPECT_FALSE(list.entries[1].rootInstance);
  EXPECT_FALSE(list.entries[2].rootInstance);
  EXPECT_FALSE(list.entries[3].rootInstance);

  EXPECT_EQ(Failure<TableClientError>([&] { client.fetch(); }).errorCase(), TableClientError::Case::parseError);
  EXPECT_NO_THROW(client.fetch());
  EXPECT_EQ(Failure<TableClientError>([&] { client.fetch(); }).errorCase(), TableClientError::Case::parseError);
}

// Only an unknown verb means a daemon too old for the list; one without the
// list right now says so apart; busy and any other refusal are refusals, asked
// again later.
TEST(WatchAppListClient, EachErrorAnswerReadsAsWhatItSays) {
  struct Row {
    const char* reply;
    std::optional<TableClientError> table;  // none: a refusal with `code`
    const char* code;
  };
  const Row rows[] = {
      {R"({"error":"unknown command"})", TableClientError::incompatibleDaemon("unknown command"), ""},
      {R"({"error":"not available"})", TableClientError::tableUnavailable(), ""},
      {R"({"ok":false,"code":"E_BUSY","error":"too many control connections; try again"})", std::nullopt, "E_BUSY"},
      {R"({"ok":false,"code":"E_INTERNAL","error":"the list could not be copied"})", std::nullopt, "E_INTERNAL"},
      {R"({"error":"volume table not available"})", std::nullopt, ""},
  };
  // A fresh daemon for each row keeps a row's reply from being taken by another row's fetch. The
  // last row matters for its wording: only the exact "not available" means this table is missing,
  // so the volume table's sentence stays a plain refusal with an empty code.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    FakeDaemon daemon;
    daemon.enqueue(FakeDaemonScript::reply(row.reply));
    CtlClient ctl(daemon.socketPath());
    WatchAppListClient client(ctl);
    if (row.table) {
      EXPECT_EQ(Failure<TableClientError>([&] { client.fetch(); }), *row.table);
      continue;
    }
    const CtlError refused = Failure<CtlError>([&] { client.fetch(); });
    // Must stop the test here, since the next line dereferences the refusal.
    ASSERT_TRUE(refused.refusal());
    EXPECT_EQ(refused.refusal()->code, row.code);
  }
}

TEST(VolumesClient, TableUnavailableAndDecoding) {
  FakeDaemon daemon;
  daemon.enqueue(FakeDaemonScript::reply(R"({"error":"volume table not available"})"));
  daemon.enqueue(FakeDaemonScript::reply(R"({"error":"unknown command"})"));
  // The second mount has only a mount point and a kind, and must still decode. Its kind, "exfat",
  // is not one the client knows, so it becomes VolumeKind::unknown instead of failing the list.
  daemon.enqueue(FakeDaemonScript::reply(
      R"({"schema_version":1,"generation":3,"subtype_check":"ok","mounts":[{"mount_point":"/","dev":1,"fs_type":"apfs","fs_subtype":0,"kind":"ci_apfs"},{"mount_point":"/Volumes/X","kind":"exfat"}]})"));
  daemon.enqueue(FakeDaemonScript::reply(R"({"schema_version":3,"generation":3,"mounts":[]})"));
  CtlClient ctl(daemon.socketPath());
  VolumesClient client(ctl);
  EXPECT_EQ(Failure<TableClientError>([&] { client.fetch(); }), TableClientError::tableUnavailable());
  EXPECT_EQ(Failure<TableClientError>([&] { client.fetch(); }), TableClientError::incompatibleDaemon("unknown command"));
  VolumesResponse v = client.fetch();
  EXPECT_EQ(v.generation, 3u);
  ASSERT_EQ(v.mounts.size(), 2u);
  EXPECT_EQ(v.mounts[0].kind, VolumeKind::caseInsensitiveAPFS);
  EXPECT_EQ(v.mounts[1].kind, VolumeKind::unknown);
  EXPECT_EQ(Failure<TableClientError>([&] { client.fetch(); }), TableClientError::unsupportedSchemaVersion(3));
}

WatchAppEntry Entry(int64_t pid, uint32_t cookie, uint64_t added, const std::string& tool = "tool",
                    std::optional<WatchRootInstance> root = std::nullopt) {
  WatchAppEntry e;
  e.ancestorRoot = tool;
  e.pid = pid;
  e.taskCookie = cookie;
  e.addedWallNs = added;
  e.rootInstance = root;
  return e;
}

TEST(WatchAppEntryOperations, NewestPerPidAndLiveSessions) {
  // The higher cookie wins, not the later time: for pid 500, cookie 9 added at 1 beats cookie 3
  // added at 5. For pid 3 the cookie 4294967295 beats 1, which a signed 32-bit comparison would
  // turn round. Winners keep their own places in the input, giving 500, 1, 3.
  auto newest = WatchAppEntry::newestPerPid(
      {Entry(3, 1, 1), Entry(500, 9, 1), Entry(1, 1, 1), Entry(500, 3, 5), Entry(3, 4294967295u, 0)});
  ASSERT_EQ(newest.size(), 3u);
  EXPECT_EQ(newest[0].pid, 500);
  EXPECT_EQ(newest[0].taskCookie, 9u);
  EXPECT_EQ(newest[1].pid, 1);
  EXPECT_EQ(newest[2].taskCookie, 4294967295u);

  // With equal cookies the later time decides, so 20 beats 10. When the time is equal too, the
  // entry that came first stays, hence "later" and not "tie".
  auto tie = WatchAppEntry::newestPerPid({Entry(7, 2, 10, "first"), Entry(7, 2, 20, "later"), Entry(7, 2, 20, "tie")});
  ASSERT_EQ(tie.size(), 1u);
  EXPECT_EQ(tie[0].ancestorRoot, "later");

  WatchRootInstance root{100, 5};
  // The three entries under root 100 fold into one key, as do the two "plain" ones without a root.
  // "gone" is left out because its root, pid 200, is not itself in the list.
  auto keys = WatchAppEntry::liveSessionKeys(
      {Entry(100, 5, 0, "tool", root), Entry(101, 1, 0, "tool", root), Entry(102, 1, 0, "tool", root),
       Entry(201, 1, 0, "gone", WatchRootInstance{200, 1}), Entry(300, 1, 0, "plain"), Entry(301, 1, 0, "plain")});
  EXPECT_EQ(keys, (std::set<WatchGroupKey>{{"plain", std::nullopt}, {"tool", root}}));

  // Listed in the expected order: by tool name, then no root before any root, then root pid, then
  // cookie as an unsigned number. The keys go into a std::set, which needs a strict order, so the
  // checks also cover the reverse of each neighbouring pair and a key against itself.
  std::vector<WatchGroupKey> ordered = {{"alpha", std::nullopt},
                                        {"alpha", WatchRootInstance{1, 1}},
                                        {"alpha", WatchRootInstance{2, 0}},
                                        {"alpha", WatchRootInstance{2, 4294967295u}},
                                        {"beta", std::nullopt}};
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_LT(ordered[i], ordered[i + 1]) << i;
    EXPECT_FALSE(ordered[i + 1] < ordered[i]) << i;
  }
  EXPECT_FALSE(ordered[0] < ordered[0]);
}

}  // namespace
}  // namespace vantorell::menu
