// The application's log lines written while one of these lives (AppLog's
// sink; standard error again afterwards). Lines may come from any thread.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "VantorellMenu/Utilities/AppLog.h"

namespace vantorell::menu::testing {

class LogLines {
 public:
  LogLines() {
    previous_ = SetAppLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(line);
    });
  }
  ~LogLines() { SetAppLogSink(previous_); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  // How many lines contain `text`.
  size_t count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  bool has(const std::string& text) { return count(text) > 0; }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  AppLogSink previous_;
};

}  // namespace vantorell::menu::testing
