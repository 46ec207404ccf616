/*
 * Serves mounts and mount events from Shared structs that the test keeps a pointer to, so it can
 * edit them while the code under test owns the fake. Every access here takes the struct's mutex,
 * and Post and Trigger wake a blocked Wait through its condition variable.
 */
#include "tests/support/fakes/fake_mounts.h"

#include <cerrno>
#include <chrono>

namespace vantorell::mac {

bool FakeMountLister::ListMounts(std::vector<MountRecord>& out) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // Counted before the failure check, so failed calls count too.
  ++shared_->list_calls;
  if (shared_->fail) return false;
  out = shared_->mounts;
  return true;
}

int FakeMountLister::CaseSensitiveAt(const std::string&) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->case_answer;
}

void FakeMountEventQueue::Shared::Post(uint32_t flags) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    pending.push_back(flags);
  }
  cv.notify_all();
}

bool FakeMountEventQueue::Open() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // Callers can read errno as after a failed system call.
  if (shared_->fail_open) errno = EMFILE;
  return !shared_->fail_open;
}

bool FakeMountEventQueue::RegisterFsEvents() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->fail_register) errno = EINVAL;
  return !shared_->fail_register;
}

void FakeMountEventQueue::Trigger() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->triggered = true;
  }
  shared_->cv.notify_all();
}

MountQueueWait FakeMountEventQueue::Wait(uint64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  // The predicate also sees events posted before the wait began, so none is missed.
  shared_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                       [&] { return shared_->triggered || !shared_->pending.empty(); });
  MountQueueWait result;
  result.stop_triggered = shared_->triggered;
  // One trigger stops one Wait.
  shared_->triggered = false;
  // Hands out at most 8 events, oldest first: with 10 pending, this call returns 8 and the next 2.
  for (size_t i = 0; i < shared_->pending.size() && i < 8; ++i) result.fs_events.push_back(shared_->pending[i]);
  shared_->pending.erase(shared_->pending.begin(),
                         shared_->pending.begin() + static_cast<long>(result.fs_events.size()));
  return result;
}

}  // namespace vantorell::mac
