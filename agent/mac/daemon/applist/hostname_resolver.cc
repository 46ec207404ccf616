#include "daemon/applist/hostname_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "daemon/applist/address_budget.h"
#include "daemon/core/base/logger.h"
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
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  struct addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
    if (res) freeaddrinfo(res);
    return answers;
  }
  for (const struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    char buf[46];
    const void* addr = nullptr;
    if (ai->ai_family == AF_INET && ai->ai_addr) {
      addr = &reinterpret_cast<const struct sockaddr_in*>(ai->ai_addr)->sin_addr;
    } else if (ai->ai_family == AF_INET6 && ai->ai_addr) {
      addr = &reinterpret_cast<const struct sockaddr_in6*>(ai->ai_addr)->sin6_addr;
    } else {
      continue;
    }
    if (inet_ntop(ai->ai_family, addr, buf, sizeof(buf)) == nullptr) continue;
    answers.push_back(DnsAnswer{host, buf, ai->ai_family, 0});
  }
  freeaddrinfo(res);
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

// The first names of a list, as a log line can carry them.
std::string SomeNames(const std::vector<std::string>& names) {
  constexpr size_t kNamed = 5;
  std::string out;
  for (size_t i = 0; i < names.size() && i < kNamed; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > kNamed) out += " and " + std::to_string(names.size() - kNamed) + " more";
  return out;
}
}  // namespace

// What one pass shares with its lookup threads. A pass looks names up in
// groups: those due when it begins, then those added or come due while it
// runs, each group on threads of its own, so a name added by a rule change
// is looked up at once even while every thread of the first group waits on
// a slow name; each group's answers are taken as soon as its lookups are
// all in. A stopped pass leaves its threads behind (a system lookup cannot
// be cancelled); they hold this and the resolver, so nothing they touch goes
// away under them.
struct HostnameResolver::LookupGroup {
  std::vector<std::string> due;
  std::atomic<size_t> next{0};
  // Guarded by the pass's mutex. No answer: the lookup was skipped, its
  // name no longer watched.
  std::vector<std::optional<std::vector<DnsAnswer>>> answers;
  size_t done = 0;
  bool taken = false;  // its answers were applied
};

struct HostnameResolver::LookupPass {
  using Group = LookupGroup;

  std::shared_ptr<IDnsResolver> resolver;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::shared_ptr<Group>> groups;  // guarded by mutex
  std::set<std::string> dropped;               // names no longer watched; guarded by mutex
  bool stopping = false;                       // guarded by mutex
  bool woken = false;                          // names were added; guarded by mutex

  // Whether the name's lookup should run: false once the pass is stopped
  // (`stop` set) or the name is no longer watched.
  bool ShouldLookUp(const std::string& host, bool& stop) {
    std::lock_guard<std::mutex> lock(mutex);
    stop = stopping;
    return !stopping && dropped.count(host) == 0;
  }

  bool AnyFinishedLocked() const {
    for (const auto& g : groups) {
      if (!g->taken && g->done == g->due.size()) return true;
    }
    return false;
  }

  // Takes names of the group until none is left or the pass is stopped.
  static void Work(const std::shared_ptr<LookupPass>& pass, const std::shared_ptr<Group>& group) {
    for (size_t i = group->next.fetch_add(1); i < group->due.size(); i = group->next.fetch_add(1)) {
      bool stop = false;
      std::optional<std::vector<DnsAnswer>> found;
      if (pass->ShouldLookUp(group->due[i], stop)) found = pass->resolver->Resolve(group->due[i]);
      if (stop) return;
      std::lock_guard<std::mutex> lock(pass->mutex);
      group->answers[i] = std::move(found);
      ++group->done;
      pass->cv.notify_all();
    }
  }

  // Starts the group's lookups, at most kMaxConcurrentLookups at once on
  // threads of their own; with no thread at all, looks them up here.
  static void Start(const std::shared_ptr<LookupPass>& pass, const std::shared_ptr<Group>& group) {
    size_t started = 0;
    const size_t helpers = std::min(group->due.size(), kMaxConcurrentLookups);
    for (; started < helpers; ++started) {
      try {
        std::thread([pass, group] { Work(pass, group); }).detach();
      } catch (const std::system_error&) {
        break;  // fewer threads: the lookups still all run, just fewer at once
      }
    }
    if (started == 0) Work(pass, group);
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
  for (auto it = states_.begin(); it != states_.end();) {
    if (hosts.count(it->first) == 0) {
      dropped.push_back(it->first);
      it = states_.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<std::string> added;
  for (const auto& host : hosts) {
    if (states_.try_emplace(host).second) added.push_back(host);
  }
  if (!pass_ || (dropped.empty() && added.empty())) return;
  // A pass in flight skips the names no longer watched and looks the new
  // ones up at once, beside the lookups it waits on.
  {
    std::lock_guard<std::mutex> pass_lock(pass_->mutex);
    for (const auto& host : dropped) pass_->dropped.insert(host);
    for (const auto& host : added) pass_->dropped.erase(host);
    if (!added.empty()) pass_->woken = true;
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

std::vector<std::string> HostnameResolver::TakeDueLocked(int64_t now) {
  std::vector<std::string> due;
  for (auto& [host, st] : states_) {
    if (st.in_flight) continue;
    const bool fresh = !st.resolved_once && st.failures == 0;
    if (fresh || now >= st.next_due) {
      st.in_flight = true;
      due.push_back(host);
    }
  }
  return due;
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
  bool took = false;
  for (;;) {
    // Lookups run without the lock so a slow resolver never blocks SetHosts,
    // and several at once: one slow name must not hold up all the others.
    // They run on threads of their own, so a stop can leave the pass at once
    // even while a lookup never returns.
    auto group = std::make_shared<LookupGroup>();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      group->due = pass->resolver ? TakeDueLocked(clock_->Now()) : std::vector<std::string>{};
    }
    if (!group->due.empty()) {
      group->answers.resize(group->due.size());
      {
        std::lock_guard<std::mutex> lock(pass->mutex);
        pass->groups.push_back(group);
      }
      LookupPass::Start(pass, group);
    }
    std::vector<std::shared_ptr<LookupGroup>> finished;
    bool in_flight = false;
    {
      std::unique_lock<std::mutex> lock(pass->mutex);
      const bool any_running = std::any_of(pass->groups.begin(), pass->groups.end(),
                                           [](const auto& g) { return g->done < g->due.size(); });
      if (any_running) {
        pass->cv.wait_for(lock, kRecheck, [&] { return pass->stopping || pass->woken || pass->AnyFinishedLocked(); });
      }
      if (pass->stopping) break;
      pass->woken = false;
      for (const auto& g : pass->groups) {
        if (g->taken) continue;
        if (g->done == g->due.size()) {
          g->taken = true;
          finished.push_back(g);
        } else {
          in_flight = true;
        }
      }
    }
    if (!finished.empty()) {
      TakeAnswers(finished);
      took = true;
    }
    if (in_flight) continue;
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

void HostnameResolver::TakeAnswers(const std::vector<std::shared_ptr<LookupGroup>>& groups) {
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
    for (const auto& group : groups) {
      for (size_t i = 0; i < group->due.size(); ++i) {
        auto it = states_.find(group->due[i]);
        if (it == states_.end()) continue;  // dropped while the lookup ran
        HostState& st = it->second;
        st.in_flight = false;
        if (!group->answers[i]) continue;  // skipped: dropped, and watched again since
        const auto& list = *group->answers[i];
        std::vector<Ip> distinct = DistinctAddresses(list);
        if (distinct.empty()) {  // no answer, or none that is an address: the last good set stays
          st.failures += 1;
          st.next_due = now2 + FailureBackoffSeconds(st.failures) * kNsPerSecond;
          if (st.failures >= 3) failures.emplace_back(group->due[i], st.failures);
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
    if (log.level() >= LogLevel::kWarn) {
      log.Emit(LogLevel::kWarn,
               "hostname resolver: the rules' host names resolved to %zu addresses, more than the %zu the network "
               "state carries; %zu %s left out, of %s",
               resolved, budget, cut.addresses, cut.addresses == 1 ? "is" : "are", SomeNames(cut.hosts).c_str());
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
  std::vector<std::string> names;
  for (const auto& [host, st] : states_) {
    if (st.answer.empty() && st.replaced.empty()) names.push_back(host);
  }
  return names;
}

std::vector<std::string> HostnameResolver::Unresolved() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return UnresolvedLocked();
}

void HostnameResolver::NoteUnresolvedLocked() {
  std::vector<std::string> names = UnresolvedLocked();
  if (names == unresolved_logged_) return;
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
  unresolved_logged_ = std::move(names);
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
