// Sends the system's crash reports of this product's own programs to the
// maker's feed service when the user allows crash reports: finds them in the
// diagnostic-report folders, skips those already sent (a ledger of SHA-256
// hashes), removes user names from home-folder paths and POSTs each report
// once. One sweep at a time; sweeps run on the uploader's own worker.
#pragma once

#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VantorellMenu/CrashReporting/URLSessionProtocol.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"

namespace vantorell::menu {

class CrashReportUploader {
 public:
  static constexpr uint64_t kSizeCap = 5'242'880;  // a report of exactly this size is still sent
  static constexpr std::string_view kUploadPath = "/api/crash/v1";
  static constexpr std::string_view kFeedBaseURL = "https://feed.brantova.com";
  static const std::vector<std::string_view>& reportPrefixes();

  struct Config {
    std::vector<std::string> diagnosticReportsDirs;  // scan order
    std::string ledgerPath;
    std::shared_ptr<URLSessionProtocol> session;
    // true lets a sweep proceed; false or no answer stops it silently.
    std::function<std::optional<bool>()> statusFetcher;
    std::string baseURL = std::string(kFeedBaseURL);
    std::string appVersion = "unknown";
    std::string macOSVersion = "14.0.0";
  };

  // "/Library/Logs/DiagnosticReports" under VANTORELL_ROOT, then the user's
  // own in the home folder as resolved under it; the ledger in the
  // application's cache folder there; libcurl; the daemon's
  // `announcementsEnabled` from `status` on `socketPath`.
  static Config productionConfig(const std::string& socketPath);

  explicit CrashReportUploader(Config config);
  ~CrashReportUploader();

  // One sweep on the calling thread; returns at once when one is running.
  void runOnce();
  // One sweep on the uploader's worker; `done` runs there after it.
  void runOnceInBackground(std::function<void()> done = {});

  std::vector<std::string> scanReports() const;  // paths, in upload order
  std::set<std::string> readLedgerFromDisk() const;
  void appendLedger(const std::string& sha) const;
  // Throws CrashUploadError (transport) or std::runtime_error ("HTTP 500").
  void upload(const std::string& reportName, const std::string& redactedBody, const std::string& sha) const;

  static std::string sha256Hex(std::string_view bytes);
  static std::string redactUserPaths(const std::string& text);
  static bool isEnabled(TelemetryMode mode) { return mode == TelemetryMode::crashes; }
  // A file name as it may appear in a header or a log line: control
  // characters and "%" percent-encoded, everything else as is.
  static std::string headerSafeName(std::string_view name);

 private:
  Config config_;
  std::atomic<bool> isRunning_{false};
  QThreadPool worker_;
};

}  // namespace vantorell::menu
