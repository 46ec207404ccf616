/*
 * Runs scans on a background thread and posts a report when its content differs from the last
 * accepted one. Start checks the callbacks and launches Loop, which waits for NotifySynced and
 * then alternates RunTick with an interval wait until Stop or a 404. The stop and sync flags are
 * shared between threads under mutex_, and both stay set once raised.
 */
#include "daemon/aitools/scheduler.h"

#include <chrono>

#include "daemon/aitools/report.h"

namespace vantorell::aitools {

std::string LogExcerpt(const std::string& text) {
  std::string out = text.substr(0, 200);
  for (auto& c : out) {
    auto b = static_cast<unsigned char>(c);
    // Newlines become spaces too, so server text stays on one log line.
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  return out;
}

ScanScheduler::ScanScheduler(SchedulerDeps deps) : deps_(std::move(deps)) {}

ScanScheduler::~ScanScheduler() { Stop(); }

bool ScanScheduler::Start(SchedulerDeps deps) {
  if (thread_.started()) return false;
  deps_ = std::move(deps);
  // The log callback is optional; Log skips an empty one.
  if (!deps_.reporting_allowed || !deps_.scanning_enabled || !deps_.scan || !deps_.post) return false;
  return thread_.Start([this] { Loop(); });
}

void ScanScheduler::NotifySynced() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (synced_) return;
  synced_ = true;
  cv_.notify_all();
}

void ScanScheduler::Stop() {
  {
    // The lock must be released before Join, because the scan thread needs mutex_ to see the stop
    // flag and finish.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    cv_.notify_all();
  }
  thread_.Join();
}

bool ScanScheduler::WaitFor(int64_t ms, bool until_synced) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (until_synced) {
    cv_.wait(lock, [this] { return stop_ || synced_; });
  } else {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    // A fixed deadline keeps spurious wakeups from lengthening the wait.
    cv_.wait_until(lock, deadline, [this] { return stop_; });
  }
  return !stop_;
}

bool ScanScheduler::StopRequested() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

void ScanScheduler::Log(const std::string& line) {
  if (deps_.log) deps_.log(line);
}

void ScanScheduler::Loop() {
  if (!WaitFor(0, true)) return;
  for (;;) {
    if (RunTick() == TickOutcome::uploads_off) return;
    if (!WaitFor(deps_.interval, false)) return;
  }
}

TickOutcome ScanScheduler::RunTick() {
  if (uploads_off_) return TickOutcome::uploads_off;
  if (!deps_.reporting_allowed()) return TickOutcome::not_allowed;
  bool enabled = deps_.scanning_enabled();
  StopPredicate stop = [this] { return StopRequested(); };
  ScanResult result;
  if (enabled) result = deps_.scan(stop);
  if (StopRequested()) return TickOutcome::stopping;
  // The number is only proposed here; an unchanged report does not use it up.
  ReportMeta meta{deps_.instance_id, scan_seq_ + 1};
  // Trimming comes before hashing, so the hash describes what would be sent.
  FitToBudget(result, meta, !enabled, kReportByteLimit);
  std::string hash = ContentHash(result, !enabled);
  if (!hash.empty() && hash == last_hash_) return TickOutcome::unchanged;
  // Taken before posting, so a rejected report 5 is followed by 6.
  scan_seq_ = meta.scan_seq;
  std::string body = SerializeReport(result, meta, !enabled);
  std::string response;
  int32_t status = deps_.post(body, stop, &response);
  if (status == 404) {
    uploads_off_ = true;
    Log("ai-tools: the server does not accept AI tool reports (404); not uploading again until restart");
    return TickOutcome::uploads_off;
  }
  if (status == 200) {
    last_hash_ = hash;
    size_t findings = enabled ? result.findings.size() : 0, servers = enabled ? result.servers.size() : 0;
    Log("ai-tools: report " + std::to_string(scan_seq_) + " accepted (" + std::to_string(findings) + " findings, " +
        std::to_string(servers) + " servers" + (enabled ? "" : ", scanning off") + ")");
    return TickOutcome::accepted;
  }
  // Forgetting the hash makes the next tick post again, even if the content returns to what was
  // last accepted.
  last_hash_.clear();
  if (StopRequested()) return TickOutcome::stopping;
  Log("ai-tools: report " + std::to_string(scan_seq_) + " not accepted (http " + std::to_string(status) +
      (response.empty() ? "" : ": " + LogExcerpt(response)) + "); retrying at the next scan");
  return TickOutcome::rejected;
}

}  // namespace vantorell::aitools
