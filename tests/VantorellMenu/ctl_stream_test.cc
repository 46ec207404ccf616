// The two streams against the scripted fake daemon.
#include <dirent.h>

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/CtlClient/CtlStreamThread.h"
#include "shared/protocol/ctl_limits.h"
#include "shared/protocol/network_state_limits.h"
#include "support/FakeDaemon.h"

namespace vantorell::menu {
namespace {

using testing::FakeDaemon;
using testing::FakeDaemonScript;
using namespace std::chrono_literals;

const char kAck[] = "{\"ok\":true,\"streaming\":true}\n";

std::string EventLine(int64_t id) {
  return "{\"id\":" + std::to_string(id) +
         ",\"event_type\":\"file_denied\",\"timestamp\":\"2026-03-01T10:00:00Z\",\"pid\":10,\"ppid\":1,\"uid\":501,"
         "\"parent_path\":\"/bin/agent\",\"target_path\":\"/Users/a/.ssh/id\",\"target_sha256\":\"\","
         "\"access_mode\":\"r\",\"rule_id\":3,\"action\":\"denied\",\"working_mode\":1,\"source\":\"local_file_deny\","
         "\"secondary_path\":\"\",\"argv_chain\":\"\",\"matched_rule_id\":\"r3\",\"ancestor_chain\":\"\","
         "\"sysext_event_uuid\":\"\",\"attribution_source\":\"\",\"flow_identifier\":\"\",\"remote_host\":\"\"}";
}

struct TailResult {
  int ready = 0;
  std::vector<int64_t> ids;
  std::exception_ptr error;
};

TailResult RunTail(const std::string& path) {
  TailResult r;
  try {
    CtlClient(path).tailEvents(
        CancellationToken::none(), [&] { ++r.ready; }, [&](const AgentEvent& e) { r.ids.push_back(e.id); });
  } catch (...) {
    r.error = std::current_exception();
  }
  return r;
}

std::string ErrorText(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(CtlStreamTail, SendsItsRequestAndJoinsASplitLine) {
  FakeDaemon daemon;
  std::string line = EventLine(41) + "\n";
  daemon.enqueue(FakeDaemonScript()
                     .readRequest()
                     .write(kAck)
                     .write("\n" + line.substr(0, 100))
                     .waitForPeerRead()
                     .write(line.substr(100) + EventLine(42) + "\n" + EventLine(43) + "\n"));
  TailResult r = RunTail(daemon.socketPath());
  EXPECT_FALSE(r.error) << ErrorText(r.error);
  EXPECT_EQ(r.ready, 1);
  EXPECT_EQ(r.ids, (std::vector<int64_t>{41, 42, 43}));
  ASSERT_EQ(daemon.requests().size(), 1u);
  EXPECT_EQ(daemon.requests()[0], "{\"cmd\":\"tail_events\"}\n");
}

TEST(CtlStreamTail, AcknowledgementsAndBadLines) {
  struct Case {
    const char* name;
    std::string wire;
    int ready;
    std::vector<int64_t> ids;
    const char* error;  // nullptr: normal end
  } cases[] = {
      {"ok false without error still starts the tail", "{\"ok\":false}\n" + EventLine(1) + "\n", 1, {1}, nullptr},
      {"second subscriber refused", "{\"error\":\"tail_events already subscribed\"}\n", 0, {},
       "tail_events already subscribed"},
      {"empty lines are not the acknowledgement", std::string("\n\n") + kAck + EventLine(2) + "\n", 1, {2}, nullptr},
      {"a non-JSON first line is tried as an event", "garbage\n" + EventLine(3) + "\n", 0, {3}, nullptr},
      {"undecodable event lines are dropped", std::string(kAck) + "{\"id\":\"x\"}\n" + EventLine(4) + "\n", 1, {4},
       nullptr},
      {"daemon closes before any acknowledgement", "", 0, {}, nullptr},
  };
  for (const Case& c : cases) {
    FakeDaemon daemon;
    daemon.enqueue(FakeDaemonScript().readRequest().write(c.wire));
    TailResult r = RunTail(daemon.socketPath());
    EXPECT_EQ(r.ready, c.ready) << c.name;
    EXPECT_EQ(r.ids, c.ids) << c.name;
    if (c.error) {
      if (!r.error) {
        ADD_FAILURE() << c.name << ": no error, expected a daemon error";
        continue;
      }
      try {
        std::rethrow_exception(r.error);
      } catch (const CtlError& e) {
        EXPECT_EQ(e.errorCase(), CtlError::Case::daemonError) << c.name;
        EXPECT_EQ(e.message(), c.error) << c.name;
      } catch (...) {
        ADD_FAILURE() << c.name << ": expected a daemon error";
      }
    } else {
      EXPECT_FALSE(r.error) << c.name << ": " << ErrorText(r.error);
    }
  }
}

TEST(CtlStreamTail, OverlongLineEndsTheStream) {
  FakeDaemon daemon;
  daemon.enqueue(FakeDaemonScript().readRequest().write(kAck).write(std::string(262145, 'x')).waitForPeerClose());
  TailResult r = RunTail(daemon.socketPath());
  ASSERT_TRUE(r.error) << "the stream ended without an error";
  try {
    std::rethrow_exception(r.error);
  } catch (const CtlError& e) {
    EXPECT_EQ(e.errorCase(), CtlError::Case::responseTooLarge);
    EXPECT_GT(e.bytes(), 262144);
  } catch (...) {
    ADD_FAILURE() << "expected responseTooLarge";
  }
}

size_t OpenDescriptors() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

TEST(CtlStreamTail, CancellingABlockedReadReturnsAtOnceAndClosesOnce) {
  FakeDaemon daemon;
  daemon.enqueue(FakeDaemonScript().readRequest().write(kAck).waitForPeerClose());
  size_t before = OpenDescriptors();
  std::atomic<bool> ready{false};
  auto stream = std::make_unique<CtlStreamThread>([&](const CancellationToken& token) {
    CtlClient(daemon.socketPath()).tailEvents(token, [&] { ready = true; }, [](const AgentEvent&) {});
  });
  for (int i = 0; i < 200 && !ready; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(ready);

  auto start = std::chrono::steady_clock::now();
  stream->cancel();
  stream->join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(stream->error()) << ErrorText(stream->error());
  EXPECT_TRUE(daemon.waitForFinishedConnections(1, 2s)) << "the daemon never saw the stream close";
  stream.reset();
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(CtlStreamTail, CancelledBeforeStartingEndsNormally) {
  FakeDaemon daemon;
  daemon.enqueue(FakeDaemonScript().readRequest().write(kAck).waitForPeerClose());
  CancellationToken token;
  token.cancel();
  EXPECT_NO_THROW(CtlClient(daemon.socketPath()).tailEvents(token, nullptr, [](const AgentEvent&) {}));
}

TEST(CtlStreamNetworkState, AcknowledgementMustBeOkAndStreaming) {
  {
    FakeDaemon daemon;
    daemon.enqueue(FakeDaemonScript().readRequest().write(std::string(kAck) + "{\"v\":1}\n\n{\"v\":2}\n"));
    int ready = 0;
    std::vector<std::string> payloads;
    CtlClient(daemon.socketPath())
        .subscribeNetworkState(
            CancellationToken::none(), [&] { ++ready; }, [&](std::string p) { payloads.push_back(std::move(p)); });
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(payloads, (std::vector<std::string>{"{\"v\":1}", "{\"v\":2}"}));
    EXPECT_EQ(daemon.requests()[0], "{\"cmd\":\"subscribe_network_state\"}\n");
  }
  {
    FakeDaemon daemon;
    daemon.enqueue(FakeDaemonScript().readRequest().write("{\"ok\":false}\n"));
    try {
      CtlClient(daemon.socketPath()).subscribeNetworkState(CancellationToken::none(), nullptr, [](std::string) {});
      ADD_FAILURE() << "expected a daemon error";
    } catch (const CtlError& e) {
      EXPECT_EQ(e.message(), "subscribe_network_state ack invalid: {\"ok\":false}");
    }
  }
  {
    FakeDaemon daemon;
    daemon.enqueue(FakeDaemonScript().readRequest().write("not-json\n"));
    int ready = 0;
    std::vector<std::string> payloads;
    CtlClient(daemon.socketPath())
        .subscribeNetworkState(
            CancellationToken::none(), [&] { ++ready; }, [&](std::string p) { payloads.push_back(p); });
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(payloads, (std::vector<std::string>{"not-json"}));
  }
}

// The state's stream reads up to the state's own limit, far past a line of
// any other stream: a state at it arrives whole, one byte more ends the
// stream as too large.
TEST(CtlStreamNetworkState, AStateAtItsLimitArrivesWholeAndOnePastEndsTheStream) {
  const size_t limit = orvane::protocol::kMaxNetworkStateBytes;  // its newline included
  static_assert(orvane::protocol::kMaxNetworkStateBytes > orvane::protocol::kMaxStreamLineBytes);
  for (const size_t bytes : {limit - 1, limit}) {
    SCOPED_TRACE(bytes);
    FakeDaemon daemon;
    const std::string state = "{\"v\":\"" + std::string(bytes - 8, 'x') + "\"}";
    daemon.enqueue(FakeDaemonScript().readRequest().write(std::string(kAck) + state + "\n"));
    std::vector<size_t> sizes;
    std::exception_ptr error;
    try {
      CtlClient(daemon.socketPath())
          .subscribeNetworkState(CancellationToken::none(), nullptr, [&](std::string p) { sizes.push_back(p.size()); });
    } catch (...) {
      error = std::current_exception();
    }
    if (bytes < limit) {
      EXPECT_EQ(sizes, std::vector<size_t>{bytes}) << ErrorText(error);
    } else {
      EXPECT_TRUE(sizes.empty());
      EXPECT_NE(ErrorText(error).find("Response too large"), std::string::npos) << ErrorText(error);
    }
  }
}

}  // namespace
}  // namespace vantorell::menu
