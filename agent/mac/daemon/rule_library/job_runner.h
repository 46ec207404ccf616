// Runs the rule library's long operations one at a time on a worker thread
// of its own, so that the control verbs answer at once and the client polls
// for the result. At most one job is pending or running; a request id that
// already ran is refused. Shutdown tells a running job to give up through
// the cancel flag and waits for the worker.
//
// The runner may be shut down or destroyed from its own worker thread (a job
// or a completion that ends the service): it then does not wait for itself,
// and the worker, which keeps the runner's shared part alive, finishes the
// completion in hand and ends on its own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "daemon/rule_library/rule_library_state.h"

namespace vantorell::rule_library {

enum class SubmitResult : int { kAccepted = 0, kBusy = 1, kShuttingDown = 2, kDuplicate = 3 };

class JobRunner {
 public:
  using Job = std::function<ResultEntry(const std::atomic<bool>& cancel)>;
  using OnDone = std::function<void(const ResultEntry&)>;
  // True when a result with that request id exists already.
  using AlreadyDone = std::function<bool(const std::string& request_id)>;

  // Starts the worker; throws std::system_error when it cannot.
  explicit JobRunner(AlreadyDone already_done);
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  SubmitResult Submit(const std::string& request_id, const std::string& action, Job job, OnDone on_done);
  bool Busy() const;
  bool IsRunning(const std::string& request_id) const;
  // Idempotent; waits for the worker unless called on it.
  void Shutdown();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantorell::rule_library
