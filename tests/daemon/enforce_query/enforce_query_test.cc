// The enforce-query server over a real UNIX socket, with the verdict
// function over real process and file access-control lists.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/es/enforce_query_server.h"
#include "daemon/es/enforce_query_verdict.h"
#include "daemon/es/file_acl.h"
#include "daemon/es/process_acl.h"
#include "tests/support/child_process.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/files.h"

namespace vantorell {
namespace {

std::string Header(uint8_t kind, uint8_t access, uint16_t len1, uint16_t len2) {
  enforce_req_header h{kind, access, len1, len2};
  return std::string(reinterpret_cast<const char*>(&h), sizeof(h));
}

std::string Query(uint8_t kind, uint8_t access, const std::string& a, const std::string& b) {
  return Header(kind, access, static_cast<uint16_t>(a.size()), static_cast<uint16_t>(b.size())) + a + b;
}

class EnforceQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir(testsupport::ScratchPath("eq."));
    path_ = dir_ + "/enforce.sock";
    ASSERT_TRUE(process_acl_.LoadFromJSON(
        R"({"rules":[{"id":70005,"parent":{"path":"/usr/bin/agent"},"allowed_children":[{"path":"/bin/ls"}]}]})"));
    ASSERT_TRUE(file_acl_.LoadFromJSON(
        R"({"rules":[{"id":9,"process":{"path":"/usr/bin/agent"},"allowed_paths":[{"path":"/work/*","access":"r"}]}]})"));
    EnforceVerdictSources sources;
    sources.process_acl = [this] { return &process_acl_; };
    sources.file_acl = [this] { return &file_acl_; };
    sources.working_mode = [this] { return mode_; };
    sources.break_glass_active = [this] { return glass_; };
    server_.SetQueryFunction(MakeEnforceQueryFunction(sources));
    server_.SetEventSink([this](const EnforcementEvent& e) {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back(e);
    });
  }
  void TearDown() override {
    server_.Stop();
    std::filesystem::remove_all(dir_);
  }

  // Sends `bytes` (optionally closing the sending side) and returns what
  // comes back before the server closes.
  std::string Ask(const std::string& bytes, bool half_close = false) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    if (half_close) ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[64];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof(buf));
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return reply;
  }
  static enforce_resp Decode(const std::string& reply) {
    enforce_resp r{255, 255, 0};
    if (reply.size() == sizeof(r)) std::memcpy(&r, reply.data(), sizeof(r));
    return r;
  }
  std::vector<EnforcementEvent> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

  std::string dir_;
  std::string path_;
  CProcessACL process_acl_;
  CFileACL file_acl_;
  int32_t mode_ = 1;
  bool glass_ = false;
  EnforceServer server_;
  std::mutex mu_;
  std::vector<EnforcementEvent> events_;
};

TEST_F(EnforceQueryTest, MalformedRequestsAreClosedWithoutReply) {
  EXPECT_EQ(EnforceServer::kReceiveTimeoutMs, 200);  // shipped; shorter here
  server_.SetReceiveTimeoutMs(50);
  ASSERT_EQ(server_.Start(path_), 0);
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string a = "/usr/bin/agent";
  const std::string max(4096, 'x');
  const std::vector<std::string> refused = {
      Query(3, 0, a, "/bin/ls"),                                   // unknown kind
      Query(0, 0, a, "/bin/ls"),
      Header(1, 0, 0, 7) + "/bin/ls",                               // empty first string
      Header(2, 0, 4097, 1) + std::string(4097, 'x') + "y",         // over-long string
      Header(2, 0, 1, 4097) + "x" + std::string(4097, 'y'),
  };
  for (const std::string& q : refused) EXPECT_EQ(Ask(q, true), "") << static_cast<int>(q[0]);
  // A header and then the end of the stream; a client that stays silent.
  EXPECT_EQ(Ask(Header(2, 1, 10, 10), true), "");
  EXPECT_EQ(Ask(Header(2, 1, 10, 10) + "abc"), "");  // the receive time-out
  EXPECT_TRUE(Events().empty());
  // Lengths 1 and 4096 are served, and the server is still answering.
  EXPECT_EQ(Ask(Query(1, 0, "a", "b")).size(), 4u);
  EXPECT_EQ(Ask(Query(2, 1, max, max)).size(), 4u);
}

TEST_F(EnforceQueryTest, VerdictsAndEvents) {
  ASSERT_EQ(server_.Start(path_), 0);
  struct Case {
    uint8_t kind, access;
    std::string first, second;
    int32_t mode;
    bool glass;
    uint8_t verdict, governed;
    uint16_t rule_id;
  };
  const std::vector<Case> cases = {
      {1, 0, "/usr/bin/agent", "/bin/ls", 1, false, 0, 1, 70005 % 65536},     // allowed child
      {1, 0, "/usr/bin/agent", "/bin/rm", 1, false, 1, 1, 70005 % 65536},     // governed, not allowed
      {1, 0, "/usr/bin/agent", "/bin/rm", 0, false, 2, 1, 70005 % 65536},     // learning mode: logged
      {1, 0, "/usr/bin/agent", "/bin/rm", 1, true, 2, 1, 70005 % 65536},      // break glass: logged
      {1, 0, "/usr/bin/other", "/bin/rm", 1, false, 0, 0, 0},                 // not governed
      {2, 0, "/usr/bin/agent", "/work/a.txt", 1, false, 0, 1, 9},             // access 0 = read, allowed
      {2, 2, "/usr/bin/agent", "/work/a.txt", 1, false, 1, 1, 9},             // write not allowed
      {2, 1, "/usr/bin/agent", "/etc/passwd", 0, false, 2, 1, 9},
  };
  for (const Case& c : cases) {
    mode_ = c.mode;
    glass_ = c.glass;
    enforce_resp r = Decode(Ask(Query(c.kind, c.access, c.first, c.second)));
    EXPECT_EQ(r.verdict, c.verdict) << c.second << " mode " << c.mode;
    EXPECT_EQ(r.governed, c.governed) << c.second;
    EXPECT_EQ(r.rule_id, c.rule_id) << c.second;
  }
  std::vector<EnforcementEvent> events = Events();
  ASSERT_EQ(events.size(), 5u);  // one per non-zero verdict
  EXPECT_EQ(events[0].event_type, "process_denied");
  EXPECT_EQ(events[0].action, "denied");
  // The organisation's lists decided: its source, so the event is reported.
  EXPECT_EQ(events[0].source, "org_deny");
  EXPECT_EQ(events[0].working_mode, 1);
  EXPECT_EQ(events[0].parent_path, "/usr/bin/agent");
  EXPECT_EQ(events[0].target_path, "/bin/rm");
  // The reply's field holds the low 16 bits; the event names the rule whole.
  EXPECT_EQ(events[0].rule_id, 70005);
  EXPECT_EQ(events[0].access_mode, "");
  EXPECT_EQ(events[0].pid, ::getpid());
  EXPECT_EQ(events[0].uid, ::getuid());
  EXPECT_EQ(events[1].event_type, "process_logged");
  EXPECT_EQ(events[1].action, "logged");
  EXPECT_EQ(events[1].source, "org_deny");
  EXPECT_EQ(events[1].working_mode, 0);
  EXPECT_EQ(events[3].event_type, "file_denied");
  EXPECT_EQ(events[3].access_mode, "w");
  EXPECT_EQ(events[4].event_type, "file_logged");
  EXPECT_EQ(events[4].access_mode, "r");

  enforce_req_header zero{2, 0, 1, 1};
  EXPECT_EQ(BuildEnforceEventRecord(zero, "p", "f", EnforceAnswer{{2, 1, 3}, 3}).access_mode, "rw");
  EXPECT_EQ(HandleEnforceQuery(zero, "p", "f", nullptr).reply.verdict, 0);
}

TEST_F(EnforceQueryTest, AcceptLoopSurvivesRunningOutOfDescriptors) {
  ASSERT_EQ(server_.Start(path_), 0);
  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  struct timeval bound{3, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  testsupport::StderrCapture err;  // opened before the descriptor table is capped
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Every descriptor below the lowest free one is taken: cap the table there.
  int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  ::close(probe);
  struct rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  struct sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  std::string q = Query(1, 0, "/usr/bin/agent", "/bin/rm");
  ASSERT_EQ(::send(client, q.data(), q.size(), MSG_NOSIGNAL), static_cast<ssize_t>(q.size()));
  // The listener has met the failure it must survive.
  const bool failed = testsupport::PollUntil(
      [&] { return err.Text().find("enforce_server: accept(): Too many open files") != std::string::npos; },
      std::chrono::seconds(10));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(failed) << err.Text();
  char reply[4];
  size_t got = 0;
  while (got < sizeof(reply)) {
    ssize_t n = ::read(client, reply + got, sizeof(reply) - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(client);
  ASSERT_EQ(got, 4u) << "the listener gave up after a transient accept error";
  EXPECT_EQ(reply[0], 1);
  // And it goes on serving.
  EXPECT_EQ(Ask(Query(1, 0, "/usr/bin/agent", "/bin/ls")).size(), 4u);
}

TEST_F(EnforceQueryTest, SocketLifecycleAndRefusedPaths) {
  ASSERT_EQ(server_.Start(path_), 0);
  server_.Stop();
  EXPECT_FALSE(std::filesystem::exists(path_));
  server_.Stop();  // nothing to do
  // A stale socket from an earlier run is replaced.
  ASSERT_EQ(server_.Start(path_), 0);
  EnforceServer second;
  ASSERT_EQ(second.Start(path_), 0);
  second.Stop();
  server_.Stop();

  // A path the address cannot hold is refused, not cut.
  std::string long_path = dir_ + "/" + std::string(104 - dir_.size() - 1, 'e');
  EXPECT_EQ(server_.Start(long_path), -1);
  EXPECT_FALSE(std::filesystem::exists(long_path.substr(0, 103)));
  // Anything but a socket at the path is left alone.
  std::string file = dir_ + "/data.txt";
  std::ofstream(file) << "keep me";
  EXPECT_EQ(server_.Start(file), -1);
  std::ifstream in(file);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep me");
}

}  // namespace
}  // namespace vantorell
