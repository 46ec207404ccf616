#include "daemon/applist/network_state_publisher.h"

#include "daemon/applist/local_policy_store.h"
#include "daemon/applist/network_state_compiler.h"
#include "daemon/core/base/logger.h"
#include "shared/protocol/network_state_limits.h"

namespace vantorell::applist {

NetworkStatePublisher::NetworkStatePublisher(const LocalPolicyStore* store, const WatchAppList* watch)
    : store_(store), watch_(watch) {}

void NetworkStatePublisher::SetBroadcaster(Broadcaster broadcaster) {
  std::lock_guard<std::mutex> lock(mutex_);
  broadcaster_ = std::move(broadcaster);
}

bool NetworkStatePublisher::SetOrgPolicy(std::shared_ptr<const OrgNetworkPolicy> org) {
  std::function<void()> activated;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool newly_active = !org_ && org;
    org_ = std::move(org);
    if (!newly_active) return false;
    activated = org_activated_;
  }
  // Outside the lock: the hook stores rows and may read the policy again.
  if (activated) activated();
  return true;
}

void NetworkStatePublisher::SetOrgPolicyActivatedHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  org_activated_ = std::move(hook);
}

std::shared_ptr<const OrgNetworkPolicy> NetworkStatePublisher::org_policy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return org_;
}

MergedNetworkRules NetworkStatePublisher::Merge() const {
  std::shared_ptr<const OrgNetworkPolicy> org = org_policy();
  std::shared_ptr<const LocalPolicy> local = store_ ? store_->GetSnapshot() : nullptr;
  static const PolicyDocument kEmpty;
  return MergeNetworkRules(org.get(), local ? static_cast<const PolicyDocument&>(*local) : kEmpty);
}

std::string NetworkStatePublisher::BuildPayloadLocked() {
  std::shared_ptr<const LocalPolicy> local = store_ ? store_->GetSnapshot() : nullptr;
  static const PolicyDocument kEmpty;
  MergedNetworkRules merged =
      MergeNetworkRules(org_.get(), local ? static_cast<const PolicyDocument&>(*local) : kEmpty);
  if (!merged.ok) {
    // Both admissions refuse a merge over the cap; the rules go out as they
    // are, since the filter has no better list to fall back on.
    log_printf("BuildNetworkStatePayloadLocked: BUG \u2014 merged network rules exceed cap post-admission "
               "(org_count=%zu total=%zu): %s\n",
               static_cast<size_t>(merged.org_count), merged.rules.size(), merged.error.c_str());
  }
  std::shared_ptr<const WatchAppListSnapshot> watch =
      watch_ ? watch_->GetSnapshot() : std::make_shared<const WatchAppListSnapshot>();
  const uint64_t version = version_.fetch_add(1) + 1;
  std::string payload = NetworkStateCompiler::Compile(merged, ipsets_, *watch, version);
  if (payload.size() + 1 > orvane::protocol::kMaxNetworkStateBytes) {
    // Admission keeps every input within the bounds the limit is derived
    // from, so only a policy stored before a bound existed can get here.
    // Nothing is sent: a state cut to fit (without addresses, say) would
    // open what its rules close, so the filter keeps the last state it had
    // and the status names this one.
    const bool first = !too_large_.exchange(true);
    too_large_bytes_.store(payload.size() + 1);
    if (first) {
      log_printf("BuildNetworkStatePayloadLocked: BUG \u2014 network state of %zu bytes exceeds its %zu-byte limit; "
                 "not sent, the network filter keeps its last state\n",
                 payload.size() + 1, orvane::protocol::kMaxNetworkStateBytes);
    }
    return std::string();
  }
  if (too_large_.exchange(false)) log_printf("BuildNetworkStatePayloadLocked: network state fits again\n");
  payload += '\n';
  return payload;
}

std::string NetworkStatePublisher::BuildPayload() {
  std::lock_guard<std::mutex> lock(mutex_);
  return BuildPayloadLocked();
}

void NetworkStatePublisher::Republish() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string payload = BuildPayloadLocked();
  if (!payload.empty() && broadcaster_) broadcaster_(payload);
}

void NetworkStatePublisher::OnIpSetChange(const std::string& host, const std::vector<Ip>& ips) {
  std::lock_guard<std::mutex> lock(mutex_);
  ipsets_[host] = ips;
  std::string payload = BuildPayloadLocked();
  if (!payload.empty() && broadcaster_) broadcaster_(payload);
}

void NetworkStatePublisher::StoreIpSet(const std::string& host, const std::vector<Ip>& ips) {
  std::lock_guard<std::mutex> lock(mutex_);
  ipsets_[host] = ips;
}

}  // namespace vantorell::applist
