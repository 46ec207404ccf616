// Runs one stream on a thread of its own (never on a pool: a stream blocks
// its thread for its whole life). Destroying the object cancels the stream
// and waits for the thread.
#pragma once

#include <exception>
#include <functional>
#include <thread>

#include "VantorellMenu/CtlClient/CancellationToken.h"

namespace vantorell::menu {

class CtlStreamThread {
 public:
  explicit CtlStreamThread(std::function<void(const CancellationToken&)> body);
  ~CtlStreamThread();
  CtlStreamThread(const CtlStreamThread&) = delete;
  CtlStreamThread& operator=(const CtlStreamThread&) = delete;

  void cancel() { token_.cancel(); }
  void join();
  // After join(): the failure that ended the stream, if any.
  std::exception_ptr error() const { return error_; }

 private:
  CancellationToken token_;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace vantorell::menu
