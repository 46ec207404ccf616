#include "daemon/applist/hostname_resolver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "daemon/applist/address_budget.h"
#include "daemon/core/base/logger.h"
#include "platform/host_lookup/host_lookup.h"
#include "shared/protocol/network_state_limits.h"

namespace vantorell {

int64_t SystemClock::Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

SystemClock* SystemClock::Default() {
  static SystemClock* const instance = new SystemClock();
  return instance;
}

std::vector<DnsAnswer> SystemDnsResolver::Resolve(const std::string& host) {
  std::vector<DnsAnswer> answers;
  for (mac::HostAddress& a : mac::LookUpHostHere(host)) {
    answers.push_back(DnsAnswer{host, std::move(a.address), a.family, 0});
  }
  return answers;
}

}  // namespace vantorell

namespace vantorell::applist {

namespace {
constexpr int64_t kNsPerSecond = 1000000000LL;

std::string IpKey(const Ip& ip) { return std::to_string(ip.family) + ":" + ip.address; }

// The distinct addresses of an answer, in its order: a name listed twice
// (by a hosts file, or by several sources) is one address. A text longer
// than any address the system writes is no address.
std::vector<Ip> DistinctAddresses(const std::vector<DnsAnswer>& answers) {
  std::vector<Ip> out;
  std::set<std::string> seen;
  for (const auto& a : answers) {
    if (a.address.size() > orvane::protocol::kMaxAddressTextBytes) continue;
    Ip ip{a.address, a.family};
    if (seen.insert(IpKey(ip)).second) out.push_back(std::move(ip));
  }
  return out;
}

std::set<std::string> KeysOf(const std::vector<Ip>& ips) {
  std::set<std::string> keys;
  for (const auto& ip : ips) keys.insert(IpKey(ip));
  return keys;
}

// What a host's set is made of: its answer, then the addresses that left it.
std::vector<Ip> Carried(const HostnameResolver::HostState& st) {
  std::vector<Ip> all = st.answer;
  for (const auto& r : st.replaced) all.push_back(r.ip);
  return all;
}

}  // namespace

std::string SomeNames(const std::vector<std::string>& names) {
  constexpr size_t kNamed = 5;
  std::string out;
  for (size_t i = 0; i < names.size() && i < kNamed; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > kNamed) out += " and " + std::to_string(names.size() - kNamed) + " more";
  return out;
}

// A name waiting its turn in a pass, and the watching of it (HostState::added)
// the lookup is for: a name dropped and taken up again meanwhile is another.
struct HostnameResolver::Due {
  std::string host;
  uint64_t added = 0;
};

struct HostnameResolver::LookupAnswer {
  Due due;
  std::vector<DnsAnswer> found;
};

// What one pass shares with its lookup threads: the answers in and not yet
// taken, and when each running lookup began. A stopped pass leaves its
// threads behind (a system lookup cannot be cancelled); they hold this and
// the resolver, so nothing they touch goes away under them.
struct HostnameResolver::LookupPass {
  using Clock = std::chrono::steady_clock;

  // A lookup on its thread. One whose name the rules dropped meanwhile is
  // no longer wanted: it holds no place, its answer is not taken, and only
  // kMaxLookupThreadsAlive still counts it.
  struct Running {
    Clock::time_point begun;
    Due due;
    bool wanted = true;
  };

  std::shared_ptr<IDnsResolver> resolver;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<LookupAnswer> answers;      // guarded by mutex
  std::map<uint64_t, Running> running;    // by lookup number, so in the order begun; guarded by mutex
  size_t wanted = 0;                      // entries of `running` still wanted; guarded by mutex
  uint64_t lookups = 0;                   // guarded by mutex
  bool stopping = false;                  // guarded by mutex
  bool woken = false;                     // names were added or places freed; guarded by mutex
  // Names wait because every lookup thread is taken, and the log said so.
  bool threads_taken_said = false;        // guarded by mutex

  // The wanted lookups that still hold a place (begun less than
  // kSlowLookup ago), and when the first of them began.
  size_t HoldingPlacesLocked(Clock::time_point now, Clock::time_point& oldest) const {
    size_t holding = 0;
    for (auto it = running.rbegin(); it != running.rend() && now - it->second.begun < kSlowLookup; ++it) {
      if (!it->second.wanted) continue;
      ++holding;
      oldest = it->second.begun;
    }
    return holding;
  }

  // Every thread a lookup may have is taken: by lookups of names still
  // watched, or by all lookups alive.
  bool ThreadsTakenLocked() const { return wanted >= kMaxLookupThreads || running.size() >= kMaxLookupThreadsAlive; }

  // Whether another lookup may start now.
  bool HasPlaceLocked(Clock::time_point now) const {
    Clock::time_point oldest;
    return !stopping && !ThreadsTakenLocked() && HoldingPlacesLocked(now, oldest) < kMaxConcurrentLookups;
  }

  // Gives back the places of the running lookups of `host`, a name the
  // rules dropped; returns whether any was freed.
  bool AbandonLocked(const std::string& host) {
    bool freed = false;
    for (auto& [number, lookup] : running) {
      if (!lookup.wanted || lookup.due.host != host) continue;
      lookup.wanted = false;
      --wanted;
      freed = true;
    }
    return freed;
  }

  static void LookUp(const std::shared_ptr<LookupPass>& pass, uint64_t number, Due due) {
    std::vector<DnsAnswer> found = pass->resolver->Resolve(due.host);
    std::lock_guard<std::mutex> lock(pass->mutex);
    auto it = pass->running.find(number);
    if (it != pass->running.end()) {
      if (it->second.wanted) --pass->wanted;
      pass->running.erase(it);
    }
    pass->answers.push_back({std::move(due), std::move(found)});
    pass->cv.notify_all();
  }
};

HostnameResolver::HostnameResolver(std::shared_ptr<IDnsResolver> resolver, IClock* clock)
    : resolver_(std::move(resolver)), clock_(clock ? clock : SystemClock::Default()) {}

void HostnameResolver::Stop() {
  std::shared_ptr<LookupPass> pass;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    pass = pass_;
  }
  if (!pass) return;
  {
    std::lock_guard<std::mutex> lock(pass->mutex);
    pass->stopping = true;
  }
  pass->cv.notify_all();
}

void HostnameResolver::SetHosts(const std::set<std::string>& hosts) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> dropped;
  for (const auto& [host, st] : states_) {
    if (hosts.count(host) == 0) dropped.push_back(host);
  }
  for (const std::string& host : dropped) states_.erase(host);
  const uint64_t call = ++set_hosts_calls_;
  bool added = false;
  for (const auto& host : hosts) {
    auto [it, inserted] = states_.try_emplace(host);
    if (inserted) it->second.added = call;
    added = added || inserted;
  }
  // A pass in flight looks the new names up at once; it skips those no
  // longer watched when their turn comes, and the lookups of dropped names
  // that still run give their places back at once (a lookup that never
  // returns then keeps only its thread).
  if (!pass_) return;
  bool freed = false;
  {
    std::lock_guard<std::mutex> pass_lock(pass_->mutex);
    for (const std::string& host : dropped) freed = pass_->AbandonLocked(host) || freed;
    if (!added && !freed) return;
    pass_->woken = true;
  }
  pass_->cv.notify_all();
}

void HostnameResolver::OnChange(ChangeCallback cb) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_pass_change_ = std::move(cb);
}

void HostnameResolver::OnHostnameResolutionFailed(FailureCallback cb) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_failure_ = std::move(cb);
}

int64_t HostnameResolver::ClampTtl(int64_t seconds) {
  if (seconds < 60) return 60;
  return seconds < 600 ? seconds : 600;
}

int64_t HostnameResolver::ReplacedAddressLifetimeSeconds(int64_t answer_ttl) {
  return answer_ttl > 0 ? ClampTtl(answer_ttl) : ClampTtl(std::numeric_limits<int64_t>::max());
}

int64_t HostnameResolver::FailureBackoffSeconds(int32_t failures) {
  if (failures < 4) return 60;
  if (failures == 4) return 120;
  return 240;
}

std::map<std::string, std::vector<Ip>> HostnameResolver::ListsLocked() const {
  std::map<std::string, std::vector<Ip>> lists;
  for (const auto& [host, st] : states_) lists[host] = st.ips;
  return lists;
}

std::map<std::string, std::vector<Ip>> HostnameResolver::Lists() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ListsLocked();
}

void HostnameResolver::QueueDueLocked(int64_t now, std::deque<Due>& queue) {
  bool queued = false;
  for (auto& [host, st] : states_) {
    if (st.in_flight) continue;
    const bool fresh = !st.resolved_once && st.failures == 0;
    if (fresh || now >= st.next_due) {
      st.in_flight = true;
      queue.push_back({host, st.added});
      queued = true;
    }
  }
  if (!queued) return;
  // Names never looked up go first (a host just saved takes the first
  // place that frees, ahead of names looked up again after failing), then
  // those whose connections no rule can match yet; among them, those the
  // rules took up last. A name no longer watched keeps its place until its
  // turn skips it.
  const auto state_of = [this](const Due& due) -> const HostState* {
    auto it = states_.find(due.host);
    return it == states_.end() || it->second.added != due.added ? nullptr : &it->second;
  };
  const auto never_looked_up = [&](const Due& due) {
    const HostState* st = state_of(due);
    return st != nullptr && !st->resolved_once && st->failures == 0;
  };
  const auto known = [&](const Due& due) {
    const HostState* st = state_of(due);
    return st == nullptr || !st->answer.empty() || !st->replaced.empty();
  };
  std::stable_sort(queue.begin(), queue.end(), [&](const Due& a, const Due& b) {
    const bool a_new = never_looked_up(a), b_new = never_looked_up(b);
    if (a_new != b_new) return a_new;
    const bool a_known = known(a), b_known = known(b);
    if (a_known != b_known) return !a_known;
    if (a.added != b.added) return a.added > b.added;
    return a.host < b.host;
  });
}

void HostnameResolver::StartLookups(const std::shared_ptr<LookupPass>& pass, std::deque<Due>& queue) {
  while (!queue.empty()) {
    const auto now = LookupPass::Clock::now();
    {
      std::unique_lock<std::mutex> lock(pass->mutex);
      if (!pass->HasPlaceLocked(now)) {
        // Said once for each time names are left waiting on threads held by
        // lookups that have not returned (their names show as unresolved).
        if (pass->stopping || !pass->ThreadsTakenLocked() || pass->threads_taken_said) return;
        pass->threads_taken_said = true;
        const size_t watched = pass->wanted, alive = pass->running.size();
        lock.unlock();
        log_warnf("hostname resolver: every lookup thread is held by a lookup that has not returned (%zu of %zu "
                  "for names in the rules, %zu of %zu in all); %zu host %s for one to end\n",
                  watched, kMaxLookupThreads, alive, kMaxLookupThreadsAlive, queue.size(),
                  queue.size() == 1 ? "name waits" : "names wait");
        return;
      }
    }
    Due due = std::move(queue.front());
    queue.pop_front();
    uint64_t number = 0;
    {
      // Both locks, so that a name dropped meanwhile is either skipped here
      // or found running by SetHosts.
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = states_.find(due.host);
      if (it == states_.end() || it->second.added != due.added) continue;  // no longer watched
      std::lock_guard<std::mutex> pass_lock(pass->mutex);
      number = ++pass->lookups;
      pass->running.emplace(number, LookupPass::Running{now, due});
      ++pass->wanted;
    }
    try {
      std::thread([pass, number, due] { LookupPass::LookUp(pass, number, due); }).detach();
      continue;
    } catch (const std::system_error&) {
    }
    // No thread to be had: the lookup waits for one of those running to
    // end, or runs here when none does.
    bool alone = false;
    {
      std::lock_guard<std::mutex> lock(pass->mutex);
      if (pass->running.at(number).wanted) --pass->wanted;
      pass->running.erase(number);
      alone = pass->running.empty();
    }
    if (!alone) {
      queue.push_front(std::move(due));
      return;
    }
    LookupPass::LookUp(pass, number, std::move(due));
  }
  std::lock_guard<std::mutex> lock(pass->mutex);
  pass->threads_taken_said = false;
}

std::map<std::string, std::vector<Ip>> HostnameResolver::ResolveNow() {
  auto pass = std::make_shared<LookupPass>();
  pass->resolver = resolver_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return ListsLocked();
    pass_ = pass;
  }
  // Names that come due while a long pass runs (a name whose first lookup
  // failed, say) are looked up within this much of their time.
  constexpr auto kRecheck = std::chrono::seconds(1);
  std::deque<Due> queue;  // due names waiting for a place, in the order they start
  bool took = false;
  for (;;) {
    // Lookups run without the lock so a slow resolver never blocks SetHosts,
    // and on threads of their own, so a stop can leave the pass at once even
    // while a lookup never returns.
    if (pass->resolver) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        QueueDueLocked(clock_->Now(), queue);
      }
      StartLookups(pass, queue);
    }
    std::vector<LookupAnswer> answers;
    bool running = false;
    {
      std::unique_lock<std::mutex> lock(pass->mutex);
      if (!pass->running.empty()) {
        // Woken by an answer, a name added, a stop, or (when names wait for
        // a place) the first running lookup turning slow.
        LookupPass::Clock::duration wait = kRecheck;
        const auto now = LookupPass::Clock::now();
        LookupPass::Clock::time_point oldest;
        if (!queue.empty() && pass->HoldingPlacesLocked(now, oldest) >= kMaxConcurrentLookups) {
          wait = std::min(wait, oldest + kSlowLookup - now);
        }
        pass->cv.wait_for(lock, wait, [&] { return pass->stopping || pass->woken || !pass->answers.empty(); });
      }
      if (pass->stopping) break;
      pass->woken = false;
      answers.swap(pass->answers);
      running = !pass->running.empty();
    }
    if (!answers.empty()) {
      TakeAnswers(answers);
      took = true;
    }
    if (running || !queue.empty()) continue;
    // Done once nothing is in flight and nothing more has come due.
    bool due_now = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const int64_t now = clock_->Now();
      for (const auto& [host, st] : states_) {
        if (!st.in_flight && ((!st.resolved_once && st.failures == 0) || now >= st.next_due)) due_now = true;
      }
    }
    if (due_now && pass->resolver) continue;
    // A pass without lookups still ends what has had its lifetime.
    if (!took) TakeAnswers({});
    std::lock_guard<std::mutex> lock(mutex_);
    pass_.reset();
    return ListsLocked();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  pass_.reset();
  return ListsLocked();
}

void HostnameResolver::TakeAnswers(const std::vector<LookupAnswer>& answers) {
  ChangeCallback on_pass_change;
  FailureCallback on_failure;
  std::vector<std::pair<std::string, int32_t>> failures;
  std::vector<std::pair<std::string, std::vector<Ip>>> changes;
  bool cut_changed = false;
  AddressCut cut;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    on_pass_change = on_pass_change_;
    on_failure = on_failure_;
    const int64_t now2 = clock_->Now();
    for (auto& [host, st] : states_) {
      const size_t before = st.replaced.size();
      std::erase_if(st.replaced, [now2](const Replaced& r) { return r.until <= now2; });
      if (st.replaced.size() != before) st.answered = true;
      // What an earlier run left out goes once its lifetime is over and the
      // name has answered since.
      if (st.left_out_before > 0 && now2 >= st.left_out_until && st.resolved_once) {
        st.left_out_before = 0;
        st.answered = true;
      }
    }
    for (const LookupAnswer& answer : answers) {
      auto it = states_.find(answer.due.host);
      // Dropped while the lookup ran (and maybe watched again since, with a
      // lookup of its own).
      if (it == states_.end() || it->second.added != answer.due.added) continue;
      HostState& st = it->second;
      st.in_flight = false;
      const auto& list = answer.found;
      std::vector<Ip> distinct = DistinctAddresses(list);
      if (distinct.empty()) {  // no answer, or none that is an address: the last good set stays
        st.failures += 1;
        st.next_due = now2 + FailureBackoffSeconds(st.failures) * kNsPerSecond;
        if (st.failures >= 3) failures.emplace_back(answer.due.host, st.failures);
        continue;
      }
      st.failures = 0;
      int64_t ttl = 0;
      for (const auto& a : list) {
        if (ttl == 0) {
          ttl = a.ttl;
        } else if (a.ttl >= 1 && a.ttl < ttl) {
          ttl = a.ttl;
        }
      }
      // What left the answer may still sit in a tool's own cache: it stays
      // in the set for as long. What came back is the answer's again.
      const std::set<std::string> answer_keys = KeysOf(distinct);
      std::erase_if(st.replaced, [&](const Replaced& r) { return answer_keys.count(IpKey(r.ip)) > 0; });
      const int64_t until = now2 + ReplacedAddressLifetimeSeconds(st.answer_ttl) * kNsPerSecond;
      for (Ip& ip : st.answer) {
        if (answer_keys.count(IpKey(ip)) == 0) st.replaced.push_back({std::move(ip), until});
      }
      st.answer = std::move(distinct);
      st.answer_ttl = ttl;
      st.answered = true;
      // Left out before, and no longer in the answer, an address may still
      // sit in a tool's cache: it stays counted for its lifetime.
      if (now2 >= st.left_out_until) st.left_out_before = 0;
      st.resolved_once = true;
      st.next_due = now2 + ClampTtl(ttl) * kNsPerSecond;
    }
    cut_changed = ApplyBudgetLocked(changes);
    cut = cut_;
    NoteUnresolvedLocked();
  }
  if (on_failure) {
    for (const auto& [host, count] : failures) on_failure(host, count);
  }
  if (on_pass_change && (cut_changed || !changes.empty())) on_pass_change(changes, cut);
}

bool HostnameResolver::ApplyBudgetLocked(std::vector<std::pair<std::string, std::vector<Ip>>>& changes) {
  std::vector<size_t> wanted;
  wanted.reserve(states_.size());
  for (const auto& [host, st] : states_) {
    wanted.push_back(st.answer.size() + st.replaced.size() + st.left_out_before);
  }
  const size_t budget = orvane::protocol::kMaxResolvedAddresses;
  const std::vector<size_t> shares = FairShares(wanted, budget);
  AddressCut cut;
  size_t resolved = 0;
  size_t i = 0;
  for (auto& [host, st] : states_) {
    const size_t known = st.answer.size() + st.replaced.size();
    const size_t carried = known + st.left_out_before;
    const size_t keep = std::min(shares[i++], known);
    resolved += carried;
    if (keep < carried) {
      cut.addresses += carried - keep;
      cut.hosts.push_back(host);
      cut.lost.push_back(carried - keep);
    }
    // The same answer at the same share keeps the same set.
    if (!st.answered && keep == st.ips.size()) continue;
    st.answered = false;
    std::vector<Ip> ips = KeepFairly(Carried(st), keep);
    std::set<std::string> keys = KeysOf(ips);
    const bool changed = keys != st.ip_keys;
    st.ips = std::move(ips);
    st.ip_keys = std::move(keys);
    if (changed) changes.emplace_back(host, st.ips);
  }
  if (cut == cut_) return false;
  if (cut.addresses > 0) {
    Logger& log = Logger::Instance();
    if (log.level() >= LogLevel::kWarn && resolved > budget) {
      log.Emit(LogLevel::kWarn,
               "hostname resolver: the rules' host names resolved to %zu addresses, more than the %zu the network "
               "state carries; %zu %s left out, of %s",
               resolved, budget, cut.addresses, cut.addresses == 1 ? "is" : "are", SomeNames(cut.hosts).c_str());
    } else if (log.level() >= LogLevel::kWarn) {
      // Within the budget: the cut is what an earlier run left out, or kept
      // addresses that did not read, of names that have not answered since.
      log.Emit(LogLevel::kWarn,
               "hostname resolver: %zu %s of %s, left out before or not read back, %s missing until %s again",
               cut.addresses, cut.addresses == 1 ? "address" : "addresses", SomeNames(cut.hosts).c_str(),
               cut.addresses == 1 ? "is" : "are", cut.hosts.size() == 1 ? "the name answers" : "the names answer");
    }
  } else {
    log_printf("hostname resolver: every resolved address is carried again\n");
  }
  cut_ = std::move(cut);
  return true;
}

std::map<std::string, std::vector<Ip>> HostnameResolver::Restore(const std::map<std::string, std::vector<Ip>>& kept,
                                                                 const std::map<std::string, size_t>& left_out) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [host, st] : states_) {
    if (st.resolved_once || !st.answer.empty()) continue;
    auto it = kept.find(host);
    if (it == kept.end()) continue;
    std::vector<DnsAnswer> listed;
    for (const Ip& ip : it->second) listed.push_back(DnsAnswer{host, ip.address, ip.family, 0});
    st.answer = DistinctAddresses(listed);
    st.answer_ttl = 0;
    st.answered = true;
    if (auto lost = left_out.find(host); lost != left_out.end()) {
      st.left_out_before = lost->second;
      st.left_out_until = clock_->Now() + ReplacedAddressLifetimeSeconds(0) * kNsPerSecond;
    }
  }
  std::vector<std::pair<std::string, std::vector<Ip>>> changes;
  ApplyBudgetLocked(changes);
  return ListsLocked();
}

std::vector<std::string> HostnameResolver::UnresolvedLocked() const {
  std::vector<std::pair<uint64_t, const std::string*>> found;  // in name order
  for (const auto& [host, st] : states_) {
    if (st.answer.empty() && st.replaced.empty()) found.emplace_back(st.added, &host);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> names;
  names.reserve(found.size());
  for (const auto& [added, host] : found) names.push_back(*host);
  return names;
}

std::vector<std::string> HostnameResolver::Unresolved() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return UnresolvedLocked();
}

void HostnameResolver::NoteUnresolvedLocked() {
  std::vector<std::string> names = UnresolvedLocked();
  const bool grew = std::any_of(names.begin(), names.end(),
                                [this](const std::string& name) { return unresolved_logged_.count(name) == 0; });
  if (!grew) {
    if (names.size() == unresolved_logged_.size()) return;
    // Fewer: said once the lookups of those left are in, not at each answer
    // of a long pass.
    const bool waiting = std::any_of(names.begin(), names.end(),
                                     [this](const std::string& name) { return states_.at(name).in_flight; });
    if (waiting) return;
  }
  if (names.empty()) {
    log_printf("hostname resolver: every host name of the network rules has a known address again\n");
  } else {
    Logger& log = Logger::Instance();
    if (log.level() >= LogLevel::kWarn) {
      log.Emit(LogLevel::kWarn,
               "hostname resolver: %zu host %s of the network rules %s no known address, so rules cannot match "
               "connections to %s: %s",
               names.size(), names.size() == 1 ? "name" : "names", names.size() == 1 ? "has" : "have",
               names.size() == 1 ? "it" : "them", SomeNames(names).c_str());
    }
  }
  unresolved_logged_ = std::set<std::string>(names.begin(), names.end());
}

HostnameResolver::AddressCut HostnameResolver::Cut() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cut_;
}

std::set<std::string> ExtractHostsFromRules(const std::vector<NetworkRule>& rules) {
  std::set<std::string> hosts;
  for (const auto& rule : rules) {
    for (const auto& d : rule.destinations) {
      if (d.kind == Destination::kHost && !d.value.empty()) hosts.insert(d.value);
    }
  }
  return hosts;
}

}  // namespace vantorell::applist
