#include "daemon/applist/hostname_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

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
}  // namespace

HostnameResolver::HostnameResolver(IDnsResolver* resolver, IClock* clock)
    : resolver_(resolver), clock_(clock ? clock : SystemClock::Default()) {}

void HostnameResolver::SetHosts(const std::set<std::string>& hosts) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = states_.begin(); it != states_.end();) {
    if (hosts.count(it->first) == 0) {
      it = states_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& host : hosts) states_.try_emplace(host);
}

void HostnameResolver::OnIpSetChange(IpSetCallback cb) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_change_ = std::move(cb);
}

void HostnameResolver::OnHostnameResolutionFailed(FailureCallback cb) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_failure_ = std::move(cb);
}

int64_t HostnameResolver::ClampTtl(int64_t seconds) {
  if (seconds < 60) return 60;
  return seconds < 600 ? seconds : 600;
}

int64_t HostnameResolver::FailureBackoffSeconds(int32_t failures) {
  if (failures < 4) return 60;
  if (failures == 4) return 120;
  return 240;
}

std::map<std::string, std::vector<Ip>> HostnameResolver::ResolveNow() {
  std::vector<std::string> due;
  IpSetCallback on_change;
  FailureCallback on_failure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = clock_->Now();
    on_change = on_change_;
    on_failure = on_failure_;
    for (const auto& [host, st] : states_) {
      const bool fresh = !st.resolved_once && st.failures == 0;
      if (fresh || now >= st.next_due) due.push_back(host);
    }
  }

  // Lookups run without the lock so a slow resolver never blocks SetHosts,
  // and several at once: one slow name must not hold up all the others.
  std::vector<std::vector<DnsAnswer>> answers(due.size());
  if (resolver_ && !due.empty()) {
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i = next.fetch_add(1); i < due.size(); i = next.fetch_add(1)) answers[i] = resolver_->Resolve(due[i]);
    };
    std::vector<std::thread> helpers;
    const size_t extra = std::min(due.size(), kMaxConcurrentLookups) - 1;
    for (size_t t = 0; t < extra; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer helpers: the lookups still all run, just fewer at once
      }
    }
    work();
    for (auto& helper : helpers) helper.join();
  }

  std::vector<std::pair<std::string, int32_t>> failures;
  std::vector<std::pair<std::string, std::vector<Ip>>> changes;
  std::map<std::string, std::vector<Ip>> result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now2 = clock_->Now();
    for (size_t i = 0; i < due.size(); ++i) {
      auto it = states_.find(due[i]);
      if (it == states_.end()) continue;  // dropped while the lookup ran
      HostState& st = it->second;
      const auto& list = answers[i];
      if (list.empty()) {
        st.failures += 1;
        st.next_due = now2 + FailureBackoffSeconds(st.failures) * kNsPerSecond;
        if (st.failures >= 3) failures.emplace_back(due[i], st.failures);
        continue;
      }
      st.failures = 0;
      std::vector<Ip> ips;
      std::set<std::string> keys;
      int64_t ttl = 0;
      for (const auto& a : list) {
        Ip ip{a.address, a.family};
        keys.insert(IpKey(ip));
        ips.push_back(std::move(ip));
        if (ttl == 0) {
          ttl = a.ttl;
        } else if (a.ttl >= 1 && a.ttl < ttl) {
          ttl = a.ttl;
        }
      }
      const bool changed = keys != st.ip_keys;
      st.ips = std::move(ips);
      st.ip_keys = std::move(keys);
      st.resolved_once = true;
      st.next_due = now2 + ClampTtl(ttl) * kNsPerSecond;
      if (changed) changes.emplace_back(due[i], st.ips);
    }
    for (const auto& [host, st] : states_) result[host] = st.ips;
  }
  if (on_failure) {
    for (const auto& [host, count] : failures) on_failure(host, count);
  }
  if (on_change) {
    for (const auto& [host, ips] : changes) on_change(host, ips);
  }
  return result;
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
