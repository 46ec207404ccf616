/*
 * Starts the thread in the constructor, so thread_ must stay the last member: the body uses token_
 * and error_ at once.
 */
#include "VantorellMenu/CtlClient/CtlStreamThread.h"

namespace vantorell::menu {

CtlStreamThread::CtlStreamThread(std::function<void(const CancellationToken&)> body)
    : thread_([this, body = std::move(body)] {
        try {
          body(token_);
        } catch (...) {
          // An exception leaving a thread's function would terminate the process.
          error_ = std::current_exception();
        }
      }) {}

CtlStreamThread::~CtlStreamThread() {
  cancel();
  join();
}

void CtlStreamThread::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace vantorell::menu
