// The scan thread: large stack, background priority, no download of cloud
// placeholder files.
#pragma once

#include <pthread.h>

#include <functional>

namespace vantorell::aitools {

class ScanThread {
 public:
  static constexpr size_t kStackBytes = 8388608;

  ScanThread() = default;
  ScanThread(const ScanThread&) = delete;
  ScanThread& operator=(const ScanThread&) = delete;
  ~ScanThread();

  bool Start(std::function<void()> body);
  void Join();
  bool started() const { return started_; }

 private:
  static void* Trampoline(void* self);

  pthread_t thread_{};
  bool started_ = false;
  std::function<void()> body_;
};

}  // namespace vantorell::aitools
