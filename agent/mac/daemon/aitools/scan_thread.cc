#include "daemon/aitools/scan_thread.h"

#include <sys/resource.h>

namespace vantorell::aitools {
namespace {
// Background priority, as close as Linux gets to the background
// quality-of-service class.
constexpr int kBackgroundNice = 10;
}  // namespace

ScanThread::~ScanThread() { Join(); }

bool ScanThread::Start(std::function<void()> body) {
  if (started_) return false;
  body_ = std::move(body);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, kStackBytes) == 0 &&
            pthread_create(&thread_, &attr, &ScanThread::Trampoline, this) == 0;
  pthread_attr_destroy(&attr);
  started_ = ok;
  return ok;
}

void* ScanThread::Trampoline(void* self) {
  // Per-thread on Linux: only this thread is lowered. Placeholder files do
  // not exist here, so the dataless-file policy has nothing to switch off.
  (void)setpriority(PRIO_PROCESS, 0, kBackgroundNice);
  static_cast<ScanThread*>(self)->body_();
  return nullptr;
}

void ScanThread::Join() {
  if (!started_) return;
  // The body may end up here through a callback; joining itself would hang.
  if (pthread_equal(pthread_self(), thread_)) return;
  pthread_join(thread_, nullptr);
  started_ = false;
}

}  // namespace vantorell::aitools
