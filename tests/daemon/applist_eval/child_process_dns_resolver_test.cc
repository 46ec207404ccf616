// The daemon's resolver with a stand-in for its lookup helper: a helper that
// never answers is killed at the deadline and the name counts as not
// resolved; one that cannot be started, or is no lookup helper, leaves the
// lookup to the daemon's own thread.
#include "daemon/applist/child_process_dns_resolver.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace {

using vantorell::ChildProcessDnsResolver;
using vantorell::DnsAnswer;
using namespace std::chrono_literals;

// A lookup helper of the test's: answers by the name it is given, holds for
// good (as a hung name server), or is no lookup helper.
std::string StandInHelper(const testsupport::TempDir& dir) {
  const std::string path = dir / "lookup-helper";
  testsupport::WriteFileText(path,
                             "#!/bin/sh\n"
                             "[ \"$1\" = --lookup-host ] || exit 2\n"
                             "case \"$2\" in\n"
                             "  answers.test) printf 'inet 192.0.2.7\\nnot an address\\ninet6 2001:db8::7\\n' ;;\n"
                             "  unknown.test) exit 1 ;;\n"
                             "  held.test) exec sleep 1000 ;;\n"
                             "  *) exit 9 ;;\n"
                             "esac\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// A system lookup that does not return until released (as a hung name
// server's).
struct Held final : vantorell::IDnsResolver {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  std::vector<DnsAnswer> Resolve(const std::string&) override {
    std::unique_lock<std::mutex> lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
    return {};
  }
};

std::vector<std::string> Addresses(const std::vector<DnsAnswer>& answers) {
  std::vector<std::string> out;
  for (const DnsAnswer& a : answers) out.push_back(std::to_string(a.family) + " " + a.address);
  return out;
}

TEST(ChildProcessDnsResolver, AnswersFromTheHelperAndAHeldHelperIsKilledAtTheDeadline) {
  testsupport::TempDir dir;
  const std::string helper = StandInHelper(dir);
  ChildProcessDnsResolver dns(helper, 60s, 0);

  const std::vector<DnsAnswer> answers = dns.Resolve("answers.test");
  EXPECT_EQ(Addresses(answers), (std::vector<std::string>{std::to_string(AF_INET) + " 192.0.2.7",
                                                          std::to_string(AF_INET6) + " 2001:db8::7"}));
  for (const DnsAnswer& a : answers) {
    EXPECT_EQ(a.host, "answers.test");
    EXPECT_EQ(a.ttl, 0);
  }
  EXPECT_TRUE(dns.Resolve("unknown.test").empty());

  ChildProcessDnsResolver short_deadline(helper, 100ms, 0);
  EXPECT_TRUE(short_deadline.Resolve("held.test").empty()) << "a helper that never answers is not resolved";
  // Killed and reaped, however far it got: no child of this process is left,
  // running or ended.
  int wstatus = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(-1, &wstatus, WNOHANG), -1) << "the held helper is left unreaped";
  EXPECT_EQ(errno, ECHILD);
}

// A helper that cannot be started (gone, not executable) or that is no lookup
// helper neither leaves a name unresolved nor lets a lookup keep a thread:
// the name is looked up in a copy of this process, stopped at the same
// deadline.
TEST(ChildProcessDnsResolver, LooksUpInACopyOfItselfWhenTheHelperCannotServe) {
  testsupport::TempDir dir;
  const std::string not_executable = dir / "not-executable";
  testsupport::WriteFileText(not_executable, "#!/bin/sh\nexit 0\n");
  for (const std::string& program : {std::string("/nonexistent/orvaned"), not_executable, StandInHelper(dir)}) {
    SCOPED_TRACE(program);
    ChildProcessDnsResolver dns(program, 60s, 0);
    const std::vector<std::string> found = Addresses(dns.Resolve("localhost"));
    EXPECT_NE(std::find(found.begin(), found.end(), std::to_string(AF_INET) + " 127.0.0.1"), found.end())
        << testing::PrintToString(found);
  }
  auto held = std::make_shared<Held>();  // never released
  ChildProcessDnsResolver stuck("/nonexistent/orvaned", 100ms, 0, held);
  EXPECT_TRUE(stuck.Resolve("hung.test").empty());
  EXPECT_FALSE(held->entered) << "the lookup ran on the calling thread";
  int wstatus = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(-1, &wstatus, WNOHANG), -1) << "the held copy is left unreaped";
  EXPECT_EQ(errno, ECHILD);
}

// Lookups run on the calling thread while few are in flight there; one
// that never returns keeps its place, and the next lookups go to the helper
// (here the daemon's own binary), so a hung resolver never stops them.
TEST(ChildProcessDnsResolver, LookupsPastTheHeldOnesOnTheThreadGoToTheDaemonsHelper) {
  auto held = std::make_shared<Held>();
  ChildProcessDnsResolver dns(testsupport::OrvanedPath(), 60s, 1, held);
  std::thread hung([&] { dns.Resolve("hung.test"); });
  {
    std::unique_lock<std::mutex> lock(held->mu);
    held->cv.wait(lock, [&] { return held->entered; });
  }
  const std::vector<std::string> found = Addresses(dns.Resolve("localhost"));
  EXPECT_NE(std::find(found.begin(), found.end(), std::to_string(AF_INET) + " 127.0.0.1"), found.end())
      << testing::PrintToString(found);
  {
    std::lock_guard<std::mutex> lock(held->mu);
    held->released = true;
  }
  held->cv.notify_all();
  hung.join();
}

}  // namespace
