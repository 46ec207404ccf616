// Captures this process's standard error into a file that a test can read
// while the capture goes on (to wait for a line a background thread prints).
// Reading opens nothing, so it works while the descriptor table is full.
#pragma once

#include <string>

namespace testsupport {

class StderrCapture {
 public:
  StderrCapture();
  // Restores standard error.
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written to standard error since the capture began.
  std::string Text() const;

 private:
  int saved_fd_ = -1;
  int read_fd_ = -1;
};

}  // namespace testsupport
