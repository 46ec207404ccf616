/*
 * Keeps a single job slot, guarded by `mu`, and one worker thread that serves it. Submit fills the
 * slot and wakes the worker; WorkerLoop takes the callables out, runs job and completion unlocked,
 * then empties the slot. The slot is free while `busy` is false, pending when only `busy` is set,
 * and running when `running` is set too.
 */
#include "daemon/rule_library/job_runner.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vantorell::rule_library {

struct JobRunner::Shared {
  AlreadyDone already_done;
  mutable std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;
  bool busy = false;
  bool running = false;
  uint64_t completed = 0;
  std::string request_id;
  std::string action;
  Job job;
  OnDone on_done;
  std::atomic<bool> cancel{false};
  // Guards join and detach. It is separate from `mu`, which the worker needs in order to finish
  // while a caller waits in join.
  std::mutex join_mu;
  std::thread worker;
  std::thread::id worker_id;
};

namespace {

constexpr int kAlreadyDoneAttempts = 8;

void WorkerLoop(const std::shared_ptr<JobRunner::Shared>& s) {
  std::unique_lock<std::mutex> lock(s->mu);
  for (;;) {
    s->wake.wait(lock, [&s] { return s->stopping || (s->busy && !s->running); });
    const bool stopping = s->stopping;
    // A job still pending at shutdown does not end the loop here: its completion is first called
    // with "shutting_down".
    if (!(s->busy && !s->running)) break;
    s->running = true;
    JobRunner::Job job = std::move(s->job);
    JobRunner::OnDone on_done = std::move(s->on_done);
    s->job = nullptr;
    s->on_done = nullptr;
    const std::string request_id = s->request_id;
    const std::string action = s->action;
    lock.unlock();
    ResultEntry entry;
    if (stopping) {
      entry.reason = "shutting_down";
    } else if (!job) {
      entry.reason = "internal: no work";
    } else {
      entry = job(s->cancel);
    }
    entry.request_id = request_id;
    entry.action = action;
    // `busy` is still set here, so a result stored by the completion is in place before the slot
    // is seen as free.
    if (on_done) on_done(entry);
    // The callables may hold the last reference to what they capture; let
    // them go before the lock is taken again.
    job = nullptr;
    on_done = nullptr;
    lock.lock();
    s->busy = false;
    s->running = false;
    s->request_id.clear();
    s->action.clear();
    ++s->completed;
    if (s->stopping) break;
  }
}

}  // namespace

JobRunner::JobRunner(AlreadyDone already_done) : shared_(std::make_shared<Shared>()) {
  shared_->already_done = std::move(already_done);
  std::shared_ptr<Shared> s = shared_;
  // Held until worker_id is set; the new thread first waits for `mu`, so no job can reach Shutdown
  // before that.
  std::lock_guard<std::mutex> lock(s->mu);
  s->worker = std::thread([s] { WorkerLoop(s); });
  s->worker_id = s->worker.get_id();
}

JobRunner::~JobRunner() {
  Shutdown();
  std::lock_guard<std::mutex> join(shared_->join_mu);
  // Only left joinable when destroyed on the worker itself, which cannot
  // join itself: it goes on alone with its own reference to the shared part.
  if (shared_->worker.joinable()) shared_->worker.detach();
}

SubmitResult JobRunner::Submit(const std::string& request_id, const std::string& action, Job job, OnDone on_done) {
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mu);
  for (int attempt = 0;; ++attempt) {
    if (s.stopping) return SubmitResult::kShuttingDown;
    if (s.busy) return s.request_id == request_id ? SubmitResult::kDuplicate : SubmitResult::kBusy;
    if (attempt == kAlreadyDoneAttempts) return SubmitResult::kBusy;
    // Say `completed` is 4 here and another caller's job with this id runs to its end during the
    // unlocked query: the count is then 5, and the query is repeated.
    const uint64_t noted = s.completed;
    lock.unlock();
    const bool done = s.already_done && s.already_done(request_id);
    if (done) return SubmitResult::kDuplicate;
    lock.lock();
    if (s.stopping) return SubmitResult::kShuttingDown;
    if (s.busy) return s.request_id == request_id ? SubmitResult::kDuplicate : SubmitResult::kBusy;
    // A job finished while the results were asked; its result may carry
    // this very id, so ask again.
    if (s.completed != noted) continue;
    s.busy = true;
    s.running = false;
    s.request_id = request_id;
    s.action = action;
    s.job = std::move(job);
    s.on_done = std::move(on_done);
    s.wake.notify_all();
    return SubmitResult::kAccepted;
  }
}

bool JobRunner::Busy() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->busy;
}

bool JobRunner::IsRunning(const std::string& request_id) const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  // Also true for a job accepted but not yet started.
  return shared_->busy && shared_->request_id == request_id;
}

void JobRunner::Shutdown() {
  Shared& s = *shared_;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.stopping = true;
    // Not cleared again, as Submit accepts nothing once `stopping` is set.
    s.cancel.store(true);
    s.wake.notify_all();
  }
  if (std::this_thread::get_id() == s.worker_id) return;
  std::lock_guard<std::mutex> join(s.join_mu);
  // A second caller waits on join_mu, then finds the thread no longer joinable.
  if (s.worker.joinable()) s.worker.join();
}

}  // namespace vantorell::rule_library
