// The authority's rules (password, uid binding, expiry, free, rate limit),
// and its socket with the real client.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture_authenticator.h"
#include "platform/authorization/authorization.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/hostile_json.h"
#include "tests/support/other_user.h"
#include "tests/support/unix_socket.h"

namespace {

using namespace std::chrono_literals;
using vantorell::mac::AuthorityOptions;
using vantorell::mac::AuthorityService;
using vantorell::mac::ExternalForm;
using vantorell::mac::kPolicyWriteRight;
using vantorell::mac::testing::FixtureAuthenticator;

struct Parsed {
  int status = 99;
  std::string handle;
  int64_t uid = -1;
};

Parsed ParseReply(const std::string& text) {
  Parsed p;
  rapidjson::Document d;
  d.Parse(text.c_str());
  if (d.HasParseError() || !d.IsObject()) return p;
  if (d.HasMember("status") && d["status"].IsInt()) p.status = d["status"].GetInt();
  if (d.HasMember("handle") && d["handle"].IsString()) p.handle = d["handle"].GetString();
  if (d.HasMember("uid") && d["uid"].IsUint()) p.uid = d["uid"].GetUint();
  return p;
}

class AuthorityRules : public ::testing::Test {
 protected:
  AuthorityRules() {
    AuthorityOptions o;
    o.socket_path.clear();
    o.now = [this] { return now_; };
    o.user_name = [](uint32_t uid) { return "user" + std::to_string(uid); };
    auto auth = std::make_unique<FixtureAuthenticator>(std::map<uint32_t, std::string>{{501, "pw501"}, {502, "pw502"}});
    auth_ = auth.get();
    service_ = std::make_unique<AuthorityService>(std::move(auth), o);
  }
  Parsed Obtain(uint32_t uid, const std::string& password, const std::string& right = kPolicyWriteRight) {
    return ParseReply(service_->Handle(R"({"op":"obtain","right":")" + right + R"(","password":")" + password + "\"}", uid));
  }
  Parsed Copy(uint32_t uid, const std::string& handle, const std::string& right = kPolicyWriteRight) {
    return ParseReply(service_->Handle(R"({"op":"copy_rights","handle":")" + handle + R"(","right":")" + right + "\"}", uid));
  }
  Parsed Free(uint32_t uid, const std::string& handle) {
    return ParseReply(service_->Handle(R"({"op":"free","handle":")" + handle + "\"}", uid));
  }

  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1000h;
  FixtureAuthenticator* auth_ = nullptr;
  std::unique_ptr<AuthorityService> service_;
};

TEST_F(AuthorityRules, IssuesBindsAndEndsHandles) {
  Parsed a = Obtain(501, "pw501");
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(a.handle.size(), 64u);
  EXPECT_NE(Obtain(501, "pw501").handle, a.handle);  // random, never reused

  Parsed root_view = Copy(0, a.handle);
  EXPECT_EQ(root_view.status, 0);
  EXPECT_EQ(root_view.uid, 501);
  EXPECT_EQ(Copy(501, a.handle).status, 0);
  // Another user can neither see nor free it; another right is not held.
  EXPECT_EQ(Copy(502, a.handle).status, vantorell::mac::kAuthInvalidRef);
  EXPECT_EQ(Free(502, a.handle).status, vantorell::mac::kAuthDenied);
  EXPECT_EQ(Copy(0, a.handle, "com.brantova.orvane.other").status, vantorell::mac::kAuthDenied);

  EXPECT_EQ(Free(501, a.handle).status, 0);
  EXPECT_EQ(Copy(0, a.handle).status, vantorell::mac::kAuthInvalidRef);

  Parsed b = Obtain(502, "pw502");
  now_ += 301s;  // handles live five minutes
  EXPECT_EQ(Copy(0, b.handle).status, vantorell::mac::kAuthInvalidRef);
}

TEST_F(AuthorityRules, RefusesBadRequestsAndWrongPasswords) {
  EXPECT_EQ(Obtain(501, "wrong").status, vantorell::mac::kAuthDenied);
  EXPECT_EQ(Obtain(502, "pw501").status, vantorell::mac::kAuthDenied);  // the password is the caller's own
  EXPECT_EQ(Obtain(501, "pw501", "com.brantova.orvane.other").status, vantorell::mac::kAuthDenied);
  EXPECT_EQ(Obtain(501, "").status, vantorell::mac::kAuthDenied);
  EXPECT_EQ(Copy(0, "zz").status, vantorell::mac::kAuthInvalidRef);
  EXPECT_EQ(Copy(0, std::string(64, '0')).status, vantorell::mac::kAuthInvalidRef);
  EXPECT_EQ(ParseReply(service_->Handle("not json", 0)).status, vantorell::mac::kAuthInvalidSet);
  for (const auto& c : testsupport::HostileJsonCases()) {
    EXPECT_EQ(ParseReply(service_->Handle(c.text, 0)).status, vantorell::mac::kAuthInvalidSet) << c.name;
  }
  EXPECT_EQ(ParseReply(service_->Handle(R"({"op":"mint"})", 0)).status, vantorell::mac::kAuthInvalidRef);
}

TEST_F(AuthorityRules, RateLimitsPasswordAttemptsPerUser) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Obtain(501, "guess" + std::to_string(i)).status, vantorell::mac::kAuthDenied);
  const int checks = auth_->calls;
  // Locked: even the right password is not checked now.
  EXPECT_EQ(Obtain(501, "pw501").status, vantorell::mac::kAuthRateLimited);
  EXPECT_EQ(auth_->calls, checks);
  EXPECT_EQ(Obtain(502, "pw502").status, 0);  // other users are not affected
  now_ += 31s;
  // Another run of failures without a success in between locks for longer.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Obtain(501, "again").status, vantorell::mac::kAuthDenied);
  now_ += 31s;
  EXPECT_EQ(Obtain(501, "pw501").status, vantorell::mac::kAuthRateLimited);
  now_ += 30s;
  EXPECT_EQ(Obtain(501, "pw501").status, 0);
}

// Each further run of failures locks twice as long, up to ten minutes; the
// first guess of each run shows the previous lock-out ended on time.
TEST_F(AuthorityRules, LockOutDoublesUpToTenMinutes) {
  for (int seconds : {30, 60, 120, 240, 480, 600, 600}) {
    SCOPED_TRACE(seconds);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Obtain(501, "guess").status, vantorell::mac::kAuthDenied);
    now_ += std::chrono::seconds(seconds - 1);
    EXPECT_EQ(Obtain(501, "pw501").status, vantorell::mac::kAuthRateLimited);
    now_ += 1s;
  }
  EXPECT_EQ(Obtain(501, "pw501").status, 0);
}

// Guesses sent in parallel get no more password checks than guesses sent
// one after another: the lock-out counts every attempt before the next one.
TEST(AuthorityRateLimit, HoldsForParallelAttempts) {
  struct SlowRefusal : vantorell::mac::IPasswordAuthenticator {
    std::atomic<int>* calls;
    bool Authenticate(uint32_t, const std::string&, const std::string&) override {
      calls->fetch_add(1);
      std::this_thread::sleep_for(20ms);
      return false;
    }
  };
  std::atomic<int> calls{0};
  auto auth = std::make_unique<SlowRefusal>();
  auth->calls = &calls;
  AuthorityOptions o;
  o.socket_path.clear();
  o.user_name = [](uint32_t uid) { return "user" + std::to_string(uid); };
  AuthorityService service(std::move(auth), o);
  std::vector<std::thread> guessers;
  for (int i = 0; i < 12; ++i) {
    guessers.emplace_back([&service, i] {
      service.Handle(R"({"op":"obtain","right":")" + std::string(kPolicyWriteRight) + R"(","password":"g)" +
                         std::to_string(i) + "\"}",
                     501);
    });
  }
  for (std::thread& t : guessers) t.join();
  EXPECT_EQ(calls.load(), o.max_failures);
}

TEST(AuthorityHandles, CompareWholeHandles) {
  ExternalForm a{}, b{};
  EXPECT_TRUE(vantorell::mac::HandlesEqual(a, b));
  b[31] = 1;
  EXPECT_FALSE(vantorell::mac::HandlesEqual(a, b));
  EXPECT_EQ(vantorell::mac::ExternalFormToBase64(a), std::string(43, 'A') + "=");
  ExternalForm back{};
  EXPECT_TRUE(vantorell::mac::ExternalFormFromHex(vantorell::mac::ExternalFormToHex(b), &back));
  EXPECT_EQ(back, b);
}

TEST(AuthoritySocket, ClientObtainsChecksAndFreesOverTheSocket) {
  char tmpl[] = "/tmp/authz-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  AuthorityOptions o;
  o.socket_path = dir + "/run/authority.sock";
  o.user_name = [](uint32_t uid) { return "user" + std::to_string(uid); };
  AuthorityService service(std::make_unique<FixtureAuthenticator>(std::map<uint32_t, std::string>{{0, "rootpw"}}), o);
  ASSERT_EQ(service.Start(), 0);
  struct stat st{};
  ASSERT_EQ(stat(o.socket_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  vantorell::mac::AuthorityClient client(o.socket_path);
  ExternalForm form{};
  EXPECT_EQ(client.ObtainRight(kPolicyWriteRight, "nope", &form), vantorell::mac::kAuthDenied);
  ASSERT_EQ(client.ObtainRight(kPolicyWriteRight, "rootpw", &form), 0);
  uint32_t uid = 99;
  EXPECT_EQ(client.CopyRights(form, kPolicyWriteRight, &uid), 0);
  EXPECT_EQ(uid, 0u);
  EXPECT_EQ(client.Free(form), 0);
  EXPECT_EQ(client.CopyRights(form, kPolicyWriteRight, &uid), vantorell::mac::kAuthInvalidRef);
  service.Stop();
  EXPECT_NE(stat(o.socket_path.c_str(), &st), 0);
  // Unreachable authority: an internal failure, never success.
  EXPECT_EQ(client.CopyRights(form, kPolicyWriteRight, &uid), vantorell::mac::kAuthInternal);
  std::string cleanup = "rm -rf " + dir;
  ASSERT_EQ(system(cleanup.c_str()), 0);
}

// Stopping ends connections that are still open, so no connection thread
// outlives the service; a request cut off by the stop gets no answer.
TEST(AuthoritySocket, StopEndsOpenConnections) {
  char tmpl[] = "/tmp/authz-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  AuthorityOptions o;
  o.socket_path = dir + "/authority.sock";
  o.user_name = [](uint32_t uid) { return "user" + std::to_string(uid); };
  auto service = std::make_unique<AuthorityService>(
      std::make_unique<FixtureAuthenticator>(std::map<uint32_t, std::string>{{0, "rootpw"}}), o);
  ASSERT_EQ(service->Start(), 0);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, o.socket_path.data(), o.socket_path.size());
  ASSERT_EQ(::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0);
  const std::string partial = R"({"op":"obtain","right":")" + std::string(kPolicyWriteRight) + R"(","password":"rootpw"})";
  ASSERT_EQ(::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
  // The connection thread has read the partial request (nothing of it waits
  // unread) and is waiting for the rest.
  int unread = -1;
  for (int i = 0; i < 2000 && unread != 0; ++i) {
    if (::ioctl(fd, SIOCOUTQ, &unread) != 0) break;
    if (unread != 0) std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(unread, 0);
  service.reset();
  struct pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 0), 1);  // ended at once, not left to its receive time-out
  char byte;
  EXPECT_LE(::recv(fd, &byte, 1, MSG_DONTWAIT), 0);  // no answer
  ::close(fd);
  std::string cleanup = "rm -rf " + dir;
  ASSERT_EQ(system(cleanup.c_str()), 0);
}

// One deadline for the whole request line: a peer sending a byte now and
// then is cut off at it, without an answer.
TEST(AuthoritySocket, EndsARequestNotCompleteByItsDeadline) {
  testsupport::TempDir dir(testsupport::ScratchPath("authz-"));
  AuthorityOptions o;
  o.socket_path = dir.path() + "/authority.sock";
  EXPECT_EQ(o.request_deadline, 5000ms);  // shipped; shorter here
  o.request_deadline = 150ms;
  AuthorityService service(std::make_unique<FixtureAuthenticator>(std::map<uint32_t, std::string>{}), o);
  ASSERT_EQ(service.Start(), 0);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, o.socket_path.data(), o.socket_path.size());
  ASSERT_EQ(::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0);
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  for (int i = 0; i < 120 && !closed; ++i) {  // a byte every 25 ms, for at most 3 s
    closed = ::send(fd, " ", 1, MSG_NOSIGNAL) != 1;
    struct pollfd p{fd, POLLIN, 0};
    closed = closed || ::poll(&p, 1, 25) == 1;
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the connection outlived its deadline";
  EXPECT_EQ(testsupport::ReadToEnd(fd, 1000ms), "");
  ::close(fd);
}

// Another account that keeps opening connections and never finishes a
// request leaves room for the console user (named by the login sessions
// under the root folder) to obtain a right and for root to check it. The
// authority cuts unfinished requests after 0.25 s here (5 s when shipped), so
// the watched window spans several rounds of cuts and reopenings.
TEST(AuthoritySocket, AnotherAccountCannotStarveIt) {
  constexpr auto kRequestDeadline = 250ms;
  constexpr uint32_t kConsoleUid = 4242;
  testsupport::TempDir root(testsupport::ScratchPath("authz-"));
  ::chmod(root.path().c_str(), 0755);
  std::filesystem::create_directories(root.path() + "/run/systemd/sessions");
  std::ofstream(root.path() + "/run/systemd/sessions/c1")
      << "ACTIVE=1\nREMOTE=0\nCLASS=user\nUID=" << kConsoleUid << "\nUSER=tester\n";
  const std::string sock = root.path() + "/run/authority.sock";
  const pid_t authority = testsupport::SpawnChild(
      {.args = {AUTHORITY_FIXTURE_PATH, "--socket", sock, "--request-deadline-ms",
                std::to_string(kRequestDeadline.count()), "--accept", std::to_string(kConsoleUid) + ":console-pw"},
       .env = std::vector<std::string>{"VANTORELL_ROOT=" + root.path(), "PATH=/usr/bin:/bin"},
       .close_inherited = true});
  ASSERT_GT(authority, 0);
  struct Stopper {
    pid_t pid;
    ~Stopper() { testsupport::StopChild(pid, 2000ms); }
  } stop_authority{authority};
  ASSERT_TRUE(testsupport::PollUntil([&] { return ::access(sock.c_str(), F_OK) == 0; }, 10000ms));
  ::chmod((root.path() + "/run").c_str(), 0755);

  // Slow connections send a byte well within the deadline, so only the
  // deadline on the whole request cuts them.
  testsupport::ConnectionFlood flood({.uid = 65534, .socket_path = sock, .slow_byte_every = kRequestDeadline / 4});
  ASSERT_TRUE(flood.running());
  // The flood holds all its account may: one more from it is refused.
  EXPECT_TRUE(testsupport::PollUntil(
      [&] {
        return testsupport::RunAsUser(65534, [&] {
                 uint32_t uid = 0;
                 return std::to_string(vantorell::mac::AuthorityClient(sock).CopyRights(ExternalForm{}, kPolicyWriteRight, &uid));
               }) == std::to_string(vantorell::mac::kAuthInternal);
      },
      5000ms));
  // Across the time the flood's connections are cut and reopened, the console
  // user obtains a right and root checks it, each within a generous bound.
  const auto end = std::chrono::steady_clock::now() + 3 * kRequestDeadline;
  while (std::chrono::steady_clock::now() < end) {
    const auto start = std::chrono::steady_clock::now();
    const std::string hex = testsupport::RunAsUser(kConsoleUid, [&] {
      ExternalForm form{};
      vantorell::mac::AuthStatus status = vantorell::mac::AuthorityClient(sock).ObtainRight(kPolicyWriteRight, "console-pw", &form);
      return status == 0 ? vantorell::mac::ExternalFormToHex(form) : "status " + std::to_string(status);
    });
    ExternalForm form{};
    ASSERT_TRUE(vantorell::mac::ExternalFormFromHex(hex, &form)) << "console user: " << hex;
    uint32_t owner = 0;
    ASSERT_EQ(vantorell::mac::AuthorityClient(sock).CopyRights(form, kPolicyWriteRight, &owner), 0);
    EXPECT_EQ(owner, kConsoleUid);
    ASSERT_LT(std::chrono::steady_clock::now() - start, 2s);
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace
