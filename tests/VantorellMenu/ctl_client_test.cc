// The control-socket transport against the scripted fake daemon.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/CtlClient/InitAppListClient.h"
#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "support/FakeDaemon.h"
#include "tests/support/hostile_json.h"

namespace vantorell::menu {
namespace {

using testing::FakeDaemon;
using testing::FakeDaemonScript;
using namespace std::chrono_literals;

template <class F>
CtlError CtlFailure(F&& f) {
  try {
    f();
  } catch (const CtlError& e) {
    return e;
  }
  ADD_FAILURE() << "expected a CtlError";
  return CtlError::daemonError("none");
}

TEST(CtlClientExchange, ReplyFramingIsReturnedAsTheDaemonMeantIt) {
  struct Case {
    const char* name;
    FakeDaemonScript script;
    std::string expected;
  } cases[] = {
      {"no line feed, then close", FakeDaemonScript::reply(R"({"ok":true})"), R"({"ok":true})"},
      {"one trailing line feed removed", FakeDaemonScript::reply("{\"ok\":true}\n"), R"({"ok":true})"},
      {"only the last of two line feeds removed", FakeDaemonScript::reply("{\"ok\":true}\n\n"), "{\"ok\":true}\n"},
      {"inner line feed in one read, none at the end", FakeDaemonScript::reply("{\"a\":1}\n{\"b\":2}"),
       "{\"a\":1}\n{\"b\":2}"},
      // The daemon keeps the connection open until released: the reply must
      // end at its line feed, not at the close.
      {"ends at a line feed without waiting for the close",
       FakeDaemonScript().readRequest().write("{\"ok\":true}\n").waitForRelease(), R"({"ok":true})"},
      {"empty reply after the request was read", FakeDaemonScript().readRequest(), ""},
      {"malformed UTF-8 replaced", FakeDaemonScript::reply("{\"error\":\"bad \xff byte\"}"),
       "{\"error\":\"bad \xEF\xBF\xBD byte\"}"},
  };
  for (const Case& c : cases) {
    FakeDaemon daemon;
    daemon.enqueue(c.script);
    CtlClient client(daemon.socketPath());
    EXPECT_EQ(client.send(CtlRequest{"status", std::nullopt}), c.expected) << c.name;
    daemon.release();
  }
  // An empty reply is no policy.
  FakeDaemon daemon;
  daemon.enqueue(FakeDaemonScript().readRequest());
  EXPECT_THROW(CtlClient(daemon.socketPath()).getLocalPolicy(), DecodingError);
}

TEST(CtlClientExchange, ReplyCapIsOneMebibyte) {
  FakeDaemon daemon;
  daemon.enqueue(FakeDaemonScript::reply(std::string(1048576, 'x')));
  daemon.enqueue(FakeDaemonScript::reply(std::string(1048577, 'x')));
  CtlClient client(daemon.socketPath());

  EXPECT_EQ(client.send(CtlRequest{"get_events", std::nullopt}).size(), 1048576u);
  CtlError e = CtlFailure([&] { client.send(CtlRequest{"get_events", std::nullopt}); });
  EXPECT_EQ(e.errorCase(), CtlError::Case::responseTooLarge);
  EXPECT_EQ(e.bytes(), 1048577);
  EXPECT_EQ(e.message(), "Response too large (1048577 bytes)");
}

TEST(CtlClientExchange, SilentDaemonFailsAfterTheReceiveTimeout) {
  EXPECT_EQ(CtlClient::Timeouts{}.receive, 5000ms);  // the default a silent daemon costs
  FakeDaemon daemon;
  daemon.enqueue(FakeDaemonScript().readRequest().waitForPeerClose());
  CtlClient::Timeouts t;
  t.receive = 50ms;
  CtlClient client(daemon.socketPath(), t);
  auto start = std::chrono::steady_clock::now();
  CtlError e = CtlFailure([&] { client.send(CtlRequest{"status", std::nullopt}); });
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(e.errorCase(), CtlError::Case::readFailed);
  EXPECT_EQ(e.errnoValue(), EAGAIN);
  EXPECT_GE(elapsed, 45ms);  // the time-out, not an early failure
}

// A cancelled exchange gives up while the daemon still holds its reply (the
// client would wait an hour), and one cancelled before it starts never
// connects.
TEST(CtlClientExchange, CancelEndsAnExchangeTheDaemonHolds) {
  FakeDaemon daemon;
  daemon.setDefault(FakeDaemonScript().readRequest().waitForPeerClose());
  CtlClient::Timeouts t;
  t.receive = std::chrono::hours(1);
  CtlClient client(daemon.socketPath(), t);
  CancellationToken cancel;
  std::thread canceller([&] {
    if (daemon.waitForRequests(1, 10s)) cancel.cancel();
  });
  CtlError e = CtlFailure([&] { client.sendCancellable(CtlRequest{"status", std::nullopt}, cancel); });
  canceller.join();
  EXPECT_EQ(e.errorCase(), CtlError::Case::readFailed);
  EXPECT_EQ(e.errnoValue(), ECANCELED);
  EXPECT_TRUE(daemon.waitForFinishedConnections(1, 10s));

  e = CtlFailure([&] { client.getOnboardingInfo(cancel); });
  EXPECT_EQ(e.errnoValue(), ECANCELED);
  EXPECT_EQ(daemon.connections(), 1u);
}

TEST(CtlClientExchange, ConnectAndPathFailures) {
  testing::TempDir dir;
  CtlClient missing(dir.path() + "/no.sock");
  CtlError e = CtlFailure([&] { missing.send(CtlRequest{"status", std::nullopt}); });
  EXPECT_EQ(e.errorCase(), CtlError::Case::connectFailed);
  EXPECT_EQ(e.errnoValue(), ENOENT);
  EXPECT_EQ(e.message(), "Connect failed (errno 2)");

  // A daemon listening on a 104-byte path is never contacted; 103 bytes work.
  std::string base = "/tmp/vmenu-XXXXXX/";  // the fake daemon's folder prefix has this length
  FakeDaemon tooLong(std::string(104 - base.size(), 'p'));
  ASSERT_EQ(tooLong.socketPath().size(), 104u);
  CtlClient longClient(tooLong.socketPath());
  e = CtlFailure([&] { longClient.send(CtlRequest{"status", std::nullopt}); });
  EXPECT_EQ(e.errorCase(), CtlError::Case::socketPathTooLong);
  EXPECT_EQ(e.message(), "Socket path too long");
  EXPECT_EQ(tooLong.connections(), 0u);

  FakeDaemon justFits(std::string(103 - base.size(), 'p'));
  ASSERT_EQ(justFits.socketPath().size(), 103u);
  justFits.enqueue(FakeDaemonScript::reply("{}"));
  EXPECT_EQ(CtlClient(justFits.socketPath()).send(CtlRequest{"status", std::nullopt}), "{}");
}

TEST(CtlClientExchange, DaemonsOwnOversizeReplyIsReturnedNotAWriteError) {
  FakeDaemon daemon;
  const std::string refusal =
      "{\"ok\":false,\"code\":\"E_REQUEST_TOO_LARGE\",\"error\":\"request body exceeds 1 MiB ctl cap\"}\n";
  daemon.enqueue(FakeDaemonScript().readAtMost(1048577).write(refusal));
  CtlClient client(daemon.socketPath());
  std::map<std::string, AnyCodable> extras;
  extras.insert_or_assign("pad", AnyCodable(std::string(3 * 1048576, 'a')));
  std::string reply = client.send(CtlRequest{"set_event_retention", extras});
  EXPECT_EQ(reply + "\n", refusal);
  CtlError e = CtlFailure([&] { CtlClient::throwIfDaemonFailureBody(reply); });
  EXPECT_EQ(e.message(), "request body exceeds 1 MiB ctl cap");
}

TEST(CtlClientExchange, DaemonClosingWithoutReplyIsAWriteFailure) {
  FakeDaemon daemon;
  daemon.enqueue(FakeDaemonScript().waitForRequestBytes());  // then closes, request unread
  CtlClient client(daemon.socketPath());
  CtlError e = CtlFailure([&] { client.send(CtlRequest{"status", std::nullopt}); });
  EXPECT_EQ(e.errorCase(), CtlError::Case::writeFailed);
  EXPECT_TRUE(e.errnoValue() == EPIPE || e.errnoValue() == ECONNRESET) << e.errnoValue();
}

TEST(CtlClientExchange, SendTimeoutBoundsADaemonThatDoesNotRead) {
  FakeDaemon daemon;
  daemon.enqueue(FakeDaemonScript().waitForRelease());
  CtlClient::Timeouts t;
  t.send = 50ms;
  CtlClient client(daemon.socketPath(), t);
  std::map<std::string, AnyCodable> extras;
  // Ten times what a local socket holds in flight by default (about 200 KB),
  // so the send blocks until its time-out.
  extras.insert_or_assign("pad", AnyCodable(std::string(2 * 1048576, 'a')));
  CtlError e = CtlFailure([&] { client.send(CtlRequest{"set_local_policy", extras}); });
  daemon.release();
  EXPECT_EQ(e.errorCase(), CtlError::Case::writeFailed);
  EXPECT_EQ(e.errnoValue(), EAGAIN);
}

// A listener of another user must never see a request: it could be anyone
// squatting on the path, and writes carry a live right.
TEST(CtlClientPeerCheck, RefusesASocketOwnedByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  testing::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  std::string path = dir.path() + "/other.sock";
  int ready[2], result[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(result), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(lfd, 4) != 0) _exit(3);
    char c = 'r';
    (void)!write(ready[1], &c, 1);
    int fd = accept(lfd, nullptr, nullptr);
    char buf[256];
    pollfd p{fd, POLLIN, 0};
    ssize_t got = 0;
    if (poll(&p, 1, 2000) > 0) got = read(fd, buf, sizeof buf);
    unsigned char count = got > 0 ? static_cast<unsigned char>(got) : 0;
    (void)!write(result[1], &count, 1);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  CtlClient client(path);
  CtlError e = CtlFailure([&] { client.deleteAllEvents("c2VjcmV0"); });
  EXPECT_EQ(e.errorCase(), CtlError::Case::connectFailed);
  EXPECT_EQ(e.errnoValue(), EPERM);

  unsigned char received = 255;
  ASSERT_EQ(read(result[0], &received, 1), 1);
  EXPECT_EQ(received, 0) << "the foreign listener received request bytes";
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], result[0], result[1]}) close(fd);
}

TEST(CtlClientLogging, RequestsCarryingAuthRefNeverReachTheLog) {
  std::vector<std::string> lines;
  AppLogSink previous = SetAppLogSink([&](const std::string& l) { lines.push_back(l); });
  const std::string secret = "U0VDUkVULUFVVEgtUkVGLVNFQ1JFVC1BVVRILVJFRi0=";
  {
    FakeDaemon daemon;
    daemon.enqueue(FakeDaemonScript::reply(std::string(1048577, 'x')));
    daemon.enqueue(FakeDaemonScript::reply(R"({"ok":false,"code":"E_AUTH_FAILED","error":"nope"})"));
    CtlClient client(daemon.socketPath());
    EXPECT_THROW(client.setLocalPolicy(LocalPolicy{}, 3, true, secret), CtlError);
    SetLocalPolicyResponse r = client.setLocalPolicy(LocalPolicy{}, 3, true, secret);
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(daemon.waitForRequests(2, 2s));
    EXPECT_NE(daemon.requests()[1].find(secret), std::string::npos);  // it did travel
  }
  SetAppLogSink(previous);
  ASSERT_FALSE(lines.empty());
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find(secret), std::string::npos) << l;
    EXPECT_EQ(l.rfind("CtlClient: ", 0), 0u) << l;
  }
}

TEST(CtlClientFailureCheck, RecognisesTheDaemonsFailureObjects) {
  struct Case {
    const char* body;
    const char* message;  // nullptr: passes
    const char* code = "";
    std::optional<int64_t> version = std::nullopt;
  } cases[] = {
      // Any code, known or added later, with the stored version when given.
      {R"({"ok":false,"code":"E_POLICY_TOO_LARGE","error":"the saved local policy is too large to read","version":5})",
       "the saved local policy is too large to read", "E_POLICY_TOO_LARGE", 5},
      {R"({"ok":false,"code":"E_SOME_NEW_BOUND","error":"a bound named here","version":0})", "a bound named here",
       "E_SOME_NEW_BOUND", 0},
      {R"({"ok":false,"code":"E_X","error":"e","version":"5"})", "e", "E_X"},
      {R"({"ok":false})", "request failed"},
      {R"({"ok":false,"code":"E_MANAGED"})", "E_MANAGED", "E_MANAGED"},
      {R"({"ok":true,"error":"boom"})", "boom"},
      {R"({"error":null,"code":"E_X"})", "E_X", "E_X"},
      {R"({"error":7})", "request failed"},
      {R"({"ok":"false"})", nullptr},
      {R"({"ok":true})", nullptr},
      {"not json", nullptr},
      {R"([{"error":"x"}])", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    if (!c.message) {
      EXPECT_NO_THROW(CtlClient::throwIfDaemonFailureBody(c.body)) << c.body;
      continue;
    }
    CtlError e = CtlFailure([&] { CtlClient::throwIfDaemonFailure(c.body); });
    EXPECT_EQ(e.errorCase(), CtlError::Case::daemonError) << c.body;
    EXPECT_EQ(e.message(), c.message) << c.body;
    ASSERT_TRUE(e.refusal().has_value()) << c.body;
    EXPECT_EQ(e.refusal()->code, c.code) << c.body;
    EXPECT_EQ(e.refusal()->sentence, c.message) << c.body;
    EXPECT_EQ(e.refusal()->version, c.version) << c.body;
  }
  // Too deep to be a failure object: left to the reply's decoding to refuse.
  for (const auto& c : testsupport::HostileJsonCases()) {
    EXPECT_NO_THROW(CtlClient::throwIfDaemonFailureBody(c.text)) << c.name;
  }
}

TEST(CtlClientTyped, FailureCheckedOperationsTurnFailureObjectsIntoDaemonErrors) {
  FakeDaemon daemon;
  daemon.enqueue(FakeDaemonScript::reply(R"({"ok":false,"code":"E_NOT_PERSONAL","error":"Personal edition only"})"));
  daemon.enqueue(FakeDaemonScript::reply(R"({"error":"query_failed","events":[],"total":0,"has_more":false})"));
  daemon.enqueue(FakeDaemonScript::reply(R"({"error":"permission denied: root required"})"));
  CtlClient client(daemon.socketPath());
  EXPECT_EQ(CtlFailure([&] { client.getOnboardingInfo(); }).message(), "Personal edition only");
  EXPECT_EQ(CtlFailure([&] { client.getEvents(50); }).message(), "query_failed");
  ASSERT_TRUE(daemon.waitForRequests(2, 2s));
  EXPECT_EQ(daemon.requests()[1], "{\"cmd\":\"get_events\",\"limit\":50}\n");
  // The policy's reply has no room for a failure: it is the daemon's refusal,
  // never a record, whose sentence the user sees instead of a decoder's.
  CtlError refused = CtlFailure([&] { client.getLocalPolicy(); });
  ASSERT_TRUE(refused.refusal().has_value());
  EXPECT_EQ(refused.message(), "permission denied: root required");
}

// Every typed read decodes a refusal before its record: the daemon's
// sentence, never a decoder's text ("keyNotFound: …") nor an empty record. A
// record that carries its own code (break glass, the merged policy) takes a
// coded refusal for its caller to read; a bare {"error": …} it cannot hold
// is thrown as the daemon's sentence like any other.
TEST(CtlClientTyped, EveryReplyIsReadForARefusalFirst) {
  const std::string bare = R"({"error":"break glass is not allowed here"})";
  const std::string coded = R"({"ok":false,"code":"E_BUSY","error":"the store is busy"})";
  // The record's own error when the call returned one.
  using Call = std::function<std::optional<std::string>(CtlClient&)>;
  const auto none = [](auto&&) { return std::optional<std::string>(); };
  struct Case {
    const char* what;
    Call call;
    bool holdsCoded = false;
  } cases[] = {
      {"set_break_glass", [](CtlClient& c) { return c.setBreakGlass(true, "why", 600, true, "ref").error; }, true},
      {"get_break_glass_status", [](CtlClient& c) { return c.getBreakGlassStatus().error; }, true},
      {"get_merged_policy", [](CtlClient& c) { return c.getMergedPolicy().error; }, true},
      {"analyze_noise", [&](CtlClient& c) { return none(c.analyzeNoise("file")); }},
      {"list_pickable_processes", [&](CtlClient& c) { return none(c.listPickableProcesses()); }},
      {"status", [&](CtlClient& c) { return none(DaemonStatus::decodeReply(c.send(CtlRequest{"status", {}}))); }},
      {"get_init_applist", [&](CtlClient& c) { return none(InitAppListClient(c).fetch()); }},
  };
  for (const Case& c : cases) {
    for (const std::string& reply : {bare, coded}) {
      SCOPED_TRACE(std::string(c.what) + " answered " + reply);
      FakeDaemon daemon;
      daemon.enqueue(FakeDaemonScript::reply(reply));
      CtlClient client(daemon.socketPath());
      if (reply == coded && c.holdsCoded) {
        EXPECT_EQ(c.call(client), "the store is busy");
        continue;
      }
      CtlError e = CtlFailure([&] { c.call(client); });
      EXPECT_EQ(e.errorCase(), CtlError::Case::daemonError);
      EXPECT_EQ(e.message(), reply == bare ? "break glass is not allowed here" : "the store is busy");
    }
  }
}

// A pickable-processes reply whose "ok" is false but that carries both
// lists is the lists, as any other reply is.
TEST(CtlClientTyped, APickableReplyWithBothListsIsShownWhateverItsOk) {
  FakeDaemon daemon;
  daemon.enqueue(FakeDaemonScript::reply(
      R"({"ok":false,"running":[],"recent":[{"name":"tool","exe_path":"/opt/tool","ai_likely":true,)"
      R"("already_tracked":false,"tracked_kind":"none","last_seen_ns":5,"selection":null}]})"));
  CtlClient client(daemon.socketPath());
  PickableProcessesResponse reply;
  ASSERT_NO_THROW(reply = client.listPickableProcesses());
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.running.empty());
  EXPECT_EQ(reply.recent.size(), 1u);
}

TEST(CtlClientTyped, RoundTripsOfTheTypedOperations) {
  FakeDaemon daemon;
  daemon.enqueue(FakeDaemonScript::reply(
      R"({"ok":true,"version":7,"standalone":true,"policy":{"version":7,"process_rules":[],"file_rules":[{"id":"f1","path":"/tmp/x","operation":"read","action":"deny","no_event":false,"source":"local"}],"agents":[{"name":"Tool","enabled":"yes"}]},"rejected_patterns":[]})"));
  daemon.enqueue(FakeDaemonScript::reply(R"({"ok":true,"new_version":8,"version":8,"rejected_patterns":[]})"));
  daemon.enqueue(FakeDaemonScript::reply(R"({"domain":"network","total":0,"suggestions":[]})"));
  daemon.enqueue(FakeDaemonScript::reply(
      R"({"ok":true,"status":{"enabled":false,"enabled_at_unix":0,"expires_at_unix":0,"justification":""},"admin_enabled":true})"));
  CtlClient client(daemon.socketPath());

  GetLocalPolicyResponse live = client.getLocalPolicy();
  EXPECT_EQ(live.version, 7);
  ASSERT_EQ(live.policy.agents.size(), 1u);
  EXPECT_TRUE(live.policy.agents[0].enabled);

  SetLocalPolicyResponse saved = client.setLocalPolicy(live.policy, live.version, true, "QUJD");
  EXPECT_TRUE(saved.ok);
  EXPECT_EQ(saved.version, 8);
  EXPECT_EQ(client.analyzeNoise("network").domain, "network");
  BreakGlassStatusResponse ended = client.setBreakGlass(false, "not sent", 600, true, "QUJD");
  EXPECT_EQ(ended.admin_enabled, true);

  ASSERT_TRUE(daemon.waitForRequests(4, 2s));
  auto reqs = daemon.requests();
  EXPECT_EQ(reqs[0], "{\"cmd\":\"get_local_policy\"}\n");
  // The policy travels as a nested object, written back the way it was read
  // (no "network_rules" it did not have, no rule "source", "enabled" always,
  // agents with "source":"local").
  EXPECT_EQ(reqs[1],
            "{\"cmd\":\"set_local_policy\",\"expected_version\":7,\"user_authenticated\":true,\"auth_ref\":\"QUJD\","
            "\"policy\":{\"version\":7,\"process_rules\":[],\"file_rules\":[{\"id\":\"f1\",\"path\":\"/tmp/x\","
            "\"operation\":\"read\",\"action\":\"deny\",\"no_event\":false,\"enabled\":true}],"
            "\"agents\":[{\"name\":\"Tool\",\"enabled\":true,\"source\":\"local\"}]}}\n");
  EXPECT_EQ(reqs[2], "{\"cmd\":\"analyze_noise\",\"domain\":\"network\"}\n");
  EXPECT_EQ(reqs[3], "{\"cmd\":\"set_break_glass\",\"enable\":false,\"user_authenticated\":true,\"auth_ref\":\"QUJD\"}\n");
}

TEST(CtlClientPath, DefaultSocketLivesUnderTheFileSystemRoot) {
  testing::TempDir root;
  const char* old = getenv("VANTORELL_ROOT");
  std::string saved = old ? old : "";
  setenv("VANTORELL_ROOT", root.path().c_str(), 1);
  EXPECT_EQ(CtlClient::defaultSocketPath(), root.path() + "/var/run/vantorell/vantorell.sock");
  if (old) {
    setenv("VANTORELL_ROOT", saved.c_str(), 1);
  } else {
    unsetenv("VANTORELL_ROOT");
  }
}

}  // namespace
}  // namespace vantorell::menu
