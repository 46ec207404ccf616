// The application's client of the daemon's rule library verbs. Each request
// is one control exchange; every reply is classified into a
// RuleLibraryResult, and an accepted job is polled to its end. Nothing
// throws: transport failures and unusable replies become noResult, a job
// whose end cannot be learnt becomes the unknown job. Calls block, so the
// view models run them on their pools.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VantorellMenu/CtlClient/CancellationToken.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/RuleLibraryRecords.h"

namespace vantorell::menu {

// Seconds on a clock that never goes back.
double RuleLibrarySteadySeconds();
// Waits up to `nanos`; returns early when `cancel` fires.
void RuleLibraryCancellableSleep(uint64_t nanos, const CancellationToken& cancel);

struct RuleLibraryPollTiming {
  uint64_t pollIntervalNanos = 500'000'000;
  double pollTimeout = 30.0;
  // A wall-clock step must neither end a poll early nor stretch it.
  std::function<double()> now = RuleLibrarySteadySeconds;
  std::function<void(uint64_t nanos, const CancellationToken& cancel)> sleep = RuleLibraryCancellableSleep;
};

class RuleLibraryClient {
 public:
  using Timing = RuleLibraryPollTiming;

  explicit RuleLibraryClient(std::shared_ptr<CtlSending> ctl, Timing timing = Timing());

  // Each request gives up promptly once `cancel` fires (noResult), also
  // while the daemon holds its reply.
  RuleLibraryResult<RuleLibraryState> get(const std::optional<std::string>& requestId = std::nullopt,
                                          const CancellationToken& cancel = CancellationToken::none()) const;
  // The write verbs: the accepted request id.
  RuleLibraryResult<std::string> fetch(const std::string& requestId, const std::string& authRef,
                                       const CancellationToken& cancel = CancellationToken::none()) const;
  RuleLibraryResult<std::string> add(const std::string& group, const std::string& requestId,
                                     const std::string& authRef,
                                     const CancellationToken& cancel = CancellationToken::none()) const;
  RuleLibraryResult<std::string> remove(const std::string& group, bool includeEdited, const std::string& requestId,
                                        const std::string& authRef,
                                        const CancellationToken& cancel = CancellationToken::none()) const;
  RuleLibraryResult<std::string> setMode(RuleLibraryMode mode, const std::string& requestId,
                                         const std::string& authRef,
                                         const CancellationToken& cancel = CancellationToken::none()) const;
  RuleLibraryResult<RuleLibraryResetPreview> resetPreview(
      const std::string& group, const CancellationToken& cancel = CancellationToken::none()) const;
  bool ackNotice() const;

  // Polls "rule_library_get" for the job: its done state, or the unknown job
  // once the poll time-out passes, the daemon stops reporting the job, or
  // `cancel` fires (also during a poll the daemon holds).
  RuleLibraryJob pollJob(const std::string& requestId,
                         const CancellationToken& cancel = CancellationToken::none()) const;

  // 16 lower-case hex digits of 8 bytes from the system's random source.
  static std::string newRequestId();
  // The request id text of one drawn value.
  static std::string requestIdFor(uint64_t value);

 private:
  template <class T, class Payload>
  RuleLibraryResult<T> call(const CtlRequest& request, Payload payload, const CancellationToken& cancel) const;
  RuleLibraryResult<std::string> mutate(protocol::CtlVerb verb, const std::string& requestId,
                                        const std::string& authRef, std::map<std::string, AnyCodable> extras,
                                        const CancellationToken& cancel) const;

  std::shared_ptr<CtlSending> ctl_;
  Timing timing_;
};

}  // namespace vantorell::menu
