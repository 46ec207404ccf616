// The control socket transport with fake handler slots: framing, the gate,
// the worker limit, post-response actions, socket set-up and the streams.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "ctl_test_support.h"
#include "daemon/ctl/ctl_line_guard.h"
#include "daemon/ctl/ctl_server.h"
#include "tests/support/child_process.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/files.h"

namespace {

using namespace std::chrono_literals;
using ctltest::Request;
using ctltest::RequestAs;

constexpr uint32_t kConsoleUid = 4242;
const char kGate[] = R"({"error":"permission denied: root required"})";

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir(testsupport::ScratchPath("ctl-t-"));
    ::chmod(dir_.c_str(), 0755);
    path_ = dir_ + "/run/ctl.sock";
    server_ = std::make_unique<CtlServer>();
    server_->SetConsoleUidSource([this]() -> std::optional<uint32_t> { return console_.load() < 0 ? std::nullopt : std::optional<uint32_t>(console_.load()); });
    CtlHandlerSlots& s = server_->slots();
    s.status = [] { return std::string(R"({"status":"fine"})"); };
    s.break_glass = [] { return std::string(R"({"ok":true})"); };
    s.policy_dump = [] { return std::string("{\"path\":\"/a\xff\xfe\"}"); };
    s.set_local_policy = [](const std::string& body, const CtlContext& ctx) {
      return "uid=" + std::to_string(ctx.uid) + " bytes=" + std::to_string(body.size());
    };
    s.get_events = [this](const std::string&, const CtlContext&) {
      CtlServer::SetPostResponse([this] { post_runs_.fetch_add(1); });
      return std::string(R"({"events":[]})");
    };
    s.subscribe_network_state = [this] { server_->BroadcastNetworkState("{\"version\":7}\n"); };
  }
  void TearDown() override {
    server_.reset();
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void StartServer() { ASSERT_EQ(server_->Start(path_), 0); }

  std::string dir_, path_;
  std::atomic<int64_t> console_{kConsoleUid};
  std::atomic<int> post_runs_{0};
  std::unique_ptr<CtlServer> server_;
};

TEST_F(Transport, FramesOneRequestPerConnection) {
  StartServer();
  const std::string status = R"({"status":"fine"})";
  EXPECT_EQ(Request(path_, R"({"cmd":"status"})"), status);               // ended by the write side closing
  EXPECT_EQ(Request(path_, "{\"cmd\":\"status\"}\n{\"cmd\":\"break_glass\"}\n"), status);  // first line only
  EXPECT_EQ(Request(path_, "\xEF\xBB\xBF{\"cmd\":\"status\"}\n"), status);  // byte-order mark
  // Exactly 1 MiB with its newline is a request; one byte more is not.
  std::string at_cap = R"({"cmd":"set_local_policy","pad":")";
  at_cap += std::string(CtlServer::kRequestCap - at_cap.size() - 3, 'x') + "\"}\n";
  ASSERT_EQ(at_cap.size(), CtlServer::kRequestCap);
  EXPECT_EQ(Request(path_, at_cap), "uid=0 bytes=1048576");
  std::string over = at_cap;
  over.insert(over.size() - 3, "x");
  EXPECT_EQ(Request(path_, over),
            "{\"ok\":false,\"code\":\"E_REQUEST_TOO_LARGE\",\"error\":\"request body exceeds 1 MiB ctl cap\"}\n");
  EXPECT_EQ(Request(path_, ""), "");  // nothing sent, nothing answered
}

TEST_F(Transport, AnswersRootWithTheDispatcherReplies) {
  StartServer();
  const std::pair<const char*, const char*> cases[] = {
      {R"({"cmd":"STATUS"})", R"({"error":"unknown command"})"},
      {"not json", R"({"error":"invalid JSON"})"},
      {"[1,2]", R"({"error":"invalid JSON"})"},
      {R"({"cmd":1})", R"({"error":"missing cmd field"})"},
      {R"({"nocmd":true})", R"({"error":"missing cmd field"})"},
      {R"({"cmd":"diag"})", R"({"error":"not available"})"},
      {R"({"cmd":"break_glass"})", R"({"ok":true})"},
      // Bytes that are not UTF-8 never reach the client as such.
      {R"({"cmd":"policy_dump"})", "{\"path\":\"/a\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
  };
  for (const auto& [request, reply] : cases) EXPECT_EQ(Request(path_, request), reply) << request;
}

TEST_F(Transport, GatesEveryoneButRootAndTheConsoleUser) {
  StartServer();
  // The console user: read-only and auth_ref-gated verbs only.
  EXPECT_EQ(RequestAs(kConsoleUid, path_, R"({"cmd":"status"})"), R"({"status":"fine"})");
  EXPECT_EQ(RequestAs(kConsoleUid, path_, R"({"cmd":"set_local_policy"})"), "uid=4242 bytes=26");
  for (const char* refused : {R"({"cmd":"break_glass"})", R"({"cmd":"uninstalling"})", R"({"cmd":"nope"})",
                              "garbage", R"({"cmd":"Status"})"}) {
    EXPECT_EQ(RequestAs(kConsoleUid, path_, refused), kGate) << refused;
  }
  // Another user, or no console user at all: nothing.
  EXPECT_EQ(RequestAs(kConsoleUid + 1, path_, R"({"cmd":"status"})"), kGate);
  console_ = -1;
  EXPECT_EQ(RequestAs(kConsoleUid, path_, R"({"cmd":"status"})"), kGate);
  EXPECT_EQ(Request(path_, R"({"cmd":"break_glass"})"), R"({"ok":true})");  // root regardless
}

TEST_F(Transport, RefusesTheThirtyThirdConnectionUntilAWorkerEnds) {
  StartServer();
  std::vector<int> held;
  for (int i = 0; i < 32; ++i) {
    int fd = ctltest::Connect(path_);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // The workers are admitted asynchronously; the 33rd is refused once all 32 run.
  std::string reply;
  for (int attempt = 0; attempt < 100; ++attempt) {
    reply = Request(path_, R"({"cmd":"status"})");
    if (reply.find("E_BUSY") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(reply, "{\"ok\":false,\"code\":\"E_BUSY\",\"error\":\"too many control connections; try again\"}\n");
  ::close(held.back());
  held.pop_back();
  for (int attempt = 0; attempt < 100; ++attempt) {
    reply = Request(path_, R"({"cmd":"status"})");
    if (reply == R"({"status":"fine"})") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(reply, R"({"status":"fine"})");
  for (int fd : held) ::close(fd);
  // Every connection was served by a pooled worker: never more threads than
  // connections admitted at once.
  EXPECT_LE(server_->WorkerThreads(), static_cast<size_t>(CtlServer::kConnectionLimits.total));
}

TEST_F(Transport, ServesConnectionAfterConnectionOnTheSameWorkers) {
  StartServer();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Request(path_, R"({"cmd":"status"})"), R"({"status":"fine"})") << i;
  // One at a time: a worker is free again almost always when the next
  // arrives, so a handful of threads served all 200.
  EXPECT_GE(server_->WorkerThreads(), 1u);
  EXPECT_LE(server_->WorkerThreads(), 8u);
}

// A peer has one deadline for its whole request: neither silence nor bytes
// trickling in keep its connection past it, and it gets no reply.
TEST_F(Transport, EndsARequestNotCompleteByItsDeadline) {
  // The shipped bounds; shorter ones here.
  EXPECT_EQ(CtlServer::RequestTimes{}.overall, 10s);
  EXPECT_EQ(CtlServer::RequestTimes{}.silence, 5s);
  server_->SetRequestTimes({.overall = 300ms, .silence = 5s});
  StartServer();
  int idle = ctltest::Connect(path_);
  int trickle = ctltest::Connect(path_);
  ASSERT_GE(idle, 0);
  ASSERT_GE(trickle, 0);
  ASSERT_TRUE(ctltest::SendAll(trickle, "{"));
  std::this_thread::sleep_for(200ms);  // one more byte just before the deadline
  ASSERT_TRUE(ctltest::SendAll(trickle, "\""));
  for (int fd : {idle, trickle}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ctltest::ReadToEnd(fd, 3000ms), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the connection outlived its deadline";
    ::close(fd);
  }
  EXPECT_EQ(Request(path_, R"({"cmd":"status"})"), R"({"status":"fine"})");
}

// Out of descriptors, accept fails; the listener backs off and serves the
// waiting connection once descriptors are free again.
TEST_F(Transport, AcceptLoopSurvivesRunningOutOfDescriptors) {
  StartServer();
  testsupport::StderrCapture err;  // opened before the descriptor table is capped
  int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(probe) + 1;  // room for the client's socket only
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  int client = ctltest::Connect(path_);
  // The listener has met the failure it must survive.
  const bool failed = testsupport::PollUntil(
      [&] { return err.Text().find("ctl_server: accept(): Too many open files") != std::string::npos; }, 10000ms);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(failed) << err.Text();
  ASSERT_GE(client, 0);
  ASSERT_TRUE(ctltest::SendAll(client, "{\"cmd\":\"status\"}\n"));
  EXPECT_EQ(ctltest::ReadToEnd(client, 5000ms), R"({"status":"fine"})");
  ::close(client);
}

TEST_F(Transport, RunsThePostResponseActionAfterTheReply) {
  StartServer();
  EXPECT_EQ(Request(path_, R"({"cmd":"get_events"})"), R"({"events":[]})");
  for (int i = 0; i < 100 && post_runs_.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(post_runs_.load(), 1);
  // An action is never left over for the next request on the thread.
  EXPECT_EQ(Request(path_, R"({"cmd":"status"})"), R"({"status":"fine"})");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(post_runs_.load(), 1);
}

// Stopping for teardown ends open connections and lets a running handler
// finish first; a request cut off by the stop is never dispatched.
TEST_F(Transport, DrainEndsConnectionsAndWaitsForRunningHandlers) {
  std::atomic<int> status_calls{0};
  std::atomic<bool> entered{false}, finished{false};
  server_->slots().status = [&] {
    status_calls.fetch_add(1);
    return std::string("{}");
  };
  server_->slots().get_local_policy = [&] {
    entered = true;
    std::this_thread::sleep_for(100ms);
    finished = true;
    return std::string("{}");
  };
  StartServer();
  int idle = ctltest::Connect(path_);  // a whole request, but no newline and no close yet
  ASSERT_GE(idle, 0);
  ASSERT_TRUE(ctltest::SendAll(idle, R"({"cmd":"status"})"));
  int slow = ctltest::Connect(path_);
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(ctltest::SendAll(slow, "{\"cmd\":\"get_local_policy\"}\n"));
  for (int i = 0; i < 500 && !entered; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(entered);
  server_->StopAndDrain();
  EXPECT_TRUE(finished);
  EXPECT_EQ(status_calls.load(), 0);
  EXPECT_EQ(ctltest::ReadToEnd(idle, 2000ms), "");
  ::close(idle);
  ::close(slow);
}

TEST_F(Transport, PreparesTheSocketPathSafely) {
  // Over the platform's 103-byte limit: refused, never cut.
  std::string long_path = dir_ + "/" + std::string(110, 'p') + ".sock";
  errno = 0;
  EXPECT_EQ(server_->Start(long_path), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  // Anything but a socket at the path is left alone.
  ::mkdir((dir_ + "/run").c_str(), 0700);
  int fd = ::open(path_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(server_->Start(path_), -1);
  struct stat st{};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ::unlink(path_.c_str());
  // A stale socket is replaced; the folder ends 0755 and the socket 0666.
  {
    CtlServer earlier;
    ASSERT_EQ(earlier.Start(path_), 0);
  }
  ASSERT_EQ(::lstat(path_.c_str(), &st), -1);  // Stop removed it
  StartServer();
  ASSERT_EQ(::stat((dir_ + "/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  server_->Stop();
  // A shared folder (sticky, world-writable, like /tmp) keeps its mode.
  const std::string shared = dir_ + "/shared";
  ::mkdir(shared.c_str(), 0700);
  ::chmod(shared.c_str(), 01777);
  CtlServer in_shared;
  ASSERT_EQ(in_shared.Start(shared + "/ctl.sock"), 0);
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
}

TEST_F(Transport, StreamsToOneSubscriberAtATime) {
  StartServer();
  int sub = ctltest::Connect(path_);
  ASSERT_TRUE(ctltest::SendAll(sub, "{\"cmd\":\"tail_events\"}\n"));
  std::string pending;
  EXPECT_EQ(ctltest::ReadLine(sub, pending), "{\"ok\":true,\"streaming\":true}\n");
  // Both spellings share the one slot.
  EXPECT_EQ(Request(path_, R"({"cmd":"tail-events"})"), "{\"error\":\"tail_events already subscribed\"}\n");
  ctltest::SendAll(sub, "ignored by the server\n");
  server_->BroadcastEventJson(R"({"id":1})");
  server_->BroadcastEventJson("{\"id\":2}\n");
  EXPECT_EQ(ctltest::ReadLine(sub, pending), "{\"id\":1}\n");
  EXPECT_EQ(ctltest::ReadLine(sub, pending), "{\"id\":2}\n");
  ::close(sub);
  // Freed at once; the next subscriber only gets what is published later.
  std::string next_reply;
  for (int i = 0; i < 100; ++i) {
    int fd = ctltest::Connect(path_);
    ctltest::SendAll(fd, "{\"cmd\":\"tail-events\"}\n");
    std::string p2;
    next_reply = ctltest::ReadLine(fd, p2);
    ::close(fd);
    if (next_reply == "{\"ok\":true,\"streaming\":true}\n") break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(next_reply, "{\"ok\":true,\"streaming\":true}\n");

  int net = ctltest::Connect(path_);
  ASSERT_TRUE(ctltest::SendAll(net, "{\"cmd\":\"subscribe_network_state\"}\n"));
  std::string np;
  EXPECT_EQ(ctltest::ReadLine(net, np), "{\"ok\":true,\"streaming\":true}\n");
  EXPECT_EQ(ctltest::ReadLine(net, np), "{\"version\":7}\n");  // the current state comes first
  // An older state built on another thread never follows a newer one.
  server_->BroadcastNetworkState("{\"version\":9}\n");
  server_->BroadcastNetworkState("{\"version\":8}\n");
  server_->BroadcastNetworkState("{\"version\":10}\n");
  EXPECT_EQ(ctltest::ReadLine(net, np), "{\"version\":9}\n");
  EXPECT_EQ(ctltest::ReadLine(net, np), "{\"version\":10}\n");
  EXPECT_EQ(Request(path_, R"({"cmd":"subscribe_network_state"})"),
            "{\"error\":\"subscribe_network_state already subscribed\"}\n");
  ::close(net);
}

// Whatever a handler or a publisher produced, no reply and no stream line
// over its reader's limit leaves the server: a reply becomes the error that
// says so, a stream line is dropped and counted, and the log names the fault.
TEST_F(Transport, NeverWritesALineOverItsReadersLimit) {
  std::atomic<size_t> reply_bytes{0};
  std::atomic<bool> newline{false};
  auto sized = [&] {
    std::string reply = "{\"pad\":\"" + std::string(reply_bytes.load() - 10 - (newline ? 1 : 0), 'x') + "\"}";
    if (newline) reply += '\n';
    return reply;
  };
  server_->slots().perf_stats = sized;
  server_->slots().get_network_state = sized;
  StartServer();
  testsupport::StderrCapture log;
  const size_t reply_limit = orvane::protocol::kMaxReplyBytes;
  const size_t state_limit = vantorell::ctl::kNetworkStateReplyLimit;
  struct Case {
    const char* verb;
    size_t bytes;  // the handler's reply
    bool ends_in_newline;
    bool sent;
  } cases[] = {
      {"perf_stats", reply_limit - 1, false, true},  // a reader counts the newline it needs
      {"perf_stats", reply_limit, true, true},
      {"perf_stats", reply_limit, false, false},
      {"perf_stats", reply_limit + 1, true, false},
      {"get_network_state", state_limit - 1, false, true},
      {"get_network_state", state_limit, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + std::to_string(c.bytes) + (c.ends_in_newline ? " with newline" : ""));
    reply_bytes = c.bytes;
    newline = c.ends_in_newline;
    const std::string reply = Request(path_, std::string(R"({"cmd":")") + c.verb + R"("})");
    if (c.sent) {
      EXPECT_EQ(reply.size(), c.bytes);
      continue;
    }
    const size_t counted = c.bytes + (c.ends_in_newline ? 0 : 1);
    const size_t limit = std::string(c.verb) == "perf_stats" ? reply_limit : state_limit;
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(reply.data(), reply.size()).HasParseError()) << reply.substr(0, 200);
    ASSERT_TRUE(doc.IsObject() && doc.HasMember("ok") && doc.HasMember("code") && doc.HasMember("bytes") &&
                doc.HasMember("limit") && doc.HasMember("error"))
        << reply.substr(0, 200);
    EXPECT_FALSE(doc["ok"].GetBool());
    EXPECT_STREQ(doc["code"].GetString(), "E_REPLY_TOO_LARGE");
    EXPECT_EQ(doc["bytes"].GetUint64(), counted);
    EXPECT_EQ(doc["limit"].GetUint64(), limit);
    EXPECT_NE(std::string(doc["error"].GetString()).find(std::string(c.verb) + " reply came to"), std::string::npos);
    EXPECT_EQ(reply.back(), '\n');
    EXPECT_NE(log.Text().find("BUG: the " + std::string(c.verb) + " reply of " + std::to_string(counted) + " bytes"),
              std::string::npos);
  }

  // Streams: a line at its limit goes out, one byte more is dropped and the
  // stream goes on with the next.
  struct Stream {
    const char* verb;
    size_t limit;
  } streams[] = {{"tail_events", orvane::protocol::kMaxStreamLineBytes},
                 {"subscribe_network_state", vantorell::ctl::kNetworkStateStreamLineLimit}};
  uint64_t dropped = 0;
  for (const Stream& stream : streams) {
    SCOPED_TRACE(stream.verb);
    const bool tail = std::string(stream.verb) == "tail_events";
    int sub = ctltest::Connect(path_);
    ASSERT_TRUE(ctltest::SendAll(sub, std::string("{\"cmd\":\"") + stream.verb + "\"}\n"));
    std::string pending;
    ASSERT_EQ(ctltest::ReadLine(sub, pending), "{\"ok\":true,\"streaming\":true}\n");
    if (!tail) {
      ASSERT_EQ(ctltest::ReadLine(sub, pending), "{\"version\":7}\n");
    }
    auto line = [](int version, size_t bytes) {
      std::string frame = "{\"version\":" + std::to_string(version) + ",\"pad\":\"";
      return frame + std::string(bytes - frame.size() - 3, 'x') + "\"}\n";
    };
    auto publish = [&](const std::string& frame) {
      if (tail) {
        server_->BroadcastEventJson(frame);
      } else {
        server_->BroadcastNetworkState(frame);
      }
    };
    publish(line(20, stream.limit + 1));
    publish(line(21, stream.limit));
    EXPECT_EQ(server_->DroppedStreamLines(), ++dropped);
    EXPECT_EQ(ctltest::ReadLine(sub, pending), line(21, stream.limit));
    // Published once the line at the limit is out: a network state sent
    // while another is half written would be replaced by a fresh build.
    publish("{\"version\":22}\n");
    EXPECT_EQ(ctltest::ReadLine(sub, pending), "{\"version\":22}\n");
    EXPECT_NE(log.Text().find("BUG: a " + std::string(stream.verb) + " line of " + std::to_string(stream.limit + 1) +
                              " bytes"),
              std::string::npos);
    ::close(sub);
  }
}

// An event frame that goes out only in part ends its stream instead of
// leaving half a line in front of the next frame. A network state larger
// than the socket takes at once arrives whole: its tail goes out as the
// subscriber reads, without the publisher waiting, and what is published
// meanwhile follows it as lines of its own.
TEST_F(Transport, EndsAnEventStreamOnAShortWriteAndDeliversALargeStateWhole) {
  StartServer();
  for (const char* verb : {"tail_events", "subscribe_network_state"}) {
    int sub = ctltest::Connect(path_);
    int small = 4096;
    ::setsockopt(sub, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    ASSERT_TRUE(ctltest::SendAll(sub, std::string("{\"cmd\":\"") + verb + "\"}\n"));
    std::string pending;
    ASSERT_EQ(ctltest::ReadLine(sub, pending), "{\"ok\":true,\"streaming\":true}\n") << verb;
    const bool tail = std::string(verb) == "tail_events";
    if (tail) {
      // Event frames at the stream's line limit, more than the send buffer
      // holds: one of them goes out only in part.
      const size_t limit = orvane::protocol::kMaxStreamLineBytes;
      size_t published = 0;
      for (int i = 0; i < 64 && published <= (16u << 20); ++i) {
        std::string frame = "{\"version\":" + std::to_string(100 + i) + ",\"pad\":\"";
        frame += std::string(limit - frame.size() - 3, 'x') + "\"}\n";
        ASSERT_EQ(frame.size(), limit);
        server_->BroadcastEventJson(frame);
        published += frame.size();
      }
      std::string rest = pending + ctltest::ReadToEnd(sub);  // ends: the server shut the stream
      EXPECT_LT(rest.size(), published) << verb;
      ASSERT_GT(rest.size(), 0u) << verb;
      EXPECT_NE(rest.back(), '\n') << verb << ": the stream ends inside a frame";
    } else {
      ASSERT_EQ(ctltest::ReadLine(sub, pending), "{\"version\":7}\n");
      // A state at its line limit, many times what the socket takes at once.
      const size_t limit = vantorell::ctl::kNetworkStateStreamLineLimit;
      const std::string head = "{\"pad\":\"";
      const std::string huge = head + std::string(limit - head.size() - 3, 'x') + "\"}\n";
      ASSERT_EQ(huge.size(), limit);
      server_->BroadcastNetworkState(huge);  // returns with most of it still to go
      server_->BroadcastNetworkState("{\"version\":12}\n");
      EXPECT_EQ(ctltest::ReadLine(sub, pending), huge);
      server_->BroadcastNetworkState("{\"version\":13}\n");
      std::string next = ctltest::ReadLine(sub, pending);
      if (next == "{\"version\":12}\n") next = ctltest::ReadLine(sub, pending);
      EXPECT_EQ(next, "{\"version\":13}\n");
    }
    EXPECT_EQ(server_->DroppedStreamLines(), 0u) << "lines at the limit are no fault";
    ::close(sub);
  }
}

}  // namespace

namespace {

// A stop waits for a job stuck in a call that never returns only up to its
// limit, and the stuck thread finishes safely after the pool is gone; jobs
// that end are all run and joined.
TEST(CtlWorkerPool, AStopWaitsForAStuckJobOnlyUpToItsLimit) {
  auto pool = std::make_unique<vantorell::CtlWorkerPool>(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  ASSERT_TRUE(pool->Submit([&started, &finished, released] {
    started = true;
    released.wait();
    finished = true;
  }));
  ASSERT_TRUE(testsupport::PollUntil([&] { return started.load(); }, 10s));
  EXPECT_FALSE(pool->Shutdown(50ms)) << "the stuck job is reported, not waited for";
  EXPECT_FALSE(pool->Submit([] {})) << "a stopped pool takes no more jobs";
  pool.reset();
  release.set_value();
  EXPECT_TRUE(testsupport::PollUntil([&] { return finished.load(); }, 10s));

  vantorell::CtlWorkerPool quick(2);
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(quick.Submit([&ran] { ++ran; }));
  EXPECT_TRUE(quick.Shutdown(10s));
  EXPECT_EQ(ran.load(), 5);
}

}  // namespace
