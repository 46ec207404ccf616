/*
 * Keeps process state by pid and pidversion in two lock-guarded stores: a tracker holding the file
 * rule that governs each process, and a cache whose entries lapse after a set time. The tracker
 * pairs its entry map with an index from pid to versions, so a pid's entries are found without a
 * scan; both change under one exclusive lock. An entry recorded with version 0 waits as a sentinel
 * until LookupOrPromote moves it to the real key. Lapsed cache entries are hidden from Lookup but
 * stay in memory until they are swept, replaced or removed on exit.
 */
#include "daemon/es/pid_tracker.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace vantorell::mac {

// The match is exact and case-sensitive, so "Allow" or an empty text yields 1, deny.
uint8_t DefaultActionCode(const std::string& text) {
  if (text == "allow") return 0;
  if (text == "log") return 2;
  return 1;
}

PidTracker::PidTracker() {
  entries_.max_load_factor(1.0f);
  index_.max_load_factor(1.0f);
}

void PidTracker::IndexInsertLocked(const PidKey& key) { index_[key.pid].insert(key.pidversion); }

// Drops the pid's version set once it is empty, so a pid found in the index has at least one
// version.
void PidTracker::IndexEraseLocked(const PidKey& key) {
  auto it = index_.find(key.pid);
  if (it == index_.end()) return;
  it->second.erase(key.pidversion);
  if (it->second.empty()) index_.erase(it);
}

void PidTracker::EraseLocked(const PidKey& key) {
  if (entries_.erase(key) != 0) IndexEraseLocked(key);
}

void PidTracker::Insert(const PidKey& key, const PidState& state) {
  std::unique_lock lock(mu_);
  entries_[key] = state;
  IndexInsertLocked(key);
}

bool PidTracker::InsertIfAbsent(const PidKey& key, const PidState& state) {
  std::unique_lock lock(mu_);
  // emplace leaves an existing entry as it is, and its version is already in the index.
  if (!entries_.emplace(key, state).second) return false;
  IndexInsertLocked(key);
  return true;
}

bool PidTracker::Lookup(const PidKey& key, PidState& out) const {
  std::shared_lock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  out = it->second;
  return true;
}

// A known process needs only the shared lock; a miss takes the exclusive one. With {42, 0} stored
// for /bin/a, a call for {42, 7} and /bin/a moves the state to {42, 7} and returns true; with
// /bin/b it drops the sentinel and returns false.
bool PidTracker::LookupOrPromote(const PidKey& key, const std::string& exe_path, PidState& out) {
  if (Lookup(key, out)) return true;
  std::unique_lock lock(mu_);
  // Looked up again because another thread may have inserted or promoted the key between the two
  // locks.
  if (auto it = entries_.find(key); it != entries_.end()) {
    out = it->second;
    return true;
  }
  const PidKey sentinel{key.pid, 0};
  auto s = entries_.find(sentinel);
  // Without a path the sentinel can be neither confirmed nor refuted, so it stays for a later
  // call.
  if (key.pidversion == 0 || s == entries_.end() || exe_path.empty()) return false;
  if (s->second.exe_path != exe_path) {
    EraseLocked(sentinel);
    return false;
  }
  // The state is moved out first because the erase destroys the entry that s points to.
  PidState state = std::move(s->second);
  EraseLocked(sentinel);
  out = state;
  entries_.emplace(key, std::move(state));
  IndexInsertLocked(key);
  return true;
}

void PidTracker::Remove(const PidKey& key) {
  std::unique_lock lock(mu_);
  EraseLocked(key);
}

void PidTracker::RemoveOnExit(const PidKey& key) {
  std::unique_lock lock(mu_);
  EraseLocked(key);
  // A sentinel left behind could be promoted for a later process that reuses the pid with the same
  // path.
  if (key.pidversion != 0) EraseLocked(PidKey{key.pid, 0});
}

std::vector<std::pair<PidKey, PidState>> PidTracker::RemoveAllForPid(uint32_t pid) {
  std::unique_lock lock(mu_);
  std::vector<std::pair<PidKey, PidState>> out;
  auto it = index_.find(pid);
  if (it == index_.end()) return out;
  for (uint64_t v : it->second) {
    auto e = entries_.find(PidKey{pid, v});
    if (e == entries_.end()) continue;
    out.emplace_back(e->first, std::move(e->second));
    // Erased directly, since EraseLocked would alter the version set this loop is walking.
    entries_.erase(e);
  }
  index_.erase(it);
  return out;
}

std::vector<std::pair<PidKey, PidState>> PidTracker::PeekAllForPid(uint32_t pid) const {
  std::shared_lock lock(mu_);
  std::vector<std::pair<PidKey, PidState>> out;
  auto it = index_.find(pid);
  if (it == index_.end()) return out;
  for (uint64_t v : it->second) {
    auto e = entries_.find(PidKey{pid, v});
    if (e != entries_.end()) out.emplace_back(e->first, e->second);
  }
  return out;
}

void PidTracker::Clear() {
  std::unique_lock lock(mu_);
  entries_.clear();
  index_.clear();
}

size_t PidTracker::Size() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

void PidTracker::ReplaceAll(PidMap& map) {
  PidMap incoming;
  incoming.max_load_factor(1.0f);
  incoming.swap(map);
  const uint64_t before = SteadyNowNs();
  std::unique_lock lock(mu_);
  // Records only the time spent waiting for the lock, not the swap or the index rebuild.
  RecordWriterWait(writer_stats_, SteadyNowNs() - before);
  entries_.swap(incoming);
  // Rebuilt under the same lock as the swap, so no reader sees new entries with the old index.
  index_.clear();
  for (const auto& [key, state] : entries_) IndexInsertLocked(key);
  lock.unlock();
  // The old entries are freed outside the lock.
}

size_t PidTracker::GarbageCollect(const std::unordered_set<uint32_t>& live_pids) {
  std::unique_lock lock(mu_);
  size_t removed = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (live_pids.count(it->first.pid) != 0) {
      ++it;
      continue;
    }
    // The index goes first, as the key is read from the entry the next line destroys.
    IndexEraseLocked(it->first);
    it = entries_.erase(it);
    ++removed;
  }
  return removed;
}

std::vector<uint64_t> PidTracker::IndexVersionsForTest(uint32_t pid) const {
  std::shared_lock lock(mu_);
  auto it = index_.find(pid);
  if (it == index_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

// "45" gives 45000 and "90000" is cut to 86400000, while "0", "12x" and a number too large for
// strtoll give the default 30000. errno is cleared first because strtoll does not reset it on
// success.
int64_t ParentExecGhostCache::TtlMsFromEnv(const char* value) {
  if (value == nullptr || *value == '\0') return 30000;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(value, &end, 10);
  if (errno != 0 || end == value || *end != '\0' || v < 1) return 30000;
  return (v > 86400 ? 86400 : v) * 1000;
}

ParentExecGhostCache::ParentExecGhostCache() : ttl_ms_(TtlMsFromEnv(std::getenv("VANTORELL_GHOST_CACHE_TTL_SECS"))) {
  entries_.max_load_factor(1.0f);
}

void ParentExecGhostCache::Insert(const PidKey& key, const PidState& state) {
  std::unique_lock lock(mu_);
  entries_[key] = Entry{state, std::chrono::steady_clock::now()};
}

bool ParentExecGhostCache::Lookup(const PidKey& key, PidState& out) const {
  std::shared_lock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  // An entry exactly as old as the lifetime already counts as lapsed.
  if (std::chrono::steady_clock::now() - it->second.inserted_at >= std::chrono::milliseconds(ttl_ms_)) return false;
  out = it->second.state;
  return true;
}

// Collects lapsed keys under the shared lock so that lookups go on during the scan, then takes the
// exclusive lock only if there is something to erase.
size_t ParentExecGhostCache::SweepExpired() {
  const auto ttl = std::chrono::milliseconds(ttl_ms_);
  std::vector<PidKey> expired;
  {
    std::shared_lock lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [key, e] : entries_)
      if (now - e.inserted_at >= ttl) expired.push_back(key);
  }
  if (expired.empty()) return 0;
  std::unique_lock lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  size_t removed = 0;
  for (const PidKey& key : expired) {
    auto it = entries_.find(key);
    // Checked again because the entry may have been removed or freshly inserted since the scan.
    if (it != entries_.end() && now - it->second.inserted_at >= ttl) {
      entries_.erase(it);
      ++removed;
    }
  }
  return removed;
}

// Removes every version of the pid; with no index by pid here, it walks the whole cache.
void ParentExecGhostCache::OnExit(uint32_t pid) {
  std::unique_lock lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = it->first.pid == pid ? entries_.erase(it) : std::next(it);
  }
}

size_t ParentExecGhostCache::Size() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

void ParentExecGhostCache::AgeForTest(const PidKey& key, std::chrono::milliseconds by) {
  std::unique_lock lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end()) it->second.inserted_at -= by;
}

}  // namespace vantorell::mac
