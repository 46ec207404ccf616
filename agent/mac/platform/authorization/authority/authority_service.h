// The authorization authority: a small root service on its own UNIX socket
// that issues the policy-write right after checking the caller's password.
//
// Protocol: one JSON object per line and connection, one reply line.
//   {"op":"obtain","right":R,"password":P}  -> {"status":0,"handle":HEX64,"expires_in":S}
//   {"op":"free","handle":HEX64}            -> {"status":0}
//   {"op":"copy_rights","handle":HEX64,"right":R} -> {"status":0,"uid":U}
// The caller's uid always comes from the socket (SO_PEERCRED), never from
// the request. A handle is 32 random bytes bound to the uid it was issued
// to; it expires, dies when freed, and is only ever compared in constant
// time. Failed password attempts are rate-limited per uid.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/authorization/authorization.h"
#include "shared/connection_quota/connection_quota.h"

namespace vantorell::mac {

class IPasswordAuthenticator {
 public:
  virtual ~IPasswordAuthenticator() = default;
  // True when `password` is the password of the account `user` (uid `uid`).
  virtual bool Authenticate(uint32_t uid, const std::string& user, const std::string& password) = 0;
};

struct AuthorityOptions {
  std::string socket_path = DefaultAuthoritySocketPath();
  std::chrono::seconds handle_lifetime{300};
  int max_failures = 5;                 // consecutive failures before a lock-out
  std::chrono::seconds lockout{30};     // first lock-out; doubles up to max_lockout
  std::chrono::seconds max_lockout{600};
  size_t max_handles = 1024;
  std::function<std::chrono::steady_clock::time_point()> now;  // null: steady clock
  // Account name of a uid (null: the password database).
  std::function<std::string(uint32_t)> user_name;
  // The console user's uid (null: the platform's console-user source).
  std::function<std::optional<uint32_t>()> console_uid;
  // How long a peer may take, in all, to send its request line; clients send
  // it as soon as they connect.
  std::chrono::milliseconds request_deadline{5000};
};

class AuthorityService {
 public:
  AuthorityService(std::unique_ptr<IPasswordAuthenticator> authenticator, AuthorityOptions options);
  ~AuthorityService();

  // Binds the socket (mode 0666; a stale socket is replaced, anything else
  // at the path is left alone) and starts the listener. 0 or -1.
  int Start();
  void Stop();

  // Answers one request line from a peer (used by the listener and tests).
  std::string Handle(const std::string& request, uint32_t peer_uid);

  size_t live_handles();

  // Root may hold all 16 connections; the console user all but root's 4;
  // every other uid together at most 6, and one such uid at most 2. Root
  // (the daemon checking a right) and the console user (obtaining one) keep
  // their room however many connections other accounts open.
  static constexpr ConnectionQuotaLimits kConnectionLimits{
      .total = 16, .root_reserve = 4, .others_total = 6, .others_per_uid = 2};

 private:
  struct Grant {
    ExternalForm handle{};
    uint32_t uid = 0;
    std::string right;
    std::chrono::steady_clock::time_point expires;
  };
  struct Failures {
    int consecutive = 0;
    int lockouts = 0;
    std::chrono::steady_clock::time_point locked_until{};
  };

  std::chrono::steady_clock::time_point Now() const;
  // Index of the live grant with this handle, -1 when none (constant time
  // per stored handle; expired grants are dropped first).
  long FindGrantLocked(const ExternalForm& handle);
  void DropExpiredLocked();
  std::string Obtain(const std::string& right, std::string& password, uint32_t peer_uid);
  void RunListener();
  void ServeConnection(int fd, uint32_t peer_uid);
  std::optional<uint32_t> ConsoleUid();

  std::unique_ptr<IPasswordAuthenticator> authenticator_;
  AuthorityOptions options_;
  std::mutex mutex_;
  std::vector<Grant> grants_;
  std::map<uint32_t, Failures> failures_;
  std::mutex auth_mutex_;  // one password attempt (check, authenticate, record) at a time

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> running_{false};
  std::mutex conn_mutex_;
  std::set<int> conn_fds_;  // open connections, ended by Stop (under conn_mutex_)
  ConnectionQuota quota_{kConnectionLimits};  // under conn_mutex_
  std::thread listener_;
};

// Constant-time equality of two handles.
bool HandlesEqual(const ExternalForm& a, const ExternalForm& b);

}  // namespace vantorell::mac
