/*
 * Collects logged texts under a mutex and returns them as a copy, unaffected by later writes.
 */
#include "tests/support/fakes/capturing_system_log.h"

namespace vantorell::mac {

void CapturingSystemLog::WriteDefault(const char* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A null pointer becomes an empty message.
  messages_.emplace_back(text ? text : "");
}

std::vector<std::string> CapturingSystemLog::Messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

}  // namespace vantorell::mac
