/*
 * Collects the handler's timings, sequence gaps and named counts in atomics and renders them as
 * JSON text. Writers touch no lock, so the handler can record while another thread builds a
 * report. Each report loads its values one by one: numbers in one text may come from slightly
 * different moments. The clock here also serves callers that time their wait for a lock and pass
 * the result on to the writer statistics.
 */
#include "daemon/es/esf_stats.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "daemon/es/es_config.h"

namespace vantorell::mac {

// Steady time has no fixed zero: use it as a difference of two readings, as the file list's load
// does around its lock.
uint64_t SteadyNowNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void RecordWriterWait(WriterLockStats& stats, uint64_t wait_ns) {
  stats.writes.fetch_add(1);
  if (wait_ns >= kSlowWriterWaitNs) stats.contended.fetch_add(1);
  uint64_t seen = stats.max_wait_ns.load();
  // A failed exchange reloads `seen`, so the loop ends once this wait is stored or another thread
  // has stored one at least as long.
  while (wait_ns > seen && !stats.max_wait_ns.compare_exchange_weak(seen, wait_ns)) {
  }
}

std::string WriterStatsJSON(const WriterLockStats& stats) {
  char buf[128];
  // Milliseconds are cut, not rounded: a longest wait of 1,999,999 ns shows as 1.
  std::snprintf(buf, sizeof buf, "{\"count\":%" PRIu64 ",\"slow_count\":%" PRIu64 ",\"max_wait_ms\":%" PRIu64 "}",
                stats.writes.load(), stats.contended.load(), stats.max_wait_ns.load() / 1'000'000);
  return buf;
}

void LatencyHistogram::Record(uint64_t elapsed_ns) {
  const uint64_t i = next_.fetch_add(1, std::memory_order_relaxed);
  // 0 marks a slot never written, which PercentilesJSON skips, so a run time of 0 is stored as 1.
  samples_[i % kSlots].store(std::max<uint64_t>(elapsed_ns, 1), std::memory_order_relaxed);
  total_recorded_.fetch_add(1, std::memory_order_relaxed);
}

std::string LatencyHistogram::PercentilesJSON() const {
  std::vector<uint64_t> values;
  values.reserve(kSlots);
  for (const auto& s : samples_) {
    const uint64_t v = s.load(std::memory_order_relaxed);
    if (v != 0) values.push_back(v);
  }
  const uint64_t total = total_recorded_.load();
  if (values.empty()) {
    char buf[96];
    std::snprintf(buf, sizeof buf,
                  "{\"samples\":0,\"total_recorded\":%" PRIu64 ",\"p50\":0,\"p95\":0,\"p99\":0,\"max\":0}", total);
    return buf;
  }
  std::sort(values.begin(), values.end());
  const double x = static_cast<double>(values.size() - 1);
  // The index is cut down to a whole one: with 11 samples x is 10, so p50 reads index 5, p95 and
  // p99 both read 9, and the maximum is index 10.
  const auto at = [&](double f) { return values[static_cast<size_t>(x * f)]; };
  char buf[192];
  std::snprintf(buf, sizeof buf,
                "{\"samples\":%zu,\"total_recorded\":%" PRIu64 ",\"p50\":%" PRIu64 ",\"p95\":%" PRIu64
                ",\"p99\":%" PRIu64 ",\"max\":%" PRIu64 "}",
                values.size(), total, values[static_cast<size_t>(x / 2)], at(0.95), at(0.99), values.back());
  return buf;
}

std::vector<uint64_t> LatencyHistogram::Recent(size_t n) const {
  const uint64_t end = next_.load();
  // Clamped to what was recorded and to the ring: after 5000 records a request for 5000 gives
  // 4096, numbers 904 to 4999.
  n = std::min<size_t>({n, kSlots, static_cast<size_t>(end)});
  std::vector<uint64_t> out;
  out.reserve(n);
  for (uint64_t i = end - n; i < end; ++i) out.push_back(samples_[i % kSlots].load(std::memory_order_relaxed));
  return out;
}

uint64_t EventSeqTable::Observe(uint32_t type, uint64_t seq) {
  if (type >= kTypes) return 0;
  auto& expected = next_expected_[type];
  uint64_t h = expected.load(std::memory_order_relaxed);
  // With 6 expected, number 8 moves the mark to 9 and counts 2 skipped. A number below the mark
  // changes nothing, and a gap already counted stays counted.
  while (h < seq + 1) {
    if (expected.compare_exchange_weak(h, seq + 1, std::memory_order_relaxed)) {
      // A client's numbers of each type start at 0: a first message past it
      // follows messages that were lost before it.
      if (h >= seq) return 0;
      gaps_[type].fetch_add(seq - h, std::memory_order_relaxed);
      return seq - h;
    }
  }
  return 0;
}

std::string EventSeqTable::GapsJSON() const {
  std::string out = "{";
  bool first = true;
  for (uint32_t t = 0; t < kTypes; ++t) {
    const uint64_t g = gaps_[t].load();
    if (g == 0) continue;
    if (!first) out += ',';
    first = false;
    const char* name = EventSeqName(t);
    out += '"';
    out += name ? name : std::to_string(t);
    out += "\":";
    out += std::to_string(g);
  }
  out += '}';
  return out;
}

const char* EsfCounters::Name(size_t index) {
  // The order must follow the Index enum, since JSON pairs name and value by position. A missing
  // name would leave a null entry at the end.
  static const char* const kNames[kCount] = {
      "notify_fork_seen",
      "notify_fork_inherited",
      "notify_fork_inherited_via_sentinel",
      "notify_fork_inherited_via_ghost",
      "notify_fork_child_already_tracked",
      "notify_fork_sentinel_path_mismatch",
      "notify_fork_parent_untracked",
      "auth_fallback_inherited",
      "auth_fallback_inherited_via_sentinel",
      "auth_fallback_inherited_via_ghost",
      "auth_miss_parent_path_mismatch",
      "auth_miss_parent_untracked",
      "auth_miss_no_parent_token",
      "exec_cleanup_rows_removed",
      "bug_notify_fork_child_null",
      "mmap_denied",
      "mmap_allowed_shared_write",
      "mmap_skipped_private_or_readonly",
      "mmap_skipped_pseudo_device",
      "exchangedata_denied",
      "exchangedata_allowed",
      "auth_link_seen",
      "auth_clone_seen",
      "auth_link_denied",
      "auth_clone_denied",
      "auth_create_seen",
      "auth_create_denied",
  };
  return index < kCount ? kNames[index] : "";
}

std::string EsfCounters::JSON(uint64_t ghost_cache_size) const {
  std::string out = "{";
  for (size_t i = 0; i < kCount; ++i) {
    out += '"';
    out += Name(i);
    out += "\":";
    out += std::to_string(values[i].load());
    // The comma is unconditional because ghost_cache_size follows every counter.
    out += ',';
  }
  out += "\"ghost_cache_size\":";
  out += std::to_string(ghost_cache_size);
  out += '}';
  return out;
}

void BumpAuthOpCounters(std::atomic<uint64_t>& total, std::atomic<uint64_t>& denied, int decision) {
  total.fetch_add(1, std::memory_order_relaxed);
  if (decision == 1) denied.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vantorell::mac
