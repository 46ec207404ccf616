// Tests run as root; these act as another local account: run a piece of
// code in a child process as that uid, or keep a service's socket busy from
// it with connections that never finish their request.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace testsupport {

// Runs `body` in a child process as `uid` (gid the same, no supplementary
// groups) and returns what it returned; "<setuid failed>" when the child
// could not become that user.
std::string RunAsUser(uint32_t uid, const std::function<std::string()>& body);

// Connections from one account that never complete a request: `idle` ones
// send nothing; `slow` ones send one space every `slow_byte_every`. Whatever
// the server closes is reopened on the next tick (`reopen_every`), as an
// account trying to starve the service would. The flood stops when it is
// killed, when its parent dies, or after `lifetime`.
struct ConnectionFloodSpec {
  uint32_t uid = 65534;
  std::string socket_path;
  int idle = 32;
  int slow = 40;
  std::chrono::milliseconds slow_byte_every{1000};
  std::chrono::milliseconds reopen_every{200};
  std::chrono::milliseconds lifetime{60000};
};

// The flood runs in a child process from construction until destruction.
class ConnectionFlood {
 public:
  explicit ConnectionFlood(const ConnectionFloodSpec& spec);
  ~ConnectionFlood();
  ConnectionFlood(const ConnectionFlood&) = delete;
  ConnectionFlood& operator=(const ConnectionFlood&) = delete;

  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace testsupport
