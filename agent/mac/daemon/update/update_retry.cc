/*
 * Decides what follows a failed update attempt. ClassifyDownloadFailure sorts a download's result
 * into aborted, final or retryable, and RetryState::Record turns such a class into the next
 * attempt's time and a suffix for a message. Random numbers and the current time are passed in, so
 * the delays depend on the arguments and the failure count alone.
 */
#include "daemon/update/update_retry.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

namespace vantorell::update {

namespace {
constexpr int64_t kHour = 3600;
constexpr int64_t kDelayCap = 86400;
}  // namespace

std::string RetryState::Record(FailureClass failure, const std::string& version, int64_t now, uint32_t random,
                               int64_t server_minimum) {
  switch (failure) {
    case FailureClass::kAborted:
      // An abort is not counted as a failure and adds no wait.
      next_attempt_at = now;
      return {};
    case FailureClass::kFinal:
      // `next_attempt_at` is left as it was, so callers must look at `final` as well.
      final = true;
      return "; final for " + version;
    case FailureClass::kRetryable:
      break;
  }
  ++failures;
  const int64_t delay = RetryDelaySeconds(failures, random, server_minimum);
  next_attempt_at = now + delay;
  last_delay = delay;
  return "; retry " + std::to_string(failures) + " in " + FormatRetryWait(delay);
}

int PickRolloutDelaySeconds(int window, uint32_t random) {
  if (window <= 0) return 0;
  // The result runs from 0 to `window` inclusive: a window of 10 and a random 21 give 10. The
  // addition is unsigned, so INT_MAX does not overflow.
  return static_cast<int>(random % (static_cast<uint32_t>(window) + 1u));
}

// The base doubles from one hour and gains up to half of itself at random. Attempt 3 starts at
// 14400 and adds 0 to 7200. From attempt 6 on, the base is already cut to 86400, so the result is
// exactly one day.
int64_t RetryDelaySeconds(int attempt, uint32_t random, int64_t server_minimum) {
  const int k = std::clamp(attempt - 1, 0, 5);
  int64_t base = std::min(kHour << k, kDelayCap);
  base += static_cast<int64_t>(random % static_cast<uint64_t>((base / 2) | 1));
  base = std::min(base, kDelayCap);
  // A server's wait can lengthen the delay, but not beyond a day.
  if (server_minimum > 0) base = std::max(base, std::min(server_minimum, kDelayCap));
  return base;
}

bool IsRetryableHttpStatus(int64_t status) {
  if (status >= 500 && status <= 599) return true;
  switch (status) {
    case 401: case 403: case 404: case 408: case 410: case 429:
      return true;
    default:
      return false;
  }
}

FailureClass ClassifyDownloadFailure(const DownloadResult& result) {
  switch (result.kind) {
    case DownloadKind::kAborted:
      return FailureClass::kAborted;
    case DownloadKind::kHttpStatus:
      return IsRetryableHttpStatus(result.http_status) ? FailureClass::kRetryable : FailureClass::kFinal;
    case DownloadKind::kTooLarge:
    case DownloadKind::kRefused:
      return FailureClass::kFinal;
    // Network and local file errors land here.
    default:
      return FailureClass::kRetryable;
  }
}

// Whole minutes, rounded down: 5400 gives "1h30m" and 59 gives "0h00m".
std::string FormatRetryWait(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[48];
  std::snprintf(text, sizeof(text), "%lldh%02lldm", static_cast<long long>(seconds / 3600),
                static_cast<long long>((seconds % 3600) / 60));
  return text;
}

// Monotonic, so setting the wall clock does not move a planned retry; the values mean nothing
// after a reboot.
int64_t UpdaterNowSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

bool IsSafeVersionToken(std::string_view token) {
  if (token.empty() || token.size() > 64) return false;
  // A leading dash could be read as an option where the token is a command argument, and ".." as a
  // parent folder in a path. "1.2.3-b1" passes, "1..2" does not.
  if (token.front() == '-' || token.front() == '.') return false;
  if (token.find("..") != std::string_view::npos) return false;
  for (char c : token) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace vantorell::update
