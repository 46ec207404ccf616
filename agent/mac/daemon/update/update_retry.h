// Back-off and failure bookkeeping of the self-updater: how a failed download
// or check is classified, how long the next try of the same version waits,
// and which version tokens may become file names and helper arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorell::update {

enum class FailureClass : int {
  kRetryable = 0,  // counted and backed off
  kFinal = 1,      // no more attempts for this version
  kAborted = 2,    // not counted; the same version may be tried again at once
};

enum class DownloadKind : int {
  kOk = 0,
  kAborted = 1,
  kHttpStatus = 2,  // a status other than 200
  kTooLarge = 3,    // the size cap was hit
  kNetwork = 4,     // any other transfer failure
  kLocalIo = 5,     // the file could not be created, written, closed or moved into place
  kRefused = 6,     // the URL is not https: never fetched, final for the version
};

struct DownloadResult {
  DownloadKind kind = DownloadKind::kOk;
  int64_t http_status = 0;
  int64_t retry_after_seconds = 0;  // 0 when absent or negative
};

struct RetryState {
  int failures = 0;
  bool final = false;
  int64_t next_attempt_at = 0;  // monotonic seconds
  int64_t last_delay = 0;       // seconds

  // Books one failure at `now` and returns what is appended to its message:
  // "; retry N in XhYYm", "; final for VERSION" or nothing (aborted).
  std::string Record(FailureClass failure, const std::string& version, int64_t now, uint32_t random,
                     int64_t server_minimum);
};

// 0..window, every value possible; 0 for a window of 0 or less.
int PickRolloutDelaySeconds(int window, uint32_t random);
// 1 h doubling per failure (from the first) up to 32 h, plus up to half again,
// never above 24 h; never below the server's minimum (itself capped at 24 h).
int64_t RetryDelaySeconds(int attempt, uint32_t random, int64_t server_minimum);
// 5xx and 401, 403, 404, 408, 410, 429: worth another try later.
bool IsRetryableHttpStatus(int64_t status);
FailureClass ClassifyDownloadFailure(const DownloadResult& result);
// "1h30m" for 5400 s; negative counts as 0.
std::string FormatRetryWait(int64_t seconds);
// Whole seconds of the monotonic clock.
int64_t UpdaterNowSeconds();

// 1 to 64 bytes of ASCII letters, digits, '.', '_' and '-', not beginning
// with '-' or '.', and no "..": safe as a file name and a helper argument.
bool IsSafeVersionToken(std::string_view token);

}  // namespace vantorell::update
