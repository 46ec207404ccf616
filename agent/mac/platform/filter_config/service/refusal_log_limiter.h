// Keeps the service's log of refused peers bounded: a root service that
// wrote one line per refused connection could be made to fill the disk by
// any local account. Each uid gets a few lines per window; the rest are
// counted, and the count goes with the next line that is written.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace vantorell::mac {

class RefusalLogLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr size_t kLinesPerWindow = 5;
  static constexpr std::chrono::seconds kWindow{60};
  // Uids tracked at once; past that, unknown uids share one budget.
  static constexpr size_t kMaxPeers = 256;

  explicit RefusalLogLimiter(Clock clock = {});

  // The line to write for one refusal of `uid` (`line` itself, with the
  // count of the lines held back since the last one written), or nullopt
  // when this one is held back.
  std::optional<std::string> Admit(uid_t uid, const std::string& line);

 private:
  struct Peer {
    std::chrono::steady_clock::time_point window_start;
    size_t written = 0;
    size_t suppressed = 0;
  };

  Clock clock_;
  std::unordered_map<uid_t, Peer> peers_;
};

}  // namespace vantorell::mac
