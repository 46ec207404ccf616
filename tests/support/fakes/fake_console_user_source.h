// A console user that tests set by hand.
#pragma once

#include <optional>
#include <utility>

#include "platform/console_user/console_user.h"

namespace vantorell::mac {

// Holds one optional user that Set replaces and Current returns as a copy, nullopt unless a test
// gives one; without a lock, threads sharing it must synchronize themselves.
class FakeConsoleUserSource : public IConsoleUserSource {
 public:
  explicit FakeConsoleUserSource(std::optional<ConsoleUser> user = std::nullopt) : user_(std::move(user)) {}
  std::optional<ConsoleUser> Current() override { return user_; }
  void Set(std::optional<ConsoleUser> user) { user_ = std::move(user); }

 private:
  std::optional<ConsoleUser> user_;
};

}  // namespace vantorell::mac
