// The daemon's resolver. A lookup runs on the calling thread while few do
// (the cheap road: a lookup answers in microseconds); past that, each lookup
// runs in a child process (the daemon's own binary in its lookup mode) that
// is killed at a deadline. A system resolver that never returns can thus hold
// only the few threads of the cheap road: every other lookup thread ends
// within the deadline, and a newly named host always finds a place.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "daemon/applist/hostname_resolver.h"
#include "platform/process/bounded_child.h"

namespace vantorell {

class ChildProcessDnsResolver final : public IDnsResolver {
 public:
  // Longer than the system resolver's own give-up time with its defaults
  // (5 s a try, 2 tries), so a slow name server still answers; short enough
  // that a name whose lookup hangs is counted as failed, and its thread and
  // place handed back, soon after.
  static constexpr std::chrono::seconds kLookupDeadline{15};

  // Lookups on the calling thread at once. The resolver runs at most 8 at
  // once while they answer, so only lookups slower than it waits for (or
  // that never return) bring more; a quarter of its 64 places for names in
  // the rules is the most that lookups which never return can hold.
  static constexpr size_t kLookupsHere = 16;

  // `program` is started as `program --lookup-host NAME` (default: the
  // running daemon's own binary); `here` looks up on the calling thread
  // (default: the system's resolver).
  explicit ChildProcessDnsResolver(std::string program = std::string(),
                                   std::chrono::milliseconds deadline = kLookupDeadline,
                                   size_t lookups_here = kLookupsHere, std::shared_ptr<IDnsResolver> here = nullptr);

  // The addresses the child wrote; none when it did not answer within the
  // deadline (it is killed and reaped) or found none. When the helper cannot
  // be started at all, or does not run as one, the name is looked up in a
  // copy of this process instead (fork without exec), stopped at the same
  // deadline (said once in the log at warning level): a missing helper
  // neither leaves a name unresolved nor lets a lookup keep a thread.
  std::vector<DnsAnswer> Resolve(const std::string& host) override;

 private:
  std::vector<DnsAnswer> ResolveInChild(const std::string& host);
  std::vector<DnsAnswer> Answers(const std::string& host, const mac::BoundedChildRun& run);
  std::vector<DnsAnswer> ResolveInCopy(const std::string& host, const std::string& why);

  const std::string program_;
  const std::chrono::milliseconds deadline_;
  const size_t lookups_here_;
  const std::shared_ptr<IDnsResolver> here_;
  std::atomic<size_t> running_here_{0};
  std::atomic<bool> copy_said_{false};
  // A lookup was killed at the deadline and none has answered since.
  std::atomic<bool> killed_said_{false};
};

}  // namespace vantorell
