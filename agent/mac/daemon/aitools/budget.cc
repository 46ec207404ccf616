/*
 * Counts down a scan's allowances against a deadline fixed at construction. Each charge first asks
 * Exhausted, then either subtracts the amount or sets the shared spent_ flag, after which charges
 * of the other kinds fail too.
 */
#include "daemon/aitools/budget.h"

#include <chrono>
#include <limits>

namespace vantorell::aitools {

int64_t Budget::SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Budget::Budget(int32_t files, int32_t dirs, uint64_t bytes, int64_t time_limit_ms, uint64_t parsed_bytes,
               Clock clock)
    : clock_(clock ? std::move(clock) : Clock(&Budget::SteadyNowNs)),
      files_left_(files),
      dirs_left_(dirs),
      bytes_left_(bytes),
      parsed_left_(parsed_bytes) {
  int64_t now = clock_();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Saturates instead of overflowing when milliseconds become nanoseconds. A limit of 0 or less
  // puts the deadline at now, so the first check already finds the budget spent.
  int64_t limit_ns = time_limit_ms <= 0 ? 0
                     : time_limit_ms > kMax / 1000000 ? kMax
                                                      : time_limit_ms * 1000000;
  deadline_ = now > kMax - limit_ns ? kMax : now + limit_ns;
}

bool Budget::Exhausted() {
  if (spent_) return true;
  if (clock_() >= deadline_) {
    spent_ = true;
  } else if (stop && stop()) {
    spent_ = true;
  }
  return spent_;
}

bool Budget::ChargeFile() {
  if (Exhausted()) return false;
  if (files_left_ <= 0) return !(spent_ = true);
  --files_left_;
  return true;
}

bool Budget::ChargeDir() {
  if (Exhausted()) return false;
  if (dirs_left_ <= 0) return !(spent_ = true);
  --dirs_left_;
  return true;
}

bool Budget::ChargeBytes(uint64_t n) {
  if (Exhausted()) return false;
  // A charge is all or nothing: asking for 11 with 10 left subtracts nothing but still ends the
  // budget.
  if (bytes_left_ < n) return !(spent_ = true);
  bytes_left_ -= n;
  return true;
}

bool Budget::ChargeParsed(uint64_t n) {
  if (Exhausted()) return false;
  if (parsed_left_ < n) return !(spent_ = true);
  parsed_left_ -= n;
  return true;
}

}  // namespace vantorell::aitools
