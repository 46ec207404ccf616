// The OrvaneNetFilter executable on the simulated flow source, end to end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "netfilter/netfilter_event_record.h"
#include "platform/filter_config/filter_configuration_store.h"
#include "shared/fs/atomic_write.h"
#include "shared/protocol/network_state_digest.h"
#include "shared/protocol/network_state_limits.h"
#include "test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/hostile_json.h"

using vantorell::netfilter::DecodeEventRecord;

namespace {

const char kContainerRel[] = "/var/root/Library/Group Containers/group.Q8MD4T7HXN.orvane.netfilter";

class FilterProcess {
 public:
  // `stderr_path`, when given, receives the filter's log.
  FilterProcess(const std::string& root, std::vector<std::string> args, const std::string& stderr_path = "") {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      if (!stderr_path.empty()) {
        const int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) ::dup2(err, 2);
      }
      ::setenv("VANTORELL_ROOT", root.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(ORVANE_NETFILTER_PATH)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(ORVANE_NETFILTER_PATH, argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
  }
  ~FilterProcess() {
    CloseInput();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_child_ >= 0) ::close(from_child_);
  }
  void Send(const std::string& line) {
    const std::string l = line + "\n";
    ASSERT_EQ(::write(to_child_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // The next answer line; empty when none came in time.
  std::string ReadLine(int timeout_ms = static_cast<int>(std::chrono::milliseconds(nftest::kPatience).count())) {
    for (;;) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p{from_child_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return "";
      char buf[4096];
      const ssize_t n = ::read(from_child_, buf, sizeof buf);
      if (n <= 0) return "";
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  std::string Ask(const std::string& line) {
    Send(line);
    return ReadLine();
  }
  void CloseInput() {
    if (to_child_ >= 0) ::close(to_child_);
    to_child_ = -1;
  }
  // Exit status after the process ended by itself (bounded wait), -1 when
  // it still runs.
  int Wait() {
    const std::optional<int> status = testsupport::WaitChildExit(pid_, nftest::kPatience);
    if (!status) return -1;
    pid_ = -1;
    return *status;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1, from_child_ = -1;
  std::string buffer_;
};

const char kDenyTenWatched[] =
    R"({"version":1,"rules":[{"id":"deny-ten","action":"deny","no_event":false,"match_loopback":false,"enabled":true,"rule_id_hash":"3f5e2a11","source":"local","destinations":[{"kind":"cidr","value":"10.0.0.0/8","port_lo":0,"port_hi":0,"proto":"any"}]}],"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[{"pid":4242,"task_cookie":7,"ancestor_root":"claude"}]})";
const char kToolFlow[] = R"({"pid":4242,"pidversion":7,"remote_host":"10.1.2.3","remote_port":"443","protocol":6})";

struct FilterSetup {
  FilterSetup() {
    config.SetVendorData("compiled_state", kDenyTenWatched);
    nftest::WriteFileText(dir.path() + "/procs.json", "[]");
  }
  std::vector<std::string> Args() const {
    return {"--config-dir", dir.path() + "/config", "--process-table", dir.path() + "/procs.json", "--log-level", "error"};
  }
  std::string container() const { return dir.path() + "/root" + kContainerRel; }
  // The finished event files: a name the writer still writes under
  // (".tmp.<stem>.json", renamed once complete) is no event yet.
  std::vector<std::string> EventFiles() const {
    std::vector<std::string> files;
    for (auto& name : nftest::ListDir(container() + "/events")) {
      if (name.rfind(".tmp.", 0) != 0) files.push_back(std::move(name));
    }
    return files;
  }
  // The filter writes its files in the background: the listing once it
  // holds `n` files (or the last one seen after a bounded wait).
  std::vector<std::string> WaitForEventFiles(size_t n) const {
    std::vector<std::string> files;
    nftest::WaitUntil([&] {
      files = EventFiles();
      return files.size() >= n;
    });
    return files;
  }

  nftest::TempDir dir;
  vantorell::mac::FilterConfigurationStore config{dir.path() + "/config"};
};

}  // namespace

TEST(OrvaneNetFilterBinary, DeniesWatchedFlowAndWritesOneEventFile) {
  FilterSetup s;
  FilterProcess p(s.dir.path() + "/root", s.Args());
  EXPECT_NE(p.Ask(kToolFlow).find(R"("verdict":"drop","should_report":false)"), std::string::npos);
  const auto files = s.WaitForEventFiles(1);
  ASSERT_EQ(files.size(), 1u);
  const std::string& name = files[0];
  const auto dash = name.find('-');
  ASSERT_NE(dash, std::string::npos);
  EXPECT_EQ(name.find_first_not_of("0123456789"), dash);  // "<ms>-<UUID>.json"
  EXPECT_EQ(name.size(), dash + 1 + 36 + 5);
  const auto r = DecodeEventRecord(nftest::ReadFileText(s.container() + "/events/" + name));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->event_type, "local_network_deny");
  EXPECT_EQ(r->action, "deny");
  EXPECT_EQ(r->matched_rule_id, "deny-ten");
  EXPECT_EQ(r->ancestor_root, "claude");
  EXPECT_EQ(r->attribution_source, "snapshot");
  EXPECT_EQ(r->remote_port, 443);
  EXPECT_EQ(r->sysext_event_uuid + ".json", name);

  // Without an audit token: allowed and recorded; a non-socket flow: no file.
  EXPECT_NE(p.Ask(R"({"remote_host":"10.1.2.3","remote_port":443})").find(R"("verdict":"allow")"), std::string::npos);
  EXPECT_NE(p.Ask(R"({"socket":false,"remote_host":"10.1.2.3","remote_port":443})").find(R"("verdict":"allow")"),
            std::string::npos);
  const auto after = s.WaitForEventFiles(2);
  ASSERT_EQ(after.size(), 2u);
  int missing = 0;
  for (const auto& f : after) {
    const auto record = DecodeEventRecord(nftest::ReadFileText(s.container() + "/events/" + f));
    ASSERT_TRUE(record) << f;
    missing += record->attribution_source == "missing_audit_token";
  }
  EXPECT_EQ(missing, 1);
  EXPECT_NE(p.Ask("not json").find(R"("error":"invalid JSON object")"), std::string::npos);
  // An oversized line is refused once and the next line is served.
  p.Send(std::string(3 << 20, 'x'));
  EXPECT_EQ(p.ReadLine(), R"({"error":"line too long"})");
  EXPECT_NE(p.Ask(R"({"socket":false})").find(R"("verdict":"allow")"), std::string::npos);
}

// The filter ending (its input closed, as a stop) writes the count of the
// event files it could not write: here a daemon that drains nothing left
// more than the 5000 files the filter lets wait, so each flow's event is
// refused.
TEST(OrvaneNetFilterBinary, StopWritesTheCountOfEventsItCouldNotWrite) {
  FilterSetup s;
  const std::string events = s.container() + "/events";
  std::filesystem::create_directories(events);
  for (int i = 0; i < 5001; ++i) nftest::WriteFileText(events + "/0-waiting-" + std::to_string(i) + ".json", "{}");
  FilterProcess p(s.dir.path() + "/root", s.Args());
  for (int i = 0; i < 3; ++i) EXPECT_NE(p.Ask(kToolFlow).find(R"("verdict":"drop")"), std::string::npos);
  p.CloseInput();
  EXPECT_EQ(p.Wait(), 0);
  std::vector<std::string> counts;
  for (const std::string& name : s.EventFiles()) {
    if (name.rfind("0-waiting-", 0) == 0) continue;
    const auto record = DecodeEventRecord(nftest::ReadFileText(events + "/" + name));
    ASSERT_TRUE(record) << name;
    EXPECT_EQ(record->attribution_source, "drop_counter");
    counts.push_back(record->matched_rule_id);
  }
  EXPECT_EQ(counts, std::vector<std::string>{"drop-counter:3"});
}

// A port no flow can have is invalid where it appears: a rule bound above
// 65535 matches no flow (it once wrapped to 70000 - 65536 = 4464), and a
// flow's port above 65535 is no port.
// A denied IPv4 address is denied however the socket spells it: a
// dual-stack socket reaches 10.1.2.3 as "::ffff:10.1.2.3"; an IPv6 deny
// matches its address in any spelling; another address stays allowed.
TEST(OrvaneNetFilterBinary, ADeniedAddressIsDeniedInEverySpellingOfIt) {
  FilterSetup s;
  ASSERT_TRUE(s.config.SetVendorData(
      "compiled_state",
      R"({"version":1,"rules":[{"id":"deny-ten","action":"deny","enabled":true,"destinations":[{"kind":"cidr","value":"10.0.0.0/8"}]},)"
      R"({"id":"deny-six","action":"deny","enabled":true,"destinations":[{"kind":"ip","value":"2001:db8::1"},{"kind":"ip","value":"fe80::1"}]},)"
      R"({"id":"deny-host","action":"deny","enabled":true,"destinations":[{"kind":"host","value":"evil.example"}]}],)"
      R"("ipsets":{"evil.example":["::ffff:192.0.2.77"]},"tools":[],"watchRoots":[],)"
      R"("watchAppList":[{"pid":4242,"task_cookie":7,"ancestor_root":"claude"}]})"));
  FilterProcess p(s.dir.path() + "/root", s.Args());
  const struct {
    const char* remote;
    const char* verdict;
  } cases[] = {
      {"10.1.2.3", "drop"},        {"::ffff:10.1.2.3", "drop"},  {"::FFFF:a01:203", "drop"},
      {"2001:DB8:0:0:0:0:0:1", "drop"}, {"2001:db8::1", "drop"}, {"::ffff:11.1.2.3", "allow"},
      {"2001:db8::2", "allow"},
      // A host's address the lookup gave as IPv4-mapped, reached as IPv4 or
      // as mapped; a link-local address with its interface.
      {"192.0.2.78", "allow"},        {"192.0.2.77", "drop"},        {"::ffff:192.0.2.77", "drop"},
      {"fe80::1%en0", "drop"},        {"FE80::1%lo0", "drop"},        {"fe80::2%en0", "allow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    const std::string answer =
        p.Ask(std::string(R"({"pid":4242,"pidversion":7,"remote_host":")") + c.remote + R"(","remote_port":"443","protocol":6})");
    EXPECT_NE(answer.find(std::string(R"("verdict":")") + c.verdict + "\""), std::string::npos) << answer;
  }
}

TEST(OrvaneNetFilterBinary, PortsAbove65535NeverWrap) {
  struct PortCase {
    const char* rule_port;
    const char* flow_port;
    const char* verdict;
  } cases[] = {
      {"4464", "4464", "drop"},   {"70000", "4464", "allow"}, {"70000", "70000", "allow"},
      {"4464", "70000", "allow"}, {"-1", "65535", "allow"},   {"443.5", "443", "allow"},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(std::string("rule port ") + c.rule_port + ", flow port " + c.flow_port);
    FilterSetup s;
    const std::string port = c.rule_port;
    ASSERT_TRUE(s.config.SetVendorData(
        "compiled_state",
        R"({"version":1,"rules":[{"id":"deny-port","action":"deny","no_event":false,"match_loopback":false,)"
        R"("enabled":true,"rule_id_hash":"00000000","source":"local","destinations":[{"kind":"cidr",)"
        R"("value":"10.0.0.0/8","port_lo":)" + port + R"(,"port_hi":)" + port +
            R"(,"proto":"any"}]}],"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[{"pid":4242,"task_cookie":7,"ancestor_root":"claude"}]})"));
    FilterProcess p(s.dir.path() + "/root", s.Args());
    const std::string answer = p.Ask(std::string(R"({"pid":4242,"pidversion":7,"remote_host":"10.1.2.3","remote_port":")") +
                                     c.flow_port + R"(","protocol":6})");
    EXPECT_NE(answer.find(std::string(R"("verdict":")") + c.verdict + "\""), std::string::npos) << answer;
  }
}

TEST(OrvaneNetFilterBinary, PicksUpReplacedStateWhileRunning) {
  FilterSetup s;
  FilterProcess p(s.dir.path() + "/root", s.Args());
  EXPECT_NE(p.Ask(kToolFlow).find(R"("verdict":"drop")"), std::string::npos);
  ASSERT_TRUE(s.config.SetVendorData(
      "compiled_state", R"({"version":2,"rules":[],"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[]})"));
  EXPECT_TRUE(nftest::WaitUntil([&] { return p.Ask(kToolFlow).find(R"("verdict":"allow")") != std::string::npos; }));
}

// The heartbeat is there while the filter runs and gone when it stops. A
// filter killed mid-write left its temporary file behind, under the name the
// write makes or the one used before: the next run's first write takes away
// old ones, and keeps a fresh one (a write under way).
TEST(OrvaneNetFilterBinary, HeartbeatLivesWhileRunning) {
  using namespace std::chrono_literals;
  FilterSetup s;
  const std::string status = s.container() + "/status";
  const std::string heartbeat = status + "/heartbeat.json";
  ASSERT_EQ(testsupport::RunProgram("/bin/mkdir", {"-p", "-m", "0755", status}).exit_code, 0);
  const auto stale = vantorell::fs::kStaleTempAge + 60s;
  const std::string left_now = heartbeat + ".tmp.0123456789abcdef";
  const std::string left_before = status + "/.heartbeat.json.4607.824";
  const std::string under_way = status + "/.heartbeat.json.4607.825";
  testsupport::WriteOldFile(left_now, "{", stale);
  testsupport::WriteOldFile(left_before, "{", stale);
  testsupport::WriteOldFile(under_way, "{", 60s);
  FilterProcess p(s.dir.path() + "/root", s.Args());
  p.Ask(R"({"socket":false})");  // started once it answers
  ASSERT_TRUE(nftest::WaitUntil([&] { return nftest::Exists(heartbeat); }));
  EXPECT_EQ(nftest::ReadFileText(heartbeat),
            "{\"pid\":" + std::to_string(p.pid()) + R"(,"state":"applied","version":1,"digest":")" +
                orvane::protocol::NetworkStateDigest(kDenyTenWatched) + "\"}");
  EXPECT_FALSE(nftest::Exists(left_now));
  EXPECT_FALSE(nftest::Exists(left_before));
  EXPECT_TRUE(nftest::Exists(under_way));
  p.CloseInput();  // end of input stops the filter
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_FALSE(nftest::Exists(heartbeat));
}

TEST(OrvaneNetFilterBinary, SocketSourceAndSigterm) {
  FilterSetup s;
  const std::string sock = s.dir.path() + "/f.sock";
  auto args = s.Args();
  args.insert(args.end(), {"--socket", sock});
  FilterProcess p(s.dir.path() + "/root", args);
  int fd = -1;
  nftest::WaitUntil([&] {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    ::close(fd);
    fd = -1;
    return false;
  });
  ASSERT_GE(fd, 0);
  const std::string line = std::string(kToolFlow) + "\n";
  ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  std::string reply;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
  EXPECT_NE(reply.find(R"("verdict":"drop")"), std::string::npos);
  ::close(fd);
  ::kill(p.pid(), SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_FALSE(nftest::Exists(s.container() + "/status/heartbeat.json"));
}

// With the real process table: a process whose executable is named like a
// listed tool is attributed by the walk, its task cookie read from /proc.
TEST(OrvaneNetFilterBinary, WalksTheRealProcessTable) {
  FilterSetup s;
  const std::string tool = s.dir.path() + "/codex";
  ASSERT_EQ(std::system(("cp /bin/sleep '" + tool + "'").c_str()), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(tool.c_str(), tool.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait until the child runs the copied executable.
  ASSERT_TRUE(nftest::WaitUntil([&] {
    char link[4096] = {0};
    const ssize_t n = ::readlink(("/proc/" + std::to_string(child) + "/exe").c_str(), link, sizeof link - 1);
    return n > 0 && std::string(link, static_cast<size_t>(n)) == tool;
  }));
  FilterProcess p(s.dir.path() + "/root", {"--config-dir", s.dir.path() + "/config", "--log-level", "error"});
  const std::string reply = p.Ask(R"({"pid":)" + std::to_string(child) + R"(,"remote_host":"10.1.2.3","remote_port":443})");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_NE(reply.find(R"("verdict":"drop")"), std::string::npos) << reply;
  const auto files = s.WaitForEventFiles(1);
  ASSERT_EQ(files.size(), 1u);
  const auto r = DecodeEventRecord(nftest::ReadFileText(s.container() + "/events/" + files[0]));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->attribution_source, "walk");
  EXPECT_EQ(r->ancestor_root, "codex");
  EXPECT_EQ(r->argv_chain.substr(r->argv_chain.size() - tool.size()), tool);  // the flow's process comes last
  EXPECT_NE(r->task_cookie, 0u);
  EXPECT_NE(p.Ask(R"({"pid":2147483000,"remote_host":"10.1.2.3","remote_port":443})").find("error"), std::string::npos);
}

// A state that does not decode and stays in the configuration is said once,
// not on every tick of the poll (five a second): ten heartbeats later, whose
// interval is a quarter of the poll's, it has still been said once; another
// state that does not decode is said at once.
TEST(OrvaneNetFilterBinary, AStateThatStaysUndecodableIsSaidOnce) {
  FilterSetup s;
  auto args = s.Args();
  args.insert(args.end(), {"--heartbeat-interval", "0.05"});
  const std::string heartbeat = s.container() + "/status/heartbeat.json";
  const std::string log = s.dir.path() + "/filter.log";
  const auto said = [&](const std::string& what) {
    const std::string text = nftest::ReadFileText(log);
    size_t count = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++count;
    return count;
  };
  FilterProcess p(s.dir.path() + "/root", args, log);
  ASSERT_TRUE(s.config.SetVendorData("compiled_state", "{broken"));
  ASSERT_TRUE(nftest::WaitUntil([&] { return said("decode failed (bytes=7)") == 1; }));
  for (int beat = 0; beat < 10; ++beat) {
    ::unlink(heartbeat.c_str());
    ASSERT_TRUE(nftest::WaitUntil([&] { return nftest::Exists(heartbeat); }));
  }
  EXPECT_EQ(said("decode failed (bytes=7)"), 1u) << nftest::ReadFileText(log);
  ASSERT_TRUE(s.config.SetVendorData("compiled_state", "{broken!"));
  EXPECT_TRUE(nftest::WaitUntil([&] { return said("decode failed (bytes=8)") == 1; }));
  EXPECT_EQ(said("decode failed (bytes=7)"), 1u);
}

// A state that would lose a deny if read in part (a deny destination, or a
// rule that might be a deny, that does not decode) is refused whole and said
// with its reason: the state in force (deny 10.0.0.0/8) still drops the
// tool's flow, which each of these would have let through.
// `state` with blanks after it up to one byte past the network state's bound.
std::string Padded(std::string state) {
  state.resize(orvane::protocol::kMaxNetworkStateBytes + 1, ' ');
  return state;
}

TEST(OrvaneNetFilterBinary, AStateThatWouldLoseADenyIsRefusedWhole) {
  FilterSetup s;
  const std::string log = s.dir.path() + "/filter.log";
  FilterProcess p(s.dir.path() + "/root", s.Args(), log);
  ASSERT_TRUE(nftest::WaitUntil([&] { return p.Ask(kToolFlow).find(R"("verdict":"drop")") != std::string::npos; }));
  const auto state = [](const std::string& rule) {
    return R"({"version":2,"rules":[)" + rule + R"(],"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[{"pid":4242,"task_cookie":7,"ancestor_root":"claude"}]})";
  };
  const auto deny = [](const std::string& destination, const std::string& more = "") {
    return R"({"id":"d","action":"deny","enabled":true)" + more + R"(,"destinations":[)" + destination + "]}";
  };
  const struct {
    const char* what;
    std::string text;
    const char* reason;
  } cases[] = {
      {"an address with a space", state(deny(R"({"kind":"ip","value":"10.1.2.3 "})")),
       "rule 'd' has a destination that does not decode"},
      {"a range past its prefix", state(deny(R"({"kind":"cidr","value":"10.0.0.0/33"})")),
       "rule 'd' has a destination that does not decode"},
      {"a port no port has", state(deny(R"({"kind":"ip","value":"10.1.2.3","port_lo":70000})")),
       "rule 'd' has a destination that does not decode"},
      {"a loopback switch as text", state(deny(R"({"kind":"ip","value":"10.1.2.3"})", R"(,"match_loopback":"true")")),
       "rule 'd' has a match_loopback that is not a boolean"},
      {"destinations that are no list", state(R"({"id":"d","action":"deny","enabled":true,"destinations":5})"),
       "rule 'd' has destinations that are not a list of objects"},
      {"an action that does not read", state(R"({"id":"d","action":"block","enabled":true,"destinations":[]})"),
       "rule 'd' has an action that is neither allow nor deny"},
      {"rules that are no list", R"({"version":2,"rules":[5]})", "its rules are not a list of objects"},
      // Not a state the daemon wrote: read as one, each is a rule set with
      // nothing in it.
      {"an error reply", R"({"ok":false,"error":"x"})", "it is a reply, not a state"},
      {"an empty object", "{}", "it has no version"},
      {"a version alone", R"({"version":12})", "it has no rules"},
      {"a version as text", R"({"version":"12","rules":[],"ipsets":{},"tools":[],"watchRoots":[],"watchAppList":[]})",
       "its version is not a whole number"},
      {"no watched processes", R"({"version":14,"rules":[],"ipsets":{},"tools":[],"watchRoots":[]})",
       "it has no watchAppList"},
      {"a state one byte past the bound no writer passes", Padded(state(deny(R"({"kind":"ip","value":"10.1.2.3"})"))),
       "the state is 10669476 bytes or more; the limit is 10669475"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(s.config.SetVendorData("compiled_state", c.text));
    const std::string said = "decode failed (bytes=" + std::to_string(c.text.size()) + "): " + c.reason;
    ASSERT_TRUE(nftest::WaitUntil([&] { return nftest::ReadFileText(log).find(said) != std::string::npos; }))
        << nftest::ReadFileText(log);
    EXPECT_NE(p.Ask(kToolFlow).find(R"("verdict":"drop")"), std::string::npos);
  }
  // An allow's destination that does not decode is left out: the state is
  // taken, its deny decides.
  ASSERT_TRUE(s.config.SetVendorData(
      "compiled_state", state(R"({"id":"a","action":"allow","enabled":true,"destinations":[{"kind":"unset","value":""}]},)" +
                              deny(R"({"kind":"ip","value":"10.1.2.3"})"))));
  EXPECT_TRUE(nftest::WaitUntil([&] {
    return p.Ask(R"({"pid":4242,"pidversion":7,"remote_host":"10.7.7.7","remote_port":"443","protocol":6})")
               .find(R"("verdict":"allow")") != std::string::npos;
  }));
  EXPECT_NE(p.Ask(kToolFlow).find(R"("verdict":"drop")"), std::string::npos);
}

// A compiled state nested far deeper than a stack can follow is refused as
// undecodable: the filter stays up with the rules it had, keeps its
// heartbeat, and starts and runs with the hostile state still in place.
TEST(OrvaneNetFilterBinary, SurvivesDeeplyNestedCompiledState) {
  auto alive = [](const FilterProcess& p) { return ::waitpid(p.pid(), nullptr, WNOHANG) == 0; };
  for (const auto& c : testsupport::HostileJsonCases()) {
    SCOPED_TRACE(c.name);
    FilterSetup s;
    auto args = s.Args();
    args.insert(args.end(), {"--heartbeat-interval", "0.05"});
    const std::string heartbeat = s.container() + "/status/heartbeat.json";
    const std::string log = s.dir.path() + "/filter.log";
    const std::string refused = "decode failed (bytes=" + std::to_string(c.text.size()) + ")";
    auto logged_refusal = [&] { return nftest::ReadFileText(log).find(refused) != std::string::npos; };
    auto heartbeat_rewritten = [&] {
      ::unlink(heartbeat.c_str());
      return nftest::WaitUntil([&] { return nftest::Exists(heartbeat); });
    };
    {
      FilterProcess p(s.dir.path() + "/root", args, log);
      EXPECT_NE(p.Ask(kToolFlow).find(R"("verdict":"drop")"), std::string::npos);
      ASSERT_TRUE(s.config.SetVendorData("compiled_state", c.text));
      ASSERT_TRUE(nftest::WaitUntil([&] { return logged_refusal() || !alive(p); }));
      ASSERT_TRUE(alive(p)) << "the filter died on the hostile state";
      EXPECT_NE(p.Ask(kToolFlow).find(R"("verdict":"drop")"), std::string::npos);  // the previous rules
      EXPECT_TRUE(heartbeat_rewritten());
    }
    FilterProcess restarted(s.dir.path() + "/root", args, log);
    ASSERT_TRUE(nftest::WaitUntil([&] { return logged_refusal() || !alive(restarted); }));
    ASSERT_TRUE(alive(restarted)) << "the filter died at start on the hostile state";
    EXPECT_NE(restarted.Ask(R"({"socket":false})").find(R"("verdict":"allow")"), std::string::npos);
    EXPECT_TRUE(heartbeat_rewritten());
  }
}
