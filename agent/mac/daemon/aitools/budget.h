// One scan's allowance of time, files, directories, bytes read and bytes of
// parsed documents. Spent for good once any cap is hit or the stop
// predicate answers true.
#pragma once

#include <cstdint>
#include <functional>

namespace vantorell::aitools {

class Budget {
 public:
  using Clock = std::function<int64_t()>;  // monotonic nanoseconds

  static int64_t SteadyNowNs();

  Budget(int32_t files, int32_t dirs, uint64_t bytes, int64_t time_limit_ms, uint64_t parsed_bytes,
         Clock clock = &Budget::SteadyNowNs);

  bool Exhausted();
  bool ChargeFile();
  bool ChargeDir();
  bool ChargeBytes(uint64_t n);
  bool ChargeParsed(uint64_t n);

  // Marks the budget spent (a read that cannot finish within what is left).
  void Spend() { spent_ = true; }
  uint64_t BytesLeft() const { return bytes_left_; }

  std::function<bool()> stop;

 private:
  Clock clock_;
  int64_t deadline_;
  int32_t files_left_;
  int32_t dirs_left_;
  uint64_t bytes_left_;
  uint64_t parsed_left_;
  bool spent_ = false;
};

}  // namespace vantorell::aitools
