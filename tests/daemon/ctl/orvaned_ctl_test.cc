// The real orvaned on a temporary root, beside the fixture authority:
// the gate, framing limits, the worker limit, write authorisation, version
// conflicts and both streams, with byte-exact replies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <rapidjson/document.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "ctl_test_support.h"
#include "platform/authorization/authorization.h"
#include "shared/encoding/base64/base64.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/other_user.h"
#include "tests/support/real_daemon.h"

namespace {

using namespace std::chrono_literals;
using ctltest::AsUser;
using ctltest::Request;
using ctltest::RequestAs;

constexpr uint32_t kConsoleUid = 4242;
constexpr uint32_t kOtherUid = 4343;
const char kEmptyPolicy[] =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],"agents":[]})";
const char kDenySecrets[] =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
    R"("network_rules":[],"agents":[]})";
const char kTail[] = R"(,"rejected_patterns":[],"rejected_rule_ids":{"process_rules":[],"file_rules":[]}})";

class OrvanedCtl : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_.SetConsoleUser(kConsoleUid);
    ASSERT_TRUE(daemon_.StartFixtureAuthority({std::to_string(kConsoleUid) + ":console-pw",
                                               std::to_string(kOtherUid) + ":other-pw", "0:root-pw"}));
    daemon_.WriteConfig(daemon_.ConfigText(ExtraConfig()));
    ASSERT_TRUE(daemon_.Start()) << daemon_.log();
    sock_ = daemon_.ctl_socket();
    es_ = daemon_.inject_socket();
    authority_sock_ = daemon_.authority_socket();
  }
  // More key=value lines for the daemon's configuration.
  virtual std::string ExtraConfig() const { return std::string(); }
  // A right obtained from the authority by `uid` with `password`, as auth_ref.
  std::string RightOf(uint32_t uid, const std::string& password) {
    std::string path = authority_sock_;
    return AsUser(uid, [path, password] {
      vantorell::mac::AuthorityClient client(path);
      vantorell::mac::ExternalForm form{};
      if (client.ObtainRight(vantorell::mac::kPolicyWriteRight, password, &form) != 0) return std::string("refused");
      return vantorell::mac::ExternalFormToBase64(form);
    });
  }
  std::string Ask(const std::string& line) {
    int fd = ctltest::Connect(es_);
    if (fd < 0) return "<no es socket>";
    ctltest::SendAll(fd, line + "\n");
    std::string pending;
    std::string reply = ctltest::ReadLine(fd, pending);
    ::close(fd);
    return reply;
  }
  // Root of a personal installation writes with a right too.
  std::string SetPolicy(const char* policy, const std::string& extra = "") {
    if (root_right_.empty()) root_right_ = RightOf(0, "root-pw");
    return Request(sock_, std::string(R"({"cmd":"set_local_policy","auth_ref":")") + root_right_ + R"(","policy":)" +
                              policy + extra + "}\n");
  }

  testsupport::RealDaemon daemon_;
  std::string sock_, es_, authority_sock_, root_right_;
};

TEST_F(OrvanedCtl, GatesFramesAndLimitsConnections) {
  EXPECT_EQ(RequestAs(kOtherUid, sock_, "{\"cmd\":\"status\"}\n"), R"({"error":"permission denied: root required"})");
  EXPECT_EQ(Request(sock_, "{\"cmd\":\"STATUS\"}\n"), R"({"error":"unknown command"})");
  // Nesting deeper than a worker's stack is refused like any bad request,
  // and the daemon goes on answering.
  EXPECT_EQ(Request(sock_, std::string(1000000, '[') + "\n").find("working_mode"), std::string::npos);
  EXPECT_EQ(Request(sock_, "{\"cmd\":\"STATUS\"}\n"), R"({"error":"unknown command"})");
  EXPECT_EQ(Request(sock_, "{\"cmd\":\"status\"}\n").rfind("{\"working_mode\":", 0), 0u);
  EXPECT_EQ(Request(sock_, std::string(1048577, ' ')),
            "{\"ok\":false,\"code\":\"E_REQUEST_TOO_LARGE\",\"error\":\"request body exceeds 1 MiB ctl cap\"}\n");

  std::vector<int> held;
  for (int i = 0; i < 32; ++i) held.push_back(ctltest::Connect(sock_));
  std::string reply;
  for (int i = 0; i < 100 && reply.find("E_BUSY") == std::string::npos; ++i) {
    reply = Request(sock_, "{\"cmd\":\"get_local_policy\"}\n");
    if (reply.find("E_BUSY") == std::string::npos) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(reply, "{\"ok\":false,\"code\":\"E_BUSY\",\"error\":\"too many control connections; try again\"}\n");
  for (int fd : held) ::close(fd);
}

// The daemon here cuts an unfinished request after 0.25 s of silence or
// 0.5 s in all (5 s and 10 s when shipped), so rounds of cuts and reopenings
// follow each other quickly.
class OrvanedCtlShortRequestTimes : public OrvanedCtl {
 protected:
  std::string ExtraConfig() const override { return "ctl_request_overall_ms=500\nctl_request_silence_ms=250\n"; }
  // The flood's connections the daemon has cut so far, from its own output.
  size_t FloodCuts() const {
    std::istringstream err(daemon_.Stderr());
    size_t cuts = 0;
    for (std::string line; std::getline(err, line);) {
      if (line.find("request not received in time") != std::string::npos && line.ends_with("caller_uid=65534")) ++cuts;
    }
    return cuts;
  }
};

// Another account that keeps opening connections and never finishes a
// request takes none of the room root and the console user need.
TEST_F(OrvanedCtlShortRequestTimes, AnotherAccountCannotStarveTheSocket) {
  constexpr uint32_t kNobody = 65534;
  const std::string status = "{\"cmd\":\"status\"}\n";
  // Slow connections send a byte well within the silence bound, so only the
  // bound on the whole request cuts them.
  testsupport::ConnectionFlood flood({.uid = kNobody, .socket_path = sock_, .slow_byte_every = 60ms});
  ASSERT_TRUE(flood.running());
  // The flood holds all its account may: one more from it is refused...
  EXPECT_TRUE(testsupport::PollUntil(
      [&] { return RequestAs(kNobody, sock_, status).find("\"E_BUSY\"") != std::string::npos; }, 5000ms));
  // ...while an account with room left in the shared pool gets the gate's reply.
  EXPECT_EQ(RequestAs(kOtherUid, sock_, status), R"({"error":"permission denied: root required"})");
  // The console user's stream is served.
  const std::string path = sock_;
  EXPECT_EQ(AsUser(kConsoleUid,
                   [path] {
                     int fd = ctltest::Connect(path);
                     ctltest::SendAll(fd, "{\"cmd\":\"tail_events\"}\n");
                     std::string pending;
                     std::string ack = ctltest::ReadLine(fd, pending, 2000ms);
                     ::close(fd);
                     return ack;
                   }),
            "{\"ok\":true,\"streaming\":true}\n");
  // Root and the console user are answered, each within a generous bound,
  // across the time the daemon cuts the flood's connections and it reopens
  // them: its held connections (4 for its account) are cut and taken again,
  // round after round, until at least two rounds have been cut (and the
  // console user has asked at least once).
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  size_t cuts = 0;
  for (int i = 0; (cuts < 8 || i < 10) && std::chrono::steady_clock::now() < give_up; ++i) {
    const bool as_console = i % 10 == 9;
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = as_console ? RequestAs(kConsoleUid, sock_, status) : Request(sock_, status);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(reply.rfind("{\"working_mode\":", 0), 0u) << (as_console ? "console user: " : "root: ") << reply;
    ASSERT_LT(took, 2s) << (as_console ? "console user" : "root");
    cuts = FloodCuts();
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(cuts, 8u) << daemon_.Stderr();
}

TEST_F(OrvanedCtl, ConsoleUserWritesOnlyWithItsOwnRight) {
  const std::string base = std::string(R"({"cmd":"set_local_policy","policy":)") + kEmptyPolicy;
  EXPECT_EQ(RequestAs(kConsoleUid, sock_, base + "}\n"),
            R"({"ok":false,"code":"E_AUTH_REQUIRED","error":"auth_ref required for write operations"})");
  EXPECT_EQ(RequestAs(kConsoleUid, sock_, base + R"(,"auth_ref":"AAAA"})" + "\n"),
            R"({"ok":false,"code":"E_AUTH_FAILED","error":"auth_ref validation failed: external_form has wrong size: expected 32, got 3"})");
  EXPECT_EQ(RightOf(kConsoleUid, "wrong-pw"), "refused");
  const std::string mine = RightOf(kConsoleUid, "console-pw");
  ASSERT_EQ(mine.size(), 44u) << mine;
  EXPECT_EQ(RequestAs(kConsoleUid, sock_, base + R"(,"auth_ref":")" + mine + "\"}\n"),
            std::string(R"({"ok":true,"new_version":1,"version":1)") + kTail);
  const std::string theirs = RightOf(kOtherUid, "other-pw");
  ASSERT_EQ(theirs.size(), 44u) << theirs;
  std::string reply = RequestAs(kConsoleUid, sock_, base + R"(,"expected_version":1,"auth_ref":")" + theirs + "\"}\n");
  EXPECT_EQ(reply.rfind(R"({"ok":false,"code":"E_AUTH_FAILED","error":"auth_ref validation failed: )", 0), 0u) << reply;
  // A freed right is dead.
  std::string path = authority_sock_;
  std::string freed = AsUser(kConsoleUid, [path, mine] {
    vantorell::mac::AuthorityClient client(path);
    vantorell::mac::ExternalForm form{};
    // Recover the handle from its base64 form.
    std::string bytes;
    if (!vantorell::base64::Decode(mine, bytes) || bytes.size() != form.size()) return std::string("bad auth_ref");
    std::memcpy(form.data(), bytes.data(), form.size());
    return std::to_string(client.Free(form));
  });
  EXPECT_EQ(freed, "0");
  reply = RequestAs(kConsoleUid, sock_, base + R"(,"expected_version":1,"auth_ref":")" + mine + "\"}\n");
  EXPECT_EQ(reply, R"({"ok":false,"code":"E_AUTH_FAILED","error":"auth_ref validation failed: AuthorizationCreateFromExternalForm failed: -60002"})");
}

TEST_F(OrvanedCtl, VersionsConflictAndNetworkStateStreams) {
  int sub = ctltest::Connect(sock_);
  ASSERT_TRUE(ctltest::SendAll(sub, "{\"cmd\":\"subscribe_network_state\"}\n"));
  std::string pending;
  EXPECT_EQ(ctltest::ReadLine(sub, pending), "{\"ok\":true,\"streaming\":true}\n");
  auto version_of = [](const std::string& line) -> int64_t {
    rapidjson::Document d;
    d.Parse(line.c_str());
    return !d.HasParseError() && d.IsObject() && d.HasMember("version") ? d["version"].GetInt64() : -1;
  };
  int64_t first = version_of(ctltest::ReadLine(sub, pending));
  EXPECT_GT(first, 0);

  EXPECT_EQ(SetPolicy(kEmptyPolicy), std::string(R"({"ok":true,"new_version":1,"version":1)") + kTail);
  EXPECT_EQ(SetPolicy(kEmptyPolicy),
            R"({"ok":false,"code":"E_VERSION_CONFLICT","error":"expected 0, current 1","current_version":1})");
  int64_t second = version_of(ctltest::ReadLine(sub, pending));
  EXPECT_GT(second, first);
  // A policy nested deeper than a recursive copy of it could follow is
  // refused at parse; the daemon answers on and version 1 stays in force.
  const std::string deep = "{\"x\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_EQ(SetPolicy(deep.c_str(), R"(,"expected_version":1)"), R"({"error":"invalid JSON"})");
  EXPECT_EQ(SetPolicy(kEmptyPolicy, R"(,"expected_version":1)"),
            std::string(R"({"ok":true,"new_version":2,"version":2)") + kTail);
  EXPECT_GT(version_of(ctltest::ReadLine(sub, pending)), second);
  EXPECT_EQ(Request(sock_, "{\"cmd\":\"subscribe_network_state\"}\n"),
            "{\"error\":\"subscribe_network_state already subscribed\"}\n");
  ::close(sub);
}

// Addresses kept from before that do not read back (a member of the wrong
// type) leave their name cut, as before, and are said as what they are: in
// the log and in status, never as a name that resolved to too many. So at
// the next start too, while the name has not answered: the file written in
// place of the one set aside still holds the name, cut, and why. Once it
// answers (and what was left out has had its lifetime), it is whole, and so
// is the file.
TEST(OrvanedCtlPolicyFile, KeptAddressesThatDoNotReadAreSaidAsSuch) {
  const std::string host = "kept.vt-unread.invalid";
  struct Row {
    const char* what;
    std::string entries;
    const char* said;  // the first start's count of entries that did not read
  };
  const Row rows[] = {
      {"some entries read",
       R"({"family":2,"address":"192.0.2.1"},{"family":"2","address":"192.0.2.2"},{"family":2,"address":5})",
       "2 kept addresses"},
      {"no entry reads", R"({"family":"2","address":"192.0.2.2"})", "1 kept address"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::RealDaemon::Options options;
    options.local_policy = R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],"agents":[],)"
                           R"("network_rules":[{"id":"kept","action":"deny","destinations":[{"host":")" +
                           host + R"("}]}]})";
    // Names are looked up in `dns` (none answers while it is empty); the
    // resolver's clock runs ahead by the seconds in `clock`.
    testsupport::TempDir files;
    const std::string dns = files / "dns";
    const std::string clock = files / "clock";
    testsupport::WriteFileText(dns, "");
    testsupport::WriteFileText(clock, "");
    options.binary = testsupport::OrvanedQuickSyncPath();
    options.extra_env = {"ORVANED_TEST_DNS_FILE=" + dns, "ORVANED_TEST_RESOLVER_CLOCK_FILE=" + clock};
    testsupport::RealDaemon daemon(options);
    const std::string kept = daemon.state() + "/resolved_addresses.json";
    testsupport::WriteFileText(kept, R"({"hosts":{")" + host + R"(":[)" + row.entries + "]}}");
    ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
    for (const bool again : {false, true}) {
      SCOPED_TRACE(again ? "the next start" : "the first start");
      ASSERT_TRUE(daemon.Start()) << daemon.log();
      const std::string line =
          again ? "WARN  resolved addresses: the kept addresses of " + host +
                      " did not read at an earlier start, and it has not resolved since; that name counts as cut "
                      "until it answers"
                : "WARN  resolved addresses: " + kept + " has " + row.said + " of " + host +
                      " that did not read (a member of the wrong type, or no address); that name counts as cut "
                      "until it answers again";
      EXPECT_TRUE(daemon.WaitForLog(line)) << daemon.log().substr(0, 3000);
      const std::string status = daemon.Request("{\"cmd\":\"status\"}\n");
      EXPECT_NE(status.find(R"("network_state_status":"addresses_cut")"), std::string::npos) << status;
      EXPECT_NE(status.find(R"("network_addresses_unread_names":[")" + host + "\"]"), std::string::npos) << status;
      EXPECT_EQ(daemon.LogText().find("more than the 65536"), std::string::npos) << daemon.LogText();
      EXPECT_EQ(daemon.LogText().find("no address or name no set"), std::string::npos);
      EXPECT_EQ(daemon.Stop(), 0);
    }
    testsupport::WriteFileText(dns, host + " 192.0.2.9\n");
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    testsupport::WriteFileText(clock, "700");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string status;
    // The resolver clears the name first; the state in force follows at the
    // next publish: wait for the state itself.
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      status = daemon.Request("{\"cmd\":\"status\"}\n");
    } while ((status.find("network_addresses_unread_names") != std::string::npos ||
              status.find(R"("network_state_status":"ok")") == std::string::npos) &&
             std::chrono::steady_clock::now() < deadline);
    EXPECT_NE(status.find(R"("network_state_status":"ok")"), std::string::npos) << status;
    EXPECT_EQ(status.find("network_addresses_unread_names"), std::string::npos) << status;
    EXPECT_EQ(daemon.Stop(), 0);
    const std::string written = testsupport::ReadFileText(kept);
    EXPECT_NE(written.find(R"({"family":2,"address":"192.0.2.9"})"), std::string::npos) << written;
    EXPECT_EQ(written.find("left_out"), std::string::npos) << written;
    EXPECT_EQ(written.find(R"("unread":)"), std::string::npos) << written;
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    status = daemon.Request("{\"cmd\":\"status\"}\n");
    EXPECT_EQ(status.find("network_addresses_unread_names"), std::string::npos) << status;
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

// The network state is what the filter blocks by: only root and the
// installed application may hold its one stream, and the application's
// subscription takes it from whoever holds it. Any other program of the
// console user is told why it is refused.
TEST_F(OrvanedCtl, OnlyTheInstalledApplicationOrRootHoldsTheNetworkState) {
  const std::string app_folder = daemon_ / "Applications/Orvane.app/Contents/MacOS";
  const std::string installed = app_folder + "/VantorellMenu";
  std::filesystem::create_directories(app_folder);
  std::filesystem::copy_file(CTL_STREAM_PEER_PATH, installed);
  ASSERT_EQ(::chmod(installed.c_str(), 0755), 0);
  // The console user runs the peer from the daemon's root: the build folder
  // may be one only root can enter.
  const std::string peer = daemon_ / "bin/ctl_stream_peer";
  std::filesystem::create_directories(daemon_ / "bin");
  std::filesystem::copy_file(CTL_STREAM_PEER_PATH, peer);
  ASSERT_EQ(::chmod(peer.c_str(), 0755), 0);
  const std::string subscribe = "{\"cmd\":\"subscribe_network_state\"}";
  auto run_as_console_user = [&](const std::string& program, const std::vector<std::string>& args) {
    return AsUser(kConsoleUid, [&] { return testsupport::RunProgram(program, args).out; });
  };

  int held = ctltest::Connect(sock_);  // root holds the slot
  ASSERT_TRUE(ctltest::SendAll(held, subscribe + "\n"));
  std::string pending;
  ASSERT_EQ(ctltest::ReadLine(held, pending), "{\"ok\":true,\"streaming\":true}\n");
  ASSERT_EQ(ctltest::ReadLine(held, pending).rfind("{\"version\":", 0), 0u);

  struct Case {
    const char* who;
    std::string program;
    std::vector<std::string> args;
    std::string first_line;
    // The daemon is held still until the peer runs the application, so the
    // exec lands before the connection is accepted.
    bool hold_daemon = false;
  };
  const std::string refused =
      R"({"ok":false,"code":"E_NOT_THE_APPLICATION","error":"only the installed Orvane application or root may )"
      R"(subscribe to the network state; this program is refused: )";
  const Case cases[] = {
      {"another program of the console user", peer, {sock_, subscribe, "2"},
       refused + "peer executable " + peer + " is not the installed VantorellMenu (" + installed +
           ")\"}"},
      // It runs the application when the request is read, sent by a child
      // it forked before.
      {"a program that connected, then started the application", peer,
       {"--connect-then-exec", sock_, subscribe, installed},
       refused + "the peer ran another program when it connected (it started the installed VantorellMenu since)\"}"},
      // It runs the application already when the daemon takes the
      // connection in: the child's request is not the application's.
      {"a program that started the application before it was accepted", peer,
       {"--connect-exec-now", sock_, subscribe, installed},
       refused + "the request was sent by another process (pid ", true},
      {"the installed application", installed, {sock_, subscribe, "2"}, "{\"ok\":true,\"streaming\":true}\n"},
  };
  // Some process runs the installed application (only this test's peers do).
  auto runs_installed = [&] {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code unread;
      if (std::filesystem::read_symlink(it->path() / "exe", unread) == installed) return true;
    }
    return false;
  };
  for (const Case& c : cases) {
    std::thread release;
    if (c.hold_daemon) {
      ASSERT_EQ(::kill(daemon_.pid(), SIGSTOP), 0);
      release = std::thread([&] {
        testsupport::PollUntil(runs_installed, 10s);
        ::kill(daemon_.pid(), SIGCONT);
      });
    }
    const std::string out = run_as_console_user(c.program, c.args);
    if (release.joinable()) release.join();
    EXPECT_EQ(out.substr(0, c.first_line.size()), c.first_line) << c.who << ": " << out;
  }
  // The application's subscription took the slot: root's stream was ended
  // (after whatever states were published to it meanwhile).
  std::string line = ctltest::ReadLine(held, pending);
  while (line.rfind("{\"version\":", 0) == 0) line = ctltest::ReadLine(held, pending);
  EXPECT_EQ(line, "") << pending;
  ::close(held);
  EXPECT_TRUE(testsupport::PollUntil(
      [&] { return daemon_.Stderr().find("the installed application takes the slot") != std::string::npos; }, 10s))
      << daemon_.Stderr();
}

// A rule whose text is not UTF-8 would be saved changed (its bad bytes
// replaced) and mean something else after a restart: it is refused by name,
// whichever of its texts holds the bytes, and the policy in force stays.
TEST_F(OrvanedCtl, RuleTextsThatAreNotUtf8AreRefusedByName) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("file_rules":[{"id":"cafe","path":"/Users/*/caf)" "\xe9" R"(/**","operation":"any","action":"deny"}])",
       "file_rule 'cafe' path is not valid UTF-8"},
      {R"("process_rules":[{"id":"p1","app":"tool","argv_pattern":"--x)" "\xff" R"(","action":"deny"}])",
       "process_rule 'p1' argv_pattern is not valid UTF-8"},
      {R"("network_rules":[{"id":"n1","action":"deny","destinations":[{"host":"ex)" "\xc3" R"(.com"}]}])",
       "network_rule 'n1' destination is not valid UTF-8"},
  };
  for (const auto& [rules, message] : cases) {
    const std::string policy = R"({"version":0,"default_action":"log",)" + rules + "}";
    EXPECT_EQ(SetPolicy(policy.c_str()), R"({"ok":false,"code":"E_RULE_INVALID","error":")" + message + "\"}")
        << message;
  }
  rapidjson::Document in_force;
  in_force.Parse(Request(sock_, "{\"cmd\":\"get_local_policy\"}\n").c_str());
  ASSERT_TRUE(in_force.IsObject());
  EXPECT_EQ(in_force["version"].GetInt(), 0);
}

// A destination the network filter cannot match a flow against would stand
// saved as a deny that denies nothing: it is refused naming the rule, the
// kind and the value, through the raw verb and through orvanectl, and the
// policy in force stays.
TEST_F(OrvanedCtl, NetworkDestinationsThatDoNotReadAreRefusedByName) {
  struct Case {
    const char* kind;
    const char* value;
    const char* why;  // the refusal's words after the value; empty: saved
  };
  const char* kNoIp = "is no IP address";
  const char* kNoRange = "is no range";
  const Case cases[] = {
      {"ip", "10.9.0.1 ", kNoIp},
      {"ip", " 10.9.0.1", kNoIp},
      {"ip", "10.9.0.1/32", "is a range, not one address; write it as a cidr"},
      {"ip", "010.009.000.001", kNoIp},
      {"ip", "banana", kNoIp},
      {"ip", "2001:DB8::1", kNoIp},
      {"cidr", "10.9.0.0/33", kNoRange},
      {"cidr", "10.9.0.0/99", kNoRange},
      {"cidr", "10.9.0.0/-1", kNoRange},
      {"cidr", "10.9.0.0/255.255.255.0", kNoRange},
      {"cidr", "10.9.0.0", kNoRange},
      {"cidr", "fe80::/10", "is an IPv6 range, which is not matched; name its addresses as ip"},
      {"host", "example.com ", "is no host name: it holds white space or a control character"},
      // Number forms the resolver reads as another address than they show.
      {"host", "010.9.0.1", "is no host name: the resolver reads it as the IPv4 address 8.9.0.1; to name an "
                            "address, use an ip destination (four numbers 0-255 without leading zeros)"},
      {"host", "167837697", "is no host name: the resolver reads it as the IPv4 address 10.1.0.1;"},
      {"host", "0x0a.1", "is no host name: the resolver reads it as the IPv4 address 10.0.0.1;"},
      // An IPv4 address written as IPv6: a flow to it names it as IPv4.
      {"ip", "::ffff:10.1.2.3", "is the IPv4 address 10.1.2.3 written as IPv6, which no connection is matched by;"},
      {"host", "0:0:0:0:0:ffff:a01:203", "is the IPv4 address 10.1.2.3 written as IPv6,"},
      {"host", "::ffff:10.1.2.3", "is the IPv4 address 10.1.2.3 written as IPv6,"},
      {"host", "10.9.0.1", ""},
      {"host", "10.example.com", ""},
      {"ip", "10.9.0.1", ""},
      {"ip", "2001:db8::1", ""},
      {"cidr", "10.9.0.0/16", ""},
  };
  int version = 0;
  for (const Case& c : cases) {
    const std::string policy = std::string(R"({"version":0,"default_action":"log","network_rules":[{"id":"block",)") +
                               R"("action":"deny","destinations":[{")" + c.kind + R"(":")" + c.value + R"("}]}]})";
    const std::string reply = SetPolicy(policy.c_str(), R"(,"expected_version":)" + std::to_string(version));
    if (*c.why == '\0') {
      EXPECT_NE(reply.find(R"("ok":true)"), std::string::npos) << c.value << ": " << reply;
      ++version;
      continue;
    }
    const std::string refusal = std::string(R"({"ok":false,"code":"E_RULE_INVALID","error":"network_rule 'block' )") +
                                "destination " + c.kind + R"( \")" + c.value + R"(\" )" + c.why;
    EXPECT_EQ(reply.rfind(refusal, 0), 0u) << reply;
    const std::string file = daemon_ / "bad-destination.json";
    testsupport::WriteFileText(file, policy);
    const testsupport::RunResult tool = daemon_.Ctl({"--auth-ref", root_right_, "set-local-policy", "--file", file});
    EXPECT_NE(tool.exit_code, 0) << c.value;
    EXPECT_NE((tool.out + tool.err).find(refusal.substr(refusal.find("network_rule"))), std::string::npos)
        << tool.out << tool.err;
  }
  rapidjson::Document in_force;
  in_force.Parse(Request(sock_, "{\"cmd\":\"get_local_policy\"}\n").c_str());
  ASSERT_TRUE(in_force.IsObject());
  EXPECT_EQ(in_force["version"].GetInt(), version);
}

// A member of the wrong type would fall back to its default, and some
// defaults loosen a rule (an allow of "enabled":0 enabled, a deny of
// "match_loopback":"true" blind to loopback, an allow's "agent":5 read as
// every agent, its "argv_pattern":[..] as any arguments): each is refused by
// name, and so is an expected_version that does not read. Null stands for a
// member not sent.
TEST_F(OrvanedCtl, MembersOfTheWrongTypeAreRefusedByName) {
  struct Case {
    const char* rules;  // the lists of the policy saved
    const char* detail;  // the refusal's detail; empty: saved
  };
  const Case cases[] = {
      {R"("process_rules":[{"id":"p","agent":5,"app":"curl","action":"allow"}])",
       "process_rules[0] 'agent' must be a string"},
      {R"("process_rules":[{"id":"p","app":"git","argv_pattern":["--force"],"action":"allow"}])",
       "process_rules[0] 'argv_pattern' must be a string"},
      {R"("process_rules":[{"id":"p","app":"curl","action":"allow","enabled":0}])",
       "process_rules[0] 'enabled' must be true or false"},
      {R"("file_rules":[{"id":"f","path":"/tmp/x","operation":"read","action":"allow","enabled":"false"}])",
       "file_rules[0] 'enabled' must be true or false"},
      {R"("file_rules":[{"id":"f","path":7,"operation":"read","action":"deny"}])",
       "file_rules[0] 'path' must be a string"},
      {R"("network_rules":[{"id":"n","action":"deny","match_loopback":"true","destinations":[{"ip":"127.0.0.1"}]}])",
       "network_rules[0]: network_rule 'n' 'match_loopback' must be true or false"},
      {R"("agents":[{"name":"mytool","enabled":true,"macos":{"team_id":12}}])",
       "agents[0].macos 'team_id' must be a string"},
      {R"("agents":[{"name":"mytool","macos":"ABCDE12345"}])", "agents[0] 'macos' must be an object"},
      {R"("network_rules":[{"id":"n","action":"deny","match_loopback":null,"destinations":[{"ip":"10.9.0.1"}]}])",
       ""},
  };
  int version = 0;
  for (const Case& c : cases) {
    const std::string policy = std::string(R"({"version":0,"default_action":"log",)") + c.rules + "}";
    const std::string reply = SetPolicy(policy.c_str(), R"(,"expected_version":)" + std::to_string(version));
    if (*c.detail == '\0') {
      EXPECT_NE(reply.find(R"("ok":true)"), std::string::npos) << c.rules << ": " << reply;
      ++version;
      continue;
    }
    EXPECT_EQ(reply, std::string(R"({"ok":false,"code":"E_RULE_INVALID","error":"policy body failed AppList schema )") +
                         R"(parse","detail":")" + c.detail + "\"}")
        << c.rules;
  }
  for (const char* expected : {R"("1")", "1.0", "true"}) {
    EXPECT_EQ(SetPolicy(kEmptyPolicy, std::string(R"(,"expected_version":)") + expected),
              R"({"ok":false,"code":"E_BAD_REQUEST","error":"expected_version must be a whole number (the version )"
              R"(the policy is based on); nothing was saved"})")
        << expected;
  }
  const testsupport::RunResult tool =
      daemon_.Ctl({"--auth-ref", root_right_, "set-local-policy", "--file", "-", "--expected-version", " 1"});
  EXPECT_NE(tool.exit_code, 0);
  EXPECT_NE(tool.err.find("--expected-version takes a whole number of 0 or more, not \" 1\""), std::string::npos)
      << tool.err;
  rapidjson::Document in_force;
  in_force.Parse(Request(sock_, "{\"cmd\":\"get_local_policy\"}\n").c_str());
  ASSERT_TRUE(in_force.IsObject());
  EXPECT_EQ(in_force["version"].GetInt(), version);
}

// Such a destination in a policy file an older version saved: the policy
// stays in force with its status naming the destination (as what it is, no
// size; a size bound the file breaks too comes after it), and the filter is
// given no rules (it blocks every connection of the AI tools), never the
// deny as nothing.
TEST(OrvanedCtlPolicyFile, AStoredDenyThatDoesNotReadIsSaidAndDeniesEveryAddress) {
  testsupport::RealDaemon::Options options;
  options.local_policy = R"({"version":3,"default_action":"log","process_rules":[],"agents":[],)"
                         R"("file_rules":[{"id":")" + std::string(300, 'f') + R"(","path":"/x/**","operation":"any",)"
                         R"("action":"deny","enabled":true}],)"
                         R"("network_rules":[{"id":"block","action":"deny","destinations":[{"ip":"10.9.0.1 ",)"
                         R"("port":443}]}]})";
  testsupport::RealDaemon daemon(options);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const std::string status = daemon.Request("{\"cmd\":\"status\"}\n");
  EXPECT_NE(status.find(R"("local_policy_status":"unreadable_destination")"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("local_policy_bound":"network_rule 'block' destination ip \"10.9.0.1 \" is no IP address)"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("; also file_rule"), std::string::npos) << status;
  int fd = ctltest::Connect(daemon.ctl_socket());
  ASSERT_GE(fd, 0);
  ctltest::SendAll(fd, "{\"cmd\":\"subscribe_network_state\"}\n");
  std::string pending;
  EXPECT_EQ(ctltest::ReadLine(fd, pending), "{\"ok\":true,\"streaming\":true}\n");
  const std::string state = ctltest::ReadLine(fd, pending);
  ::close(fd);
  EXPECT_NE(state.find(R"("withheld":{"reason":"destination_unreadable"})"), std::string::npos) << state;
  EXPECT_EQ(state.find("10.9.0.1 "), std::string::npos) << state;
  EXPECT_EQ(daemon.Stop(), 0);
}

// The same bytes in the policy file: the load fails on its usual road,
// naming the rule, and no rule is enforced changed.
TEST(OrvanedCtlPolicyFile, ARuleThatIsNotUtf8FailsTheLoadByName) {
  testsupport::RealDaemon::Options options;
  options.local_policy = R"({"version":3,"default_action":"log","process_rules":[],"network_rules":[],"agents":[],)"
                         R"("file_rules":[{"id":"cafe","path":"/Users/*/caf)" "\xe9" R"(/**","operation":"any",)"
                         R"("action":"deny","no_event":false,"enabled":true,"source":"local"}]})";
  testsupport::RealDaemon daemon(options);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_TRUE(testsupport::PollUntil(
      [&] {
        return daemon.Stderr().find("local policy load failed (path=" + daemon.state() +
                                    "/applist_local_policy.json): validation: E_RULE_INVALID \xE2\x80\x94 file_rule "
                                    "'cafe' path is not valid UTF-8") != std::string::npos;
      },
      10s, 10ms))
      << daemon.Stderr();
  EXPECT_EQ(daemon.Stop(), 0);
}

// A member of the wrong type in the policy file: the file does not load
// (the stand-in's road), never read as the member's default.
TEST(OrvanedCtlPolicyFile, AMemberOfTheWrongTypeFailsTheLoadByName) {
  testsupport::RealDaemon::Options options;
  options.local_policy = R"({"version":3,"default_action":"log","process_rules":[],"file_rules":[],"agents":[],)"
                         R"("network_rules":[{"id":"lo","action":"deny","match_loopback":1,)"
                         R"("destinations":[{"ip":"127.0.0.1"}]}]})";
  testsupport::RealDaemon daemon(options);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_TRUE(testsupport::PollUntil(
      [&] {
        return daemon.Stderr().find("network_rules[0]: network_rule 'lo' 'match_loopback' must be true or false") !=
               std::string::npos;
      },
      10s, 10ms))
      << daemon.Stderr();
  const std::string status = daemon.Request("{\"cmd\":\"status\"}\n");
  EXPECT_NE(status.find(R"("local_policy_status":"damaged")"), std::string::npos) << status;
  EXPECT_EQ(daemon.Stop(), 0);
}

// A FIFO where the policy is written never holds a control worker, so the
// daemon answers and stops: one at the old fixed temporary name is passed
// by (the temporary file has a fresh name of its own), one at the policy
// file itself is replaced by the new version.
TEST_F(OrvanedCtl, AFifoAtThePolicyFilesNamesNeverHoldsTheDaemon) {
  const std::string policy = daemon_.state() + "/applist_local_policy.json";
  ASSERT_EQ(::mkfifo((policy + ".tmp").c_str(), 0600), 0);
  EXPECT_EQ(SetPolicy(kEmptyPolicy), std::string(R"({"ok":true,"new_version":1,"version":1)") + kTail);
  struct stat st{};
  EXPECT_TRUE(::lstat((policy + ".tmp").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));

  ASSERT_EQ(::unlink(policy.c_str()), 0);
  ASSERT_EQ(::mkfifo(policy.c_str(), 0600), 0);
  // What stood at the file's name is not what was read: it is kept aside,
  // and the reply says where.
  const std::string replaced = SetPolicy(kEmptyPolicy, R"(,"expected_version":1)");
  EXPECT_EQ(replaced.rfind(std::string(R"({"ok":true,"new_version":2,"version":2)") +
                               std::string(kTail, sizeof kTail - 2) + R"(,"kept_aside":")" + policy + ".changed-",
                           0),
            0u)
      << replaced;
  EXPECT_TRUE(::lstat(policy.c_str(), &st) == 0 && S_ISREG(st.st_mode));
  EXPECT_EQ(daemon_.Stop(), 0);
}

// A daemon killed between creating the policy's temporary file and the
// rename leaves it behind; the next save takes away such leftovers once
// they are old, and keeps a fresh one (a save under way) and anything that
// is not the daemon's own regular file.
TEST_F(OrvanedCtl, ASaveRemovesStaleTemporaryFilesOfThePolicy) {
  const std::string policy = daemon_.state() + "/applist_local_policy.json";
  const std::string stale = policy + ".tmp.0123456789abcdef";
  const std::string fresh = policy + ".tmp.fedcba9876543210";
  const std::string foreign = policy + ".tmp.00112233445566cc";
  const std::string link = policy + ".tmp.00112233445566aa";
  for (const std::string& leftover : {stale, fresh, foreign}) testsupport::WriteFileText(leftover, "{\"version\":");
  ASSERT_EQ(::chown(foreign.c_str(), kOtherUid, kOtherUid), 0);
  ASSERT_EQ(::symlink(policy.c_str(), link.c_str()), 0);
  const timespec hour_ago{::time(nullptr) - 3600, 0};
  const timespec times[2] = {hour_ago, hour_ago};
  for (const std::string& old : {stale, foreign, link}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  EXPECT_EQ(SetPolicy(kEmptyPolicy), std::string(R"({"ok":true,"new_version":1,"version":1)") + kTail);
  struct stat st{};
  EXPECT_NE(::lstat(stale.c_str(), &st), 0) << "the stale leftover is still there";
  EXPECT_EQ(::lstat(fresh.c_str(), &st), 0);
  EXPECT_EQ(::lstat(foreign.c_str(), &st), 0);
  EXPECT_TRUE(::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  EXPECT_EQ(daemon_.Stop(), 0);
}

TEST_F(OrvanedCtl, ChangedAgentsRestartTheDaemonAfterTheReply) {
  const char kWithAgent[] =
      R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],)"
      R"("agents":[{"name":"mytool","display_name":"My Tool","enabled":true,"block":false}]})";
  EXPECT_EQ(SetPolicy(kWithAgent), std::string(R"({"ok":true,"new_version":1,"version":1)") + kTail);
  EXPECT_EQ(daemon_.process()->WaitExit(10s), std::optional<int>(42));
}

TEST_F(OrvanedCtl, StoredDecisionReachesTheTailAndTheStore) {
  ASSERT_EQ(SetPolicy(kDenySecrets), std::string(R"({"ok":true,"new_version":1,"version":1)") + kTail);
  int sub = ctltest::Connect(sock_);
  ASSERT_TRUE(ctltest::SendAll(sub, "{\"cmd\":\"tail_events\"}\n"));
  std::string pending;
  EXPECT_EQ(ctltest::ReadLine(sub, pending), "{\"ok\":true,\"streaming\":true}\n");
  EXPECT_EQ(Request(sock_, "{\"cmd\":\"tail-events\"}\n"), "{\"error\":\"tail_events already subscribed\"}\n");

  const std::string agent = R"({"pid":3999001,"pidversion":77,"ppid":1,"euid":4242,"exe":"/opt/tools/claude","parent_pid":1,"parent_pidversion":1})";
  EXPECT_EQ(Ask(R"({"type":"AUTH_EXEC","process":)" + agent + R"(,"target":)" + agent + R"(,"args":["claude"]})"),
            "{\"answer\":\"auth\",\"result\":\"allow\",\"cache\":false,\"from_cache\":false}\n");
  EXPECT_EQ(Ask(R"({"type":"AUTH_OPEN","fflag":3,"process":)" + agent + R"(,"file":"/secret/key"})"),
            "{\"answer\":\"flags\",\"flags\":0,\"cache\":false,\"from_cache\":false}\n");

  std::string line;
  rapidjson::Document row;
  for (int i = 0; i < 20; ++i) {  // skip any earlier decision (the exec) until the denied open
    line = ctltest::ReadLine(sub, pending);
    ASSERT_FALSE(line.empty()) << "no event frame";
    row.Parse(line.c_str());
    ASSERT_FALSE(row.HasParseError()) << line;
    if (std::string(row["target_path"].GetString()) == "/secret/key") break;
  }
  EXPECT_EQ(row.MemberCount(), 22u);
  EXPECT_STREQ(row["action"].GetString(), "denied");
  EXPECT_EQ(row["pid"].GetUint(), 3999001u);
  const int64_t id = row["id"].GetInt64();
  EXPECT_GT(id, 0);
  ::close(sub);

  rapidjson::Document page;
  page.Parse(Request(sock_, "{\"cmd\":\"get_events\",\"search\":\"/secret/key\"}\n").c_str());
  ASSERT_FALSE(page.HasParseError());
  ASSERT_EQ(page["events"].Size(), 1u);
  EXPECT_EQ(page["events"][0]["id"].GetInt64(), id);
  EXPECT_EQ(page["total"].GetInt(), 1);
}

TEST_F(OrvanedCtl, ReadVerbsAnswerInTheirForms) {
  auto object = [this](const std::string& request) {
    auto d = std::make_unique<rapidjson::Document>();
    std::string reply = Request(sock_, request + "\n");
    d->Parse(reply.c_str());
    EXPECT_FALSE(d->HasParseError()) << request << " -> " << reply.substr(0, 300);
    EXPECT_TRUE(d->IsObject()) << request;
    return d;
  };
  auto policy = object(R"({"cmd":"get_local_policy"})");
  EXPECT_TRUE((*policy)["ok"].GetBool());
  EXPECT_TRUE((*policy)["standalone"].GetBool());
  EXPECT_TRUE((*policy)["policy"].IsObject());
  EXPECT_EQ(Request(sock_, "{\"cmd\":\"get_merged_policy\"}\n"), Request(sock_, "{\"cmd\":\"get_local_policy\"}\n"));
  std::string state = Request(sock_, "{\"cmd\":\"get_network_state\"}\n");
  ASSERT_FALSE(state.empty());
  EXPECT_EQ(state.back(), '\n');
  EXPECT_TRUE(object(R"({"cmd":"get_network_state"})")->HasMember("watchAppList"));
  EXPECT_TRUE(object(R"({"cmd":"get_watch_applist"})")->HasMember("entries"));
  EXPECT_TRUE(object(R"({"cmd":"get_init_applist"})")->HasMember("daemon_epoch_ns"));
  auto volumes = object(R"({"cmd":"get_volumes"})");
  EXPECT_TRUE(volumes->HasMember("mounts") || volumes->HasMember("error"));
  auto picker = object(R"({"cmd":"list_pickable_processes"})");
  EXPECT_TRUE((*picker)["ok"].GetBool());
  EXPECT_EQ(Request(sock_, "{\"cmd\":\"analyze_noise\",\"domain\":\"process\"}\n"),
            R"({"domain":"process","total":0,"suggestions":[],"truncated":false})");
  // The console user (no password-database entry here) has no home.
  EXPECT_EQ(RequestAs(kConsoleUid, sock_, "{\"cmd\":\"get_onboarding_info\"}\n"),
            R"({"ok":false,"code":"E_NO_HOME","error":"home directory not found"})");
  EXPECT_EQ(Request(sock_, "{\"cmd\":\"get_org_policy\"}\n"), R"({"policy_version":0})");
  EXPECT_EQ(Request(sock_, "{\"cmd\":\"get_events\"}\n"), R"({"events":[],"total":0,"has_more":false})");
}

}  // namespace
