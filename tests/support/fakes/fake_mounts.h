// A mount list and a mount event queue that tests edit and post to by hand.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mounts/mount_lister.h"

namespace vantorell::mac {

// Test double: a fixed, editable mount list and case answer.
class FakeMountLister : public MountLister {
 public:
  struct Shared {
    std::mutex mutex;
    std::vector<MountRecord> mounts;
    int case_answer = 0;
    bool fail = false;
    int list_calls = 0;
  };
  explicit FakeMountLister(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  bool ListMounts(std::vector<MountRecord>& out) override;
  int CaseSensitiveAt(const std::string& path) override;

 private:
  std::shared_ptr<Shared> shared_;
};

// Test double of the queue: tests post file-system events by hand.
class FakeMountEventQueue : public MountEventQueue {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<uint32_t> pending;
    bool triggered = false;
    bool fail_open = false;
    bool fail_register = false;
    void Post(uint32_t flags);
  };
  explicit FakeMountEventQueue(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  bool Open() override;
  bool RegisterFsEvents() override;
  void Trigger() override;
  MountQueueWait Wait(uint64_t timeout_ms) override;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantorell::mac
