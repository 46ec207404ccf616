// A child run bounded in time, and the lookup mode's command line and output.
#include "platform/host_lookup/host_lookup.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/bounded_child.h"
#include "tests/support/real_daemon.h"

namespace {

using vantorell::mac::BoundedChildRun;
using vantorell::mac::HostAddress;
using Outcome = BoundedChildRun::Outcome;
using namespace std::chrono_literals;

// Whatever the child does, the call comes back with it ended and reaped: one
// that ends is read whole, one still running at the deadline (or that closed
// its output and stays, or writes past the bound) is killed.
TEST(RunBoundedChild, ReturnsWithTheChildReapedWhateverItDoes) {
  struct Row {
    const char* what;
    std::vector<std::string> args;  // args[0] is the program
    std::chrono::milliseconds deadline;
    size_t max_output;
    Outcome outcome;
    int status;  // when it exited
    std::string output;
    vantorell::mac::BoundedChildOptions options = {};
  };
  const Row rows[] = {
      {"ends on its own", {"/bin/echo", "one", "two"}, 60s, 100, Outcome::kExited, 0, "one two\n"},
      {"ends with a status", {"/bin/sh", "-c", "echo partial; exit 3"}, 60s, 100, Outcome::kExited, 3, "partial\n"},
      {"never ends", {"/bin/sleep", "1000"}, 100ms, 100, Outcome::kKilled, 0, ""},
      {"closes its output and stays",
       {"/bin/sh", "-c", "echo early; exec >&-; exec sleep 1000"},
       100ms,
       100,
       Outcome::kKilled,
       0,
       "early\n"},
      {"writes past the bound", {"/usr/bin/yes"}, 60s, 5, Outcome::kKilled, 0, "y\ny\ny"},
      {"its caller stops", {"/bin/sleep", "1000"}, 60s, 100, Outcome::kStopped, 0, "",
       {std::nullopt, [] { return true; }, true}},
      {"given its own environment", {"/bin/sh", "-c", "echo \"$ONLY-$HOME\""}, 60s, 100, Outcome::kExited, 0,
       "given-\n", {std::vector<std::string>{"ONLY=given"}, nullptr, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const BoundedChildRun run =
        vantorell::mac::RunBoundedChild(row.args[0], row.args, row.deadline, row.max_output, row.options);
    EXPECT_EQ(run.outcome, row.outcome);
    EXPECT_EQ(run.output_cut, std::string(row.what) == "writes past the bound");
    if (row.outcome == Outcome::kExited) {
      EXPECT_EQ(run.status, row.status);
    }
    EXPECT_EQ(run.output, row.output);
    ASSERT_GT(run.pid, 0);
    int wstatus = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(run.pid, &wstatus, WNOHANG), -1) << "the child is left unreaped";
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(RunBoundedChild, AProgramThatCannotStartIsSaid) {
  const BoundedChildRun run =
      vantorell::mac::RunBoundedChild("/nonexistent/lookup-helper", {"/nonexistent/lookup-helper"}, 60s, 100);
  EXPECT_EQ(run.outcome, Outcome::kNotStarted);
  EXPECT_EQ(run.error, ENOENT);
  EXPECT_EQ(run.pid, -1);
}

TEST(HostLookupMode, TakesOnlyItsOwnCommandLine) {
  struct Row {
    std::vector<std::string> args;
    std::optional<int> status;
  };
  const Row rows[] = {
      {{"orvaned"}, std::nullopt},
      {{"orvaned", "--config", "/etc/orvane.conf"}, std::nullopt},
      {{"orvaned", "--config", "--lookup-host"}, std::nullopt},
      {{"orvaned", "--lookup-host"}, 2},
      {{"orvaned", "--lookup-host", ""}, 2},
      {{"orvaned", "--lookup-host", "a.example", "b.example"}, 2},
  };
  for (const Row& row : rows) {
    std::vector<std::string> owned = row.args;
    std::vector<char*> argv;
    for (std::string& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(vantorell::mac::RunHostLookupIfAsked(static_cast<int>(owned.size()), argv.data()), row.status)
        << testing::PrintToString(row.args);
  }
}

// The shipped daemon in its lookup mode, as the resolver runs it: a name
// the machine's own hosts file holds comes back as address lines the parser
// reads, and a command line it does not take ends with status 2.
TEST(HostLookupMode, TheRealDaemonLooksUpAHostAsAProcess) {
  const std::string orvaned = testsupport::OrvanedPath();
  const BoundedChildRun found =
      vantorell::mac::RunBoundedChild(orvaned, {orvaned, "--lookup-host", "localhost"}, 30s, 4096);
  ASSERT_EQ(found.outcome, Outcome::kExited) << found.output;
  EXPECT_EQ(found.status, 0) << found.output;
  const std::vector<HostAddress> addresses = vantorell::mac::ParseHostLookupOutput(found.output);
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), HostAddress{AF_INET, "127.0.0.1"}), addresses.end())
      << found.output;
  const BoundedChildRun refused =
      vantorell::mac::RunBoundedChild(orvaned, {orvaned, "--lookup-host", "a.example", "b.example"}, 30s, 4096);
  ASSERT_EQ(refused.outcome, Outcome::kExited);
  EXPECT_EQ(refused.status, 2);
}

TEST(HostLookupMode, OutputReadsOnlyWholeAddressLines) {
  const std::vector<HostAddress> found = vantorell::mac::ParseHostLookupOutput(
      "inet 192.0.2.1\n"
      "inet6 2001:db8::1\n"
      "inet 2001:db8::2\n"      // the wrong family
      "inet6 192.0.2.3\n"       // likewise
      "inet 192.0.2.300\n"      // no address
      "ipx 192.0.2.4\n"         // no family
      "inet192.0.2.5\n"         // no separator
      "inet 192.0.2.6 extra\n"  // more than an address
      "\n"
      "inet 192.0.2.7");  // cut short
  EXPECT_EQ(found, (std::vector<HostAddress>{{AF_INET, "192.0.2.1"}, {AF_INET6, "2001:db8::1"}}));
}

}  // namespace
