/*
 * Fetches one update package over HTTPS into a temporary file beside the destination, and renames
 * it into place only once the transfer, the status check and the close have all succeeded. While
 * libcurl runs, its two callbacks share one WriteTarget on Download's stack: one writes the body
 * and keeps the size cap, the other watches the stop flag. Afterwards the outcome is sorted in a
 * fixed order, because one cause, such as a stop, can also look like a later one, such as a write
 * error.
 */
#include "daemon/update/curl_downloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/http/https_handle.h"

namespace vantorell::update {

namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kTotalTimeoutSeconds = 1800;
// Used as a pair with kLowSpeedSeconds: libcurl ends a transfer that stays below 1024 bytes per
// second for 60 seconds, well before the total timeout of 1800.
constexpr long kLowSpeedBytesPerSecond = 1024;
constexpr long kLowSpeedSeconds = 60;

// `written` never passes `limit`, so `limit - written` cannot wrap around.
struct WriteTarget {
  int fd = -1;
  uint64_t limit = 0;
  uint64_t written = 0;
  bool over_limit = false;
  const std::atomic<bool>* stop = nullptr;
};

size_t WritePackageChunk(char* data, size_t size, size_t count, void* target_ptr) {
  auto* target = static_cast<WriteTarget*>(target_ptr);
  const size_t n = size * count;
  // Taking fewer bytes than offered makes libcurl end the transfer with CURLE_WRITE_ERROR;
  // Download finds the real reason in the stop flag or `over_limit`.
  if (target->stop && target->stop->load()) return 0;
  // Compared with the room left, so no sum can overflow. With a limit of 100 and 90 written, a
  // chunk of 10 passes and one of 11 is refused before any of it reaches the file.
  if (n > target->limit - target->written) {
    target->over_limit = true;
    return 0;
  }
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(target->fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    done += static_cast<size_t>(w);
  }
  target->written += n;
  return n;
}

// Called by libcurl while it waits too, so a stop also ends a transfer whose
// server has gone quiet (else the caller would wait out the low-speed limit).
int StopRequested(void* target_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* target = static_cast<const WriteTarget*>(target_ptr);
  return target->stop && target->stop->load() ? 1 : 0;
}

// Reads errno, so call it straight after the call that failed.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

DownloadResult CurlDownloader::Download(const std::string& url, const std::string& destination, uint64_t limit,
                                        const std::atomic<bool>* stop, uint64_t* bytes_written, std::string* error) {
  DownloadResult result;
  *bytes_written = 0;
  error->clear();
  if (!orvane_http::IsHttpsUrl(url)) {
    *error = "refused: the download URL is not https";
    result.kind = DownloadKind::kRefused;
    return result;
  }

  // A file left by an interrupted run is removed, never reused or followed:
  // the new one is created afresh, private, and not through a link.
  const std::string tmp = destination + ".tmp";
  ::unlink(tmp.c_str());
  WriteTarget target;
  target.limit = limit;
  target.stop = stop;
  target.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (target.fd < 0) {
    *error = SystemError("open", tmp);
    result.kind = DownloadKind::kLocalIo;
    return result;
  }
  // Callers build `text` before this runs, so the close and unlink here cannot change the errno it
  // describes.
  auto fail = [&](DownloadKind kind, std::string text) {
    if (target.fd >= 0) ::close(target.fd);
    ::unlink(tmp.c_str());
    *error = std::move(text);
    result.kind = kind;
    return result;
  };

  CURL* curl = curl_easy_init();
  if (!curl) return fail(DownloadKind::kLocalIo, "curl_easy_init failed");
  orvane_http::HttpsHandleOptions options;
  options.ca_file = ca_file_;
  options.total_timeout_seconds = kTotalTimeoutSeconds;
  options.connect_timeout_seconds = kConnectTimeoutSeconds;
  options.follow_redirects = true;
  std::string setup_error;
  if (!orvane_http::ConfigureHttpsHandle(curl, options, &setup_error)) {
    curl_easy_cleanup(curl);
    return fail(DownloadKind::kLocalIo, "curl: " + setup_error);
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WritePackageChunk);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
  // libcurl calls the progress function only when this option is 0.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, StopRequested);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &target);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);

  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_off_t retry_after = 0;
  // Both values must be read before the handle is cleaned up. The status stays 0 when no response
  // came.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retry_after);
  curl_easy_cleanup(curl);
  // A close can report a write that failed late. Its errno is kept for the message further down,
  // and the descriptor is set to -1 so that `fail` does not close it a second time.
  const int close_rc = ::close(target.fd);
  const int close_errno = errno;
  target.fd = -1;

  // Comes first because a stop shows up in `rc` as a callback abort or a write error. A transfer
  // that completed is dropped too if the stop is set by now.
  if (stop && stop->load()) return fail(DownloadKind::kAborted, "aborted");
  // A redirect status left over with a curl error means the chain broke on the way, for example
  // when the next host could not be reached. Reported as a network failure it is retried; as "http
  // 302" it would be final.
  if (rc == CURLE_TOO_MANY_REDIRECTS || (status >= 300 && status <= 399 && rc != CURLE_OK && rc != CURLE_WRITE_ERROR)) {
    return fail(DownloadKind::kNetwork, std::string("curl: ") + curl_easy_strerror(rc));
  }
  // Only 200 is a package. A status of 0 with a curl error falls through to the curl checks below.
  if (status != 200 && (status != 0 || rc == CURLE_OK)) {
    result.http_status = status;
    result.retry_after_seconds = retry_after > 0 ? static_cast<int64_t>(retry_after) : 0;
    return fail(DownloadKind::kHttpStatus, "http " + std::to_string(status));
  }
  if (rc != CURLE_OK) {
    if (target.over_limit) return fail(DownloadKind::kTooLarge, "pkg exceeded max size " + std::to_string(limit));
    return fail(rc == CURLE_WRITE_ERROR ? DownloadKind::kLocalIo : DownloadKind::kNetwork,
                std::string("curl: ") + curl_easy_strerror(rc));
  }
  if (close_rc != 0) return fail(DownloadKind::kLocalIo, "close " + tmp + ": " + std::strerror(close_errno));
  // Both names are in the same folder, so the rename replaces the destination in one step.
  if (::rename(tmp.c_str(), destination.c_str()) != 0) {
    return fail(DownloadKind::kLocalIo, std::string("rename: ") + std::strerror(errno));
  }
  *bytes_written = target.written;
  return result;
}

}  // namespace vantorell::update
