// orvanectl against a small fake control server: the exact request bytes of
// every command, how replies are classified, and the limits.
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/mac/ctl/ctl_cli.h"
#include "agent/mac/ctl/ctl_payloads.h"
#include "agent/mac/ctl/ctl_transport.h"
#include "tests/ctl/tool_harness.h"

using ctltest::FakeServer;
using ctltest::RunProgram;
using ctltest::RunResult;

namespace {

// Runs the built tool as a child process and checks what a caller sees of it: the bytes on the
// socket, standard output, standard error and the exit code. Tests on the fixture get a fresh
// temporary directory, start a FakeServer on a socket in it, run the tool to its end and then ask
// the server what arrived. The server has to be up before the tool starts, because a missing
// socket is an immediate connect error. Command line refusals are tested with no server at all.
// The OrvanectlLibrary tests start no process and call the usage, escaping and number functions
// directly.
const std::string kTool = ORVANECTL_PATH;
// The usage names the program by the path it was started with, so the expected head is built from
// kTool. CommandLineErrors also searches for this text to tell whether a refusal printed the
// usage.
const std::string kUsageHead = "Usage: " + kTool + " [--socket PATH] <command> [command-options]\n\nCommands:\n";

// Gives each test its own directory, so sockets and policy files of one test cannot be met by
// another.
class OrvanectlTest : public ::testing::Test {
 protected:
  // Only the socket's name is made here. Nothing listens on it until a test creates a FakeServer,
  // which is why a test can also use the directory for paths that must not exist.
  void SetUp() override {
    dir_ = ctltest::MakeTempDir();
    sock_ = dir_ + "/ctl.sock";
  }
  void TearDown() override { ctltest::RemoveTree(dir_); }

  // Adds no --socket, so the arguments reach the tool exactly as given. A test that needs a server
  // through this method has to pass the option itself or set VANTORELL_ROOT.
  RunResult Tool(std::vector<std::string> args, const std::string& stdin_text = std::string(),
                 std::vector<std::string> env = {}) {
    return RunProgram(kTool, args, env, stdin_text);
  }
  // Runs the tool with --socket pointing at a fake server that answers
  // `reply`; returns the result and the one request it received.
  RunResult Exchange(std::vector<std::string> args, const std::string& reply, std::string* request,
                     const std::string& stdin_text = std::string(), std::vector<std::string> env = {}) {
    // Built before the tool runs and kept until the method returns, so the socket is there to
    // connect to and the received requests can still be read after the tool has exited.
    FakeServer server(sock_, FakeServer::Reply(reply));
    // The option goes in front of the caller's arguments, so the command under test may start with
    // options of its own, such as --auth-ref.
    args.insert(args.begin(), {"--socket", sock_});
    RunResult r = Tool(args, stdin_text, std::move(env));
    std::vector<std::string> got = server.requests();
    // The marker keeps "nothing was sent" apart from an empty request. Only the first request is
    // handed back; a test that cares about the count has to hold its own server.
    if (request) *request = got.empty() ? std::string("<none>") : got.front();
    return r;
  }
  std::string WriteFile(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    // Binary mode keeps \r\n as written. The stream is a temporary that is destroyed at the end of
    // this statement, so the content is flushed and the file closed before the tool opens it.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Root of everything a test creates; TearDown removes the whole tree.
  std::string dir_;
  std::string sock_;
};

TEST_F(OrvanectlTest, UsageWithoutArgumentsAndHelp) {
  RunResult none = Tool({});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "");
  // rfind with position 0 can only match at the start, so this is a prefix test: no other message
  // may come before the usage.
  EXPECT_EQ(none.err.rfind(kUsageHead, 0), 0u) << none.err;
  EXPECT_NE(none.err.find("\n  status                 Print daemon status\n"), std::string::npos);
  EXPECT_NE(none.err.find("\n  perf-stats             Show ES callback latency, fork counters,\n"
                          "                         and per-event seq gap signal (JSON)\n"),
            std::string::npos);
  // Joins the end of one command's help to the start of the next, which pins the blank line
  // between the two groups.
  EXPECT_NE(none.err.find("--offset and --after-id)\n\n  set-break-glass"), std::string::npos);
  EXPECT_NE(none.err.find("Options:\n  --socket PATH    Unix socket path (default: /var/run/vantorell/vantorell.sock)\n"
                          "  --help, -h       Show this help\n"),
            std::string::npos);

  // Help wins even after a valid command and exits with 0, while the bare call above exits with 1.
  // Both print the same text to standard error.
  for (const char* help : {"--help", "-h"}) {
    RunResult r = Tool({"status", help});
    EXPECT_EQ(r.exit_code, 0) << help;
    EXPECT_EQ(r.err, none.err) << help;
  }
  // An option's value is never taken for --help.
  std::string request;
  // The word after --search belongs to it, so the request goes out with "--help" as the search
  // text instead of the usage being printed.
  RunResult r = Exchange({"get-events", "--search", "--help"}, "{\"events\":[]}", &request);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(request, "{\"cmd\":\"get_events\",\"search\":\"--help\"}\n");
}

TEST_F(OrvanectlTest, ExactRequestOfEveryCommand) {
  // The file mixes \r\n, \n and trailing blank lines to show how a policy is put on one line. Each
  // \r and \n becomes one space and the blank end is dropped: "{\r\n" plus two spaces turns into a
  // brace and four spaces. The backslash-n inside the note is two ordinary characters and stays as
  // it is.
  std::string policy_file =
      WriteFile("policy.json", "{\r\n  \"version\": 3,\n  \"note\": \"a\\nb \\\" \"\n}\n\n  \t\n");
  // The request is written without its final newline, which the loop adds for the comparison.
  struct Case {
    std::vector<std::string> args;
    std::string request;
  };
  // Some rows hold more than one rule. With --action "a" and then "", the last value wins and is
  // empty, so no action is sent. With --disable the justification and the lifetime are dropped,
  // and a --ttl-seconds of 5 passes although enabling needs at least 60. --auth-ref is accepted
  // before or after the command, and its member comes last in the request.
  const std::vector<Case> cases = {
      {{"status"}, R"({"cmd":"status"})"},
      {{"break-glass"}, R"({"cmd":"break_glass"})"},
      {{"disable-break-glass"}, R"({"cmd":"disable_break_glass"})"},
      {{"policy-dump"}, R"({"cmd":"policy_dump"})"},
      {{"reload"}, R"({"cmd":"reload"})"},
      {{"uninstalling"}, R"({"cmd":"uninstalling"})"},
      {{"perf-stats"}, R"({"cmd":"perf_stats"})"},
      {{"diag"}, R"({"cmd":"diag"})"},
      {{"get-org-policy"}, R"({"cmd":"get_org_policy"})"},
      {{"get-break-glass-status"}, R"({"cmd":"get_break_glass_status"})"},
      {{"get-local-policy"}, R"({"cmd":"get_local_policy"})"},
      {{"get-merged-policy"}, R"({"cmd":"get_merged_policy"})"},
      {{"get-network-state"}, R"({"cmd":"get_network_state"})"},
      {{"get-watch-applist"}, R"({"cmd":"get_watch_applist"})"},
      {{"get-volumes"}, R"({"cmd":"get_volumes"})"},
      {{"get-events"}, R"({"cmd":"get_events"})"},
      // Members in their fixed order whatever the command line's order.
      {{"get-events", "--limit", "10", "--event-type", "x"}, R"({"cmd":"get_events","event_type":"x","limit":10})"},
      {{"get-events", "--before-id", "7", "--offset", "0", "--after-id", "0", "--search", "a\"b", "--source", "local_",
        "--since", "2026-01-01T00:00:00Z", "--action", "denied", "--event-type", "t\x01", "--limit", "5"},
       R"({"cmd":"get_events","event_type":"t\u0001","action":"denied","since_timestamp":"2026-01-01T00:00:00Z",)"
       R"("search":"a\"b","source_prefix":"local_","limit":5,"offset":0,"after_id":0,"before_id":7})"},
      // A negative limit or offset is left out; the last text wins; empty texts count as absent.
      {{"get-events", "--limit", "-3", "--offset", "0", "--action", "a", "--action", "", "--event-type", "e1",
        "--event-type", "e2"},
       R"({"cmd":"get_events","event_type":"e2","offset":0})"},
      {{"set-break-glass", "--justification", "fix \"prod\"\n", "--ttl-seconds", "60"},
       R"({"cmd":"set_break_glass","enable":true,"justification":"fix \"prod\"\n","ttl_seconds":60,)"
       R"("user_authenticated":false})"},
      {{"set-break-glass", "--justification", "x", "--disable", "--ttl-seconds", "5"},
       R"({"cmd":"set_break_glass","enable":false,"user_authenticated":false})"},
      {{"set-local-policy", "--file", policy_file, "--expected-version", "4"},
       "{\"cmd\":\"set_local_policy\",\"policy\":{    \"version\": 3,   \"note\": \"a\\nb \\\" \" },"
       "\"expected_version\":4}"},
      {{"set-local-policy", "--file", policy_file},
       "{\"cmd\":\"set_local_policy\",\"policy\":{    \"version\": 3,   \"note\": \"a\\nb \\\" \" }}"},
      // --auth-ref adds the authorisation reference to a gated write.
      {{"reload", "--auth-ref", "QUJD"}, R"({"cmd":"reload","auth_ref":"QUJD"})"},
      {{"--auth-ref", "QUJD", "set-break-glass", "--disable"},
       R"({"cmd":"set_break_glass","enable":false,"user_authenticated":false,"auth_ref":"QUJD"})"},
  };
  for (const Case& c : cases) {
    std::string request;
    // The reply has no newline of its own, so the output check below also covers the one the tool
    // adds.
    RunResult r = Exchange(c.args, "{\"ok\":true}", &request);
    EXPECT_EQ(request, c.request + "\n") << c.args[0];
    EXPECT_EQ(r.exit_code, 0) << c.args[0] << " " << r.err;
    EXPECT_EQ(r.out, "{\"ok\":true}\n") << c.args[0];
  }
  // The --socket option may follow the command; the last one wins.
  std::string request;
  // Nothing listens on nothing.sock. Had the tool kept the first --socket, the connect would fail
  // and the exit code would not be 0.
  FakeServer server(sock_, FakeServer::Reply("{}"));
  RunResult r = Tool({"--socket", dir_ + "/nothing.sock", "status", "--socket", sock_});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Exactly one request shows that the tool did not send the command twice.
  ASSERT_EQ(server.requests().size(), 1u);
}

TEST_F(OrvanectlTest, EmptyCommandIsNeverSent) {
  std::string request;
  RunResult r = Exchange({"", "status"}, "{\"ok\":true}", &request);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(request, "<none>");
}

// The reference may come from standard input or the environment, where
// other processes cannot read it; the request bytes are those of --auth-ref.
TEST_F(OrvanectlTest, AuthRefFromStandardInputOrEnvironment) {
  // The same reference is used for the option, standard input and the environment, so the expected
  // requests can be compared directly.
  const std::string kEnv = "VANTORELL_AUTH_REF=QUJD";
  struct Case {
    std::vector<std::string> args;
    std::string stdin_text;
    std::vector<std::string> env;
    std::string request;
  };
  // Only the first line of standard input counts, without its \r\n or \n: "QUJD\r\nignored\n"
  // gives QUJD. A last line with no newline is accepted too. Where two sources are set, they carry
  // different values, so the request shows which one was taken.
  const std::vector<Case> cases = {
      {{"reload", "--auth-ref-stdin"}, "QUJD\n", {}, R"({"cmd":"reload","auth_ref":"QUJD"})"},
      {{"--auth-ref-stdin", "set-break-glass", "--disable"}, "QUJD\r\nignored\n", {},
       R"({"cmd":"set_break_glass","enable":false,"user_authenticated":false,"auth_ref":"QUJD"})"},
      {{"reload"}, "", {kEnv}, R"({"cmd":"reload","auth_ref":"QUJD"})"},
      // An explicit option wins over the environment.
      {{"reload", "--auth-ref", "RkxBRw=="}, "", {kEnv}, R"({"cmd":"reload","auth_ref":"RkxBRw=="})"},
      {{"reload", "--auth-ref-stdin"}, "RkxBRw==", {kEnv}, R"({"cmd":"reload","auth_ref":"RkxBRw=="})"},
      // Commands that take no reference ignore the environment; an empty one is none.
      {{"status"}, "", {kEnv}, R"({"cmd":"status"})"},
      {{"reload"}, "", {"VANTORELL_AUTH_REF="}, R"({"cmd":"reload"})"},
  };
  for (const Case& c : cases) {
    std::string request;
    // Passes both sources on each run; an empty text or an empty list stands for a source that is
    // not used.
    RunResult r = Exchange(c.args, "{\"ok\":true}", &request, c.stdin_text, c.env);
    EXPECT_EQ(r.exit_code, 0) << c.request << " " << r.err;
    EXPECT_EQ(request, c.request + "\n");
  }
  // The help has to name both ways, otherwise a user would only find the option that puts the
  // reference on the command line.
  RunResult help = Tool({"--help"});
  EXPECT_NE(help.err.find("--auth-ref-stdin"), std::string::npos);
  EXPECT_NE(help.err.find("VANTORELL_AUTH_REF"), std::string::npos);
}

TEST_F(OrvanectlTest, PolicyFromStandardInput) {
  std::string request;
  // "-" stands for standard input and gets the same flattening as a file: the newline inside the
  // object becomes a space and the one after it is dropped, which leaves {"a": 1}.
  RunResult r = Exchange({"set-local-policy", "--file", "-"}, "{\"ok\":true,\"version\":2}",
                         &request, "{\"a\":\n1}\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(request, "{\"cmd\":\"set_local_policy\",\"policy\":{\"a\": 1}}\n");
}

TEST_F(OrvanectlTest, CommandLineErrors) {
  // Holds nothing but spaces, tabs and line ends, so nothing is left after trimming. It must be
  // refused like an empty file and not sent as a blank policy.
  std::string blank = WriteFile("blank.json", "\n \r\n\t\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;  // first line on standard error
    // True where the usage is printed after the message, as for unknown words. Most refusals of a
    // missing or bad value print the message alone. The loop checks both directions.
    bool usage_follows;
  };
  // The rows also fix the order of the checks. "--whatever" without a value is reported as a
  // missing value, and only with one as an unknown flag. A bad --expected-version is reported
  // although p.json is never created, so the number is judged before the file is opened. For the
  // lifetime, 59 and 86401 lie just outside the range, while 60 is accepted in
  // ExactRequestOfEveryCommand.
  const std::vector<Case> cases = {
      {{"--socket"}, "--socket requires a PATH argument", false},
      {{"status", "--socket"}, "--socket requires a PATH argument", false},
      {{"--bogus"}, "unknown option: --bogus", true},
      {{"status", "--limit", "3"}, "unknown option: --limit", true},
      {{"status", "extra"}, "unexpected argument: extra", true},
      {{"frobnicate"}, "unknown command: frobnicate", true},
      // An empty word is a command like any other; what follows an unknown
      // command is not taken for the command.
      {{""}, "unknown command: ", true},
      {{"", "status"}, "unknown command: ", true},
      {{"frobnicate", "--limit", "3"}, "unknown command: frobnicate", true},
      {{"get-events", "--limit"}, "--limit requires a value", false},
      {{"get-events", "--whatever"}, "--whatever requires a value", false},
      {{"get-events", "--whatever", "1"}, "unknown get-events flag: --whatever", true},
      {{"get-events", "--before-id", "0"}, "--before-id must be >= 1", true},
      {{"get-events", "--after-id", "-1"}, "--after-id must be >= 0", true},
      {{"get-events", "stray"}, "unexpected argument: stray", true},
      // A number that does not read whole is refused, never sent as what a
      // lenient reading makes of it.
      {{"get-events", "--limit", " +5xyz"}, "--limit takes a whole number, not \" +5xyz\"", false},
      {{"get-events", "--offset", "abc"}, "--offset takes a whole number, not \"abc\"", false},
      {{"set-break-glass", "--justification", "j", "--ttl-seconds", "60s"},
       "--ttl-seconds takes a whole number, not \"60s\"", false},
      {{"set-local-policy", "--file", "p.json", "--expected-version", "-1"},
       "--expected-version takes a whole number of 0 or more, not \"-1\"", false},
      {{"set-break-glass", "--ttl-seconds", "60"}, "set-break-glass requires --justification or --disable", false},
      {{"set-break-glass", "--justification", "j", "--ttl-seconds", "59"},
       "set-break-glass requires --ttl-seconds between 60 and 86400", false},
      {{"set-break-glass", "--justification", "j", "--ttl-seconds", "86401"},
       "set-break-glass requires --ttl-seconds between 60 and 86400", false},
      {{"set-break-glass", "--justification", "j"}, "set-break-glass requires --ttl-seconds between 60 and 86400",
       false},
      {{"set-break-glass", "--frob", "1"}, "unknown set-break-glass flag: --frob", true},
      {{"set-local-policy"}, "set-local-policy requires --file PATH", false},
      {{"set-event-retention"}, "set-event-retention requires --days N", false},
      {{"set-event-retention", "--hours", "3"}, "unknown set-event-retention flag: --hours", true},
      {{"set-event-retention", "--days", "1.5"}, "--days takes a whole number of days, not \"1.5\"", false},
      {{"set-event-retention", "--days", "abc"}, "--days takes a whole number of days, not \"abc\"", false},
      {{"set-event-retention", "--days", " 7"}, "--days takes a whole number of days, not \" 7\"", false},
      {{"set-event-retention", "--days", "+7"}, "--days takes a whole number of days, not \"+7\"", false},
      {{"set-local-policy", "--file", dir_ + "/missing.json"}, "cannot open file: " + dir_ + "/missing.json", false},
      {{"set-local-policy", "--file", blank}, "policy content is empty", false},
      {{"set-local-policy", "--frob", "x"}, "unknown set-local-policy flag: --frob", true},
      {{"status", "--auth-ref", "QUJD"},
       "--auth-ref and --authorize apply only to set-local-policy, set-break-glass, set-event-retention and reload",
       false},
      {{"status", "--auth-ref-stdin"},
       "--auth-ref and --authorize apply only to set-local-policy, set-break-glass, set-event-retention and reload",
       false},
      {{"reload", "--auth-ref", "QUJD", "--auth-ref-stdin"}, "use either --auth-ref or --auth-ref-stdin", false},
      {{"--authorize", "--auth-ref-stdin", "reload"}, "use either --auth-ref or --authorize", false},
      {{"set-local-policy", "--file", "-", "--auth-ref-stdin"}, "--auth-ref-stdin cannot be combined with --file -",
       false},
      {{"reload", "--auth-ref-stdin"}, "no auth_ref on standard input", false},
  };
  for (const Case& c : cases) {
    // No server and no --socket: a command that got past the checks would end in some other
    // message than the expected one.
    RunResult r = Tool(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    // Takes the first line with its newline. If there is no newline, find gives npos, adding 1
    // wraps to 0 and the result is empty, so the comparison below fails as it should.
    std::string first = r.err.substr(0, r.err.find('\n') + 1);
    EXPECT_EQ(first, "vantorell-ctl: " + c.message + "\n");
    EXPECT_EQ(r.err.find(kUsageHead) != std::string::npos, c.usage_follows) << c.message << "\n" << r.err;
  }
}

TEST_F(OrvanectlTest, ReplyClassification) {
  struct Case {
    std::string reply;
    int exit_code;
    // An error reply goes to standard error as a whole, any other reply to standard output; the
    // other stream must stay empty.
    bool to_stderr;
  };
  // Two things make a reply an error here: an "error" member opening the object, with blanks
  // allowed around it, or the exact text "ok":false anywhere, even in a nested object. A nested
  // "error", a longer name such as error_count and an array holding the word do not count.
  const std::vector<Case> cases = {
      {"{\"error\":\"unknown command\"}", 1, true},
      {" \r\n{ \t\"error\":\"x\"}\n", 1, true},
      {"{\"ok\":false,\"code\":\"E_AUTH_REQUIRED\",\"error\":\"auth_ref required for write operations\"}", 1, true},
      {"{\"a\":{\"ok\":false}}", 1, true},
      {"{\"ok\":true,\"error_count\":0}", 0, false},
      {"{\"ok\": false}", 0, false},  // only the exact text counts
      {"{\"status\":{\"error\":1}}\n", 0, false},
      {"[\"error\"]", 0, false},
  };
  for (const Case& c : cases) {
    std::string request;
    RunResult r = Exchange({"status"}, c.reply, &request);
    // The tool adds a newline only where the reply lacks one. back() needs at least one character,
    // which is why the empty reply is tested apart from the table.
    std::string printed = c.reply.back() == '\n' ? c.reply : c.reply + "\n";
    EXPECT_EQ(r.exit_code, c.exit_code) << c.reply;
    EXPECT_EQ(c.to_stderr ? r.err : r.out, printed) << c.reply;
    EXPECT_EQ(c.to_stderr ? r.out : r.err, "") << c.reply;
  }
  std::string request;
  // A connection that closes without a byte is a failure with a message of its own, so a script
  // cannot take silence for success.
  RunResult empty = Exchange({"status"}, "", &request);
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.err, "vantorell-ctl: empty response from daemon\n");
}

TEST_F(OrvanectlTest, ReplySizeLimit) {
  // The limit itself, 1048576 bytes, made into one long JSON string: a quote at each end and a
  // newline as the last byte. The newline counts towards the limit, and because it is there the
  // tool adds none, so the output size equals the reply size.
  std::string exact(1048576, 'a');
  exact.front() = '"';
  exact[exact.size() - 2] = '"';
  exact.back() = '\n';
  std::string request;
  RunResult ok = Exchange({"get-events"}, exact, &request);
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out.size(), exact.size());

  // One byte over, 1048577 in all. The reply is refused as a whole, and no part of it may appear
  // on standard output.
  RunResult big = Exchange({"status"}, exact + "x", &request);
  EXPECT_EQ(big.exit_code, 1);
  EXPECT_EQ(big.out, "");
  EXPECT_EQ(big.err, "vantorell-ctl: response too large (over 1048576 bytes)\n");
}

TEST_F(OrvanectlTest, SocketPathLimitsAndDefault) {
  // 104 bytes would be cut by the address: refused rather than connecting elsewhere.
  std::string long_path = dir_ + "/" + std::string(104 - dir_.size() - 1, 's');
  // The directory, one slash and the filler add up to 104: a directory of 20 bytes gets 83 filler
  // characters. The boundary test below is only worth something if this length is exact.
  ASSERT_EQ(long_path.size(), 104u);
  RunResult r = Tool({"--socket", long_path, "status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "vantorell-ctl: connect(" + long_path + "): File name too long\n");

  // 103 bytes is usable.
  std::string max_path = long_path.substr(0, 103);
  {
    // 103 bytes and the closing zero byte together fill a 104-byte address field, so this is the
    // longest path that fits whole.
    FakeServer server(max_path, FakeServer::Reply("{\"ok\":true}"));
    RunResult ok = Tool({"--socket", max_path, "status"});
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
  }

  // A path of normal length that does not exist reports the system's own reason, unlike the length
  // refusal above.
  RunResult missing = Tool({"--socket", dir_ + "/none.sock", "status"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "vantorell-ctl: connect(" + dir_ + "/none.sock): No such file or directory\n");

  // Without --socket the built-in path resolves under VANTORELL_ROOT.
  ASSERT_EQ(::system(("mkdir -p " + dir_ + "/var/run/vantorell").c_str()), 0);
  // Listens at the built-in path below the test's directory, so the default can be tried without
  // touching the real /var/run.
  FakeServer server(dir_ + "/var/run/vantorell/vantorell.sock", FakeServer::Reply("{\"ok\":true}"));
  RunResult rooted = Tool({"status"}, "", {"VANTORELL_ROOT=" + dir_});
  EXPECT_EQ(rooted.exit_code, 0) << rooted.err;
  // The request arriving at this server proves which socket was used; the exit code alone would
  // not.
  EXPECT_EQ(server.requests(), std::vector<std::string>{"{\"cmd\":\"status\"}\n"});
  // The help shows the path after the root is applied, so a user sees the socket the tool would
  // really open.
  RunResult usage = Tool({"--help"}, "", {"VANTORELL_ROOT=" + dir_});
  EXPECT_NE(usage.err.find("(default: " + dir_ + "/var/run/vantorell/vantorell.sock)"), std::string::npos);
}

TEST_F(OrvanectlTest, PeerClosingEarlyIsReportedNotASignal) {
  // The daemon refuses an oversized request and closes without reading it.
  std::string huge = "{\"k\":\"" + std::string(2 << 20, 'p') + "\"}";  // past the cap and any socket buffer
  // A policy of more than 2 MiB keeps the tool writing when the peer goes away. A small one would
  // fit in the socket buffer and the write would succeed.
  std::string file = WriteFile("huge.json", huge);
  // With read_request off, the handler runs without the request being taken first. It shuts both
  // directions, so the tool's write fails part way through.
  FakeServer server(sock_, [](int fd, const std::string&) { ::shutdown(fd, SHUT_RDWR); }, /*read_request=*/false);
  RunResult r = Tool({"--socket", sock_, "set-local-policy", "--file", file});
  // Writing to a closed socket raises SIGPIPE, which ends a process by default. Zero here means
  // the tool got the failure as an error and exited by itself.
  EXPECT_EQ(r.term_signal, 0) << "killed by a signal";
  EXPECT_EQ(r.exit_code, 1);
  // Only the start is compared, because the text after "write(): " is the system's and depends on
  // how the close was noticed.
  EXPECT_EQ(r.err.rfind("vantorell-ctl: daemon closed the connection before reading the whole request (write(): ", 0),
            0u)
      << r.err;

  // A reply written before closing is still shown.
  FakeServer refusing(dir_ + "/r.sock", [](int fd, const std::string&) {
    char buf[65536];
    // Takes at most 64 KiB of the 2 MiB, so the request is still unfinished when the reply is
    // written.
    ssize_t n = ::read(fd, buf, sizeof(buf));
    (void)n;
    ctltest::WriteAllFd(fd, "{\"ok\":false,\"code\":\"E_REQUEST_TOO_LARGE\",\"error\":\"request body exceeds 1 MiB ctl cap\"}\n");
    ::shutdown(fd, SHUT_WR);
  }, /*read_request=*/false);
  RunResult shown = Tool({"--socket", dir_ + "/r.sock", "set-local-policy", "--file", file});
  EXPECT_EQ(shown.term_signal, 0);
  EXPECT_EQ(shown.exit_code, 1);
  // The daemon's own reason has to reach the user, so after a failed write the tool must still
  // read what the peer has sent.
  EXPECT_NE(shown.err.find("E_REQUEST_TOO_LARGE"), std::string::npos) << shown.err;
}

TEST_F(OrvanectlTest, TailEventsStreamsUntilTheDaemonCloses) {
  // The acknowledgement and the events are written separately, and the stream ends when the
  // handler is done.
  FakeServer server(sock_, [](int fd, const std::string&) {
    ctltest::WriteAllFd(fd, "{\"ok\":true,\"streaming\":true}\n");
    ctltest::WriteAllFd(fd, "{\"id\":1}\n{\"error\":\"not classified\"}\n");
  });
  RunResult r = Tool({"--socket", sock_, "tail-events"});
  EXPECT_EQ(r.exit_code, 0);
  // Streamed lines are passed on unchanged. The line with "error" would make a normal command
  // fail, but here it is event data, so it goes to standard output and the exit code stays 0.
  EXPECT_EQ(r.out, "{\"ok\":true,\"streaming\":true}\n{\"id\":1}\n{\"error\":\"not classified\"}\n");
  EXPECT_EQ(server.requests(), std::vector<std::string>{"{\"cmd\":\"tail_events\"}\n"});
}

TEST_F(OrvanectlTest, AuthorizeObtainsTheRightAndPassesIt) {
  const std::string handle(64, 'a');  // 32 bytes of 0xaa
  // The reference is the base64 form of the handle's bytes, not of its hex text. Three bytes of
  // 0xaa give "qqqq"; 32 bytes make ten such groups, and the two bytes left over give "qqo=", 44
  // characters in all.
  const std::string auth_ref = "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqo=";
  std::string authority_sock = dir_ + "/auth.sock";
  // Plays the authority: it grants a handle only for the right password and answers other
  // operations with status 0. The lambda refers to `handle`, which is declared earlier and so
  // outlives the server.
  FakeServer authority(authority_sock, [&](int fd, const std::string& request) {
    if (request.find("\"op\":\"obtain\"") != std::string::npos) {
      bool good = request.find("\"password\":\"s3cret\"") != std::string::npos;
      ctltest::WriteAllFd(fd, good ? "{\"status\":0,\"handle\":\"" + handle + "\"}\n" : "{\"status\":-60005}\n");
    } else {
      ctltest::WriteAllFd(fd, "{\"status\":0}\n");
    }
  });

  // The password is matched with its closing quote, so this also shows that the newline after it
  // on standard input is not sent.
  RunResult printed = Tool({"authorize", "--password-stdin", "--authority-socket", authority_sock}, "s3cret\n");
  EXPECT_EQ(printed.exit_code, 0) << printed.err;
  EXPECT_EQ(printed.out, auth_ref + "\n");

  std::string request;
  // The same steps in one command: the right is obtained first and its reference goes into the
  // request, so the user does not have to copy it.
  RunResult r = Exchange({"--authorize", "--password-stdin", "--authority-socket", authority_sock, "set-break-glass",
                          "--justification", "j", "--ttl-seconds", "60"},
                         "{\"ok\":true}", &request, "s3cret\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(request, "{\"cmd\":\"set_break_glass\",\"enable\":true,\"justification\":\"j\",\"ttl_seconds\":60,"
                     "\"user_authenticated\":false,\"auth_ref\":\"" + auth_ref + "\"}\n");
  // The one-shot right is given back after use.
  std::vector<std::string> seen = authority.requests();
  // The printed reference accounts for one obtain and --authorize for an obtain and a free. The
  // authorize command sends no free, as its reference is still to be used by a later command.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], "{\"op\":\"free\",\"handle\":\"" + handle + "\"}\n");

  // The refusal carries no handle. The tool must print nothing on standard output, where a script
  // would read the reference.
  RunResult wrong = Tool({"authorize", "--password-stdin", "--authority-socket", authority_sock}, "nope\n");
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "vantorell-ctl: authorization failed: denied (wrong password or not allowed)\n");

  // Without a terminal and without --password-stdin there is nobody to ask.
  RunResult no_tty = Tool({"authorize", "--authority-socket", authority_sock});
  EXPECT_EQ(no_tty.exit_code, 1);
  EXPECT_EQ(no_tty.err, "vantorell-ctl: cannot prompt for a password: no terminal (use --password-stdin)\n");
}

// The commands come from the shared verb table: their words, order, help
// lines and blank lines must read exactly as the tool has always shown them.
TEST(OrvanectlLibrary, UsageTextReadsAsBefore) {
  // Binary mode compares the file byte for byte, line ends included.
  std::ifstream in(ORVANECTL_USAGE_GOLDEN, std::ios::binary);
  ASSERT_TRUE(in) << ORVANECTL_USAGE_GOLDEN;
  // The extra parentheses around the first argument are needed: without them the line would
  // declare a function instead of a string.
  const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Program name and socket path are passed in as fixed words, so the expected text does not
  // depend on where the tool was built.
  EXPECT_EQ(vantorell::ctl_main::UsageText("orvanectl", "/r/var/run/vantorell/vantorell.sock"), golden);
}

TEST(OrvanectlLibrary, JsonEscape) {
  using vantorell::ctl_main::json_escape;
  EXPECT_EQ(json_escape("a\"b\\c"), "a\\\"b\\\\c");
  EXPECT_EQ(json_escape("\b\f\n\r\t"), "\\b\\f\\n\\r\\t");
  EXPECT_EQ(json_escape(std::string("\x01\x1f\x7f", 3)), "\\u0001\\u001f\x7f");
  // Bytes from 0x80 up are copied unchanged, even 0xff, which is not valid UTF-8: the function
  // escapes and does not validate.
  EXPECT_EQ(json_escape("\xc3\xa9\xff"), "\xc3\xa9\xff");
}

// What a flag's number may be: digits after an optional "-", nothing else.
TEST(OrvanectlLibrary, NumbersAreReadWhole) {
  using vantorell::ctl_main::ReadWholeNumber;
  struct Case {
    const char* text;
    // Both bounds are inclusive: INT64_MAX is read when it is also the upper bound.
    long long lo, hi;
    bool read;
    long long value;
  };
  // The two long numbers fail for different reasons: 99999999999 fits a long long but exceeds
  // INT32_MAX, while the one with twenty digits overflows long long itself. "-" has a negative
  // lower bound, so it is refused for having no digits and not for its range.
  const Case cases[] = {
      {"42", 0, 100, true, 42},
      {"-7", INT32_MIN, INT32_MAX, true, -7},
      {"9223372036854775807", INT64_MIN, INT64_MAX, true, INT64_MAX},
      {" 7", 0, 100, false, 0},
      {"7 ", 0, 100, false, 0},
      {"7x", 0, 100, false, 0},
      {"1.5", 0, 100, false, 0},
      {"abc", 0, 100, false, 0},
      {"", 0, 100, false, 0},
      {"-", INT32_MIN, 100, false, 0},
      {"+8", 0, 100, false, 0},
      {"-1", 0, 100, false, 0},
      {"99999999999", INT32_MIN, INT32_MAX, false, 0},
      {"99999999999999999999", INT64_MIN, INT64_MAX, false, 0},
  };
  for (const Case& c : cases) {
    // A start value that no row expects. After a refusal it must still be there, so callers can
    // rely on their own default being left alone.
    long long out = -12345;
    EXPECT_EQ(ReadWholeNumber(c.text, c.lo, c.hi, out), c.read) << '"' << c.text << '"';
    EXPECT_EQ(out, c.read ? c.value : -12345) << '"' << c.text << '"';
  }
}

}  // namespace
