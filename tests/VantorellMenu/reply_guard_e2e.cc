// The control server's last check of what it writes, through the real
// daemon: its test build answers perf_stats with a body of any size, so one
// reply can be driven to its readers' limit and one byte past it. The
// control tool and the application's client read the whole reply at the
// limit; past it, both get the error that says why and the daemon's log
// the fault.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "shared/protocol/ctl_limits.h"
#include "tests/support/child_process.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

constexpr size_t kLimit = orvane::protocol::kMaxReplyBytes;

TEST(ReplyGuard, AReplyPastItsReadersLimitIsAnErrorForEveryReader) {
  struct Case {
    size_t body_bytes;  // the handler's reply, sent without a newline
    bool sent;
  } cases[] = {
      {kLimit - 1, true},  // with the newline a reader counts: at the limit
      {kLimit, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body_bytes);
    testsupport::RealDaemon::Options options;
    options.binary = ORVANED_SCRIPTED_PATH;
    options.simulator = false;  // the scripted backend serves no injection socket
    options.extra_env = {"ORVANED_TEST_PERF_STATS_BYTES=" + std::to_string(c.body_bytes)};
    testsupport::RealDaemon daemon(options);
    ASSERT_TRUE(daemon.Start()) << daemon.log();

    const testsupport::RunResult tool = daemon.Ctl({"perf-stats"});
    CtlClient client(daemon.ctl_socket());
    const std::string reply = client.send(CtlRequest{"perf_stats", std::nullopt});
    if (c.sent) {
      EXPECT_EQ(tool.exit_code, 0) << tool.err;
      EXPECT_EQ(tool.out.size(), c.body_bytes + 1);
      EXPECT_EQ(reply.size(), c.body_bytes);
      EXPECT_NO_THROW(CtlClient::throwIfDaemonFailure(reply));
      EXPECT_EQ(daemon.log().find("BUG"), std::string::npos);
      continue;
    }
    const std::string bytes = std::to_string(c.body_bytes + 1);
    EXPECT_EQ(tool.exit_code, 1);
    EXPECT_EQ(tool.out, "");
    EXPECT_NE(tool.err.find(R"("code":"E_REPLY_TOO_LARGE")"), std::string::npos) << tool.err;
    try {
      CtlClient::throwIfDaemonFailure(reply);
      ADD_FAILURE() << "the error reply passed as a reply: " << reply;
    } catch (const CtlError& e) {
      EXPECT_EQ(e.errorCase(), CtlError::Case::daemonError);
      EXPECT_NE(e.message().find("perf_stats reply came to " + bytes + " bytes"), std::string::npos)
          << e.message();
    }
    EXPECT_TRUE(testsupport::PollUntil(
        [&] { return daemon.log().find("BUG: the perf_stats reply of " + bytes + " bytes") != std::string::npos; },
        std::chrono::seconds(10)))
        << daemon.log();
  }
}

}  // namespace
}  // namespace vantorell::menu
