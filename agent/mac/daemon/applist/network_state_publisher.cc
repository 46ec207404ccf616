#include "daemon/applist/network_state_publisher.h"

#include <set>
#include <utility>

#include "daemon/applist/local_policy_store.h"
#include "daemon/applist/local_policy_validation.h"
#include "daemon/applist/network_state_compiler.h"
#include "daemon/core/base/logger.h"
#include "shared/protocol/network_state_digest.h"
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
    org_unreadable_.store(false);
    if (!newly_active) return false;
    activated = org_activated_;
  }
  // Outside the lock: the hook stores rows and may read the policy again.
  if (activated) activated();
  return true;
}

void NetworkStatePublisher::WithholdForUnreadableOrgPolicy() {
  std::lock_guard<std::mutex> lock(mutex_);
  org_unreadable_.store(true);
}

void NetworkStatePublisher::SetOrgPolicyActivatedHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  org_activated_ = std::move(hook);
}

namespace {

// Whether an enabled rule denies some loopback connection: while the rules
// are withheld, the filter then blocks the tools' loopback connections too.
bool DeniesLoopback(const MergedNetworkRules& merged) {
  for (const NetworkRule& rule : merged.rules) {
    if (rule.enabled && rule.action == RuleAction::kDeny && rule.match_loopback) return true;
  }
  return false;
}

const char* LoopbackWords(bool blocked) {
  return blocked ? "loopback too, which a rule in force denies in part" : "loopback aside";
}

// The cut hosts that an enabled deny rule names, in the cut's order. A cut
// host named only by allow rules closes more than its rules say, never less.
std::vector<std::string> DeniedHostsCut(const MergedNetworkRules& merged, const std::vector<std::string>& cut) {
  std::vector<std::string> denied;
  if (cut.empty()) return denied;
  const std::set<std::string> lost(cut.begin(), cut.end());
  std::set<std::string> seen;
  for (const NetworkRule& rule : merged.rules) {
    if (!rule.enabled || rule.action != RuleAction::kDeny) continue;
    for (const Destination& d : rule.destinations) {
      if (d.kind == Destination::kHost && lost.count(d.value) > 0 && seen.insert(d.value).second) {
        denied.push_back(d.value);
      }
    }
  }
  return denied;
}

// The first enabled deny rule holding a destination that does not read (kept
// by a version that let it be saved, the local file's or the organisation's
// cached copy): its id, or null. Such a destination may have meant any
// address of either family, and the state has no "every IPv6 address" to
// stand for it.
const NetworkRule* DenyWithUnreadDestination(const MergedNetworkRules& merged) {
  for (const NetworkRule& rule : merged.rules) {
    if (!rule.enabled || rule.action != RuleAction::kDeny) continue;
    for (const Destination& d : rule.destinations) {
      if (DestinationFault(d)) return &rule;
    }
  }
  return nullptr;
}

}  // namespace

void NetworkStatePublisher::SetToolNames(std::vector<std::string> names) {
  std::lock_guard<std::mutex> lock(mutex_);
  tool_names_ = std::move(names);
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
  const uint64_t version = version_.fetch_add(1) + 1;
  std::string payload = ComposePayloadLocked(version);
  published_.Note(version, orvane::protocol::NetworkStateDigest(payload), PublishedNetworkStates::Clock::now());
  return payload;
}

std::string NetworkStatePublisher::ComposePayloadLocked(uint64_t version) {
  std::shared_ptr<const WatchAppListSnapshot> watch =
      watch_ ? watch_->GetSnapshot() : std::make_shared<const WatchAppListSnapshot>();
  // Local rules nobody can read may have denied any host, loopback ones
  // too: no state built without them is safe, so the filter blocks every AI
  // tool's connection, the organisation's allows included, until a policy
  // is saved.
  if (store_ && store_->InForceInstead() == LocalPolicyStore::StandIn::kLockdown) {
    if (!lockdown_.exchange(true)) {
      log_printf("network state: the local rules can't be read; the network filter gets a state that blocks every "
                 "connection of the AI tools (loopback too) until a policy is saved\n");
    }
    return WithheldPayloadLocked(WithheldRules{"local_policy_unreadable", 0, 0, true}, *watch, version);
  }
  // The organisation's rules, lost, may have denied any host: the same.
  if (store_ && store_->OrgLockdown()) {
    if (!lockdown_.exchange(true)) {
      log_printf("network state: the organisation's policy is lost; the network filter gets a state that blocks "
                 "every connection of the AI tools (loopback too) until the server sends it\n");
    }
    return WithheldPayloadLocked(WithheldRules{"org_policy_lost", 0, 0, true}, *watch, version);
  }
  // The organisation's network rules kept on this device do not read: the
  // same, until the server sends ones that read.
  if (org_unreadable_.load()) {
    if (!lockdown_.exchange(true)) {
      log_printf("network state: the organisation's network rules kept on this device do not read; the network "
                 "filter gets a state that blocks every connection of the AI tools (loopback too) until the server "
                 "sends rules that read\n");
    }
    return WithheldPayloadLocked(WithheldRules{"org_policy_unreadable", 0, 0, true}, *watch, version);
  }
  if (lockdown_.exchange(false)) {
    log_printf("network state: the local rules are in force again; the network filter gets them\n");
  }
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
  // A deny whose destination does not read matches what it could mean only
  // by blocking every connection of the AI tools: the rules are withheld
  // until it is replaced (the policy's status names it).
  if (const NetworkRule* unread = DenyWithUnreadDestination(merged)) {
    const bool loopback_denied = DeniesLoopback(merged);
    if (!unread_deny_.exchange(true)) {
      log_printf("network state: deny rule '%s' has a destination that does not read; the network filter gets a "
                 "state that blocks every connection of the AI tools (%s) until it is replaced\n",
                 unread->id.c_str(), LoopbackWords(loopback_denied));
    }
    return WithheldPayloadLocked(WithheldRules{"destination_unreadable", 0, 0, loopback_denied}, *watch, version);
  }
  if (unread_deny_.exchange(false)) {
    log_printf("network state: every deny destination reads again; the network filter gets the rules\n");
  }
  // A deny rule whose host lost addresses to the cut would let a tool reach
  // those addresses: the rules are withheld as when they do not fit.
  const std::vector<std::string> denied_cut = DeniedHostsCut(merged, cut_hosts_);
  const bool loopback_denied = DeniesLoopback(merged);
  if (!denied_cut.empty()) {
    too_large_.store(false);
    if (!addresses_cut_.exchange(true)) {
      Logger& log = Logger::Instance();
      if (log.level() >= LogLevel::kWarn) {
        log.Emit(LogLevel::kWarn,
                 "network state: %zu host %s that deny rules name %s more addresses than the state carries (%s); the "
                 "network filter gets a state that blocks every connection of the AI tools (%s) until they fit "
                 "again",
                 denied_cut.size(), denied_cut.size() == 1 ? "name" : "names",
                 denied_cut.size() == 1 ? "resolves to" : "resolve to",
                 (denied_cut.front() + (denied_cut.size() > 1 ? ", \u2026" : "")).c_str(),
                 LoopbackWords(loopback_denied));
      }
    }
    return WithheldPayloadLocked(WithheldRules{"addresses_cut", 0, 0, loopback_denied}, *watch, version);
  }
  if (addresses_cut_.exchange(false)) {
    log_printf("network state: every address the denied host names resolve to fits again; the network filter gets "
               "the rules\n");
  }
  std::string payload = NetworkStateCompiler::Compile(merged, ipsets_, tool_names_, *watch, version);
  constexpr size_t kLimit = orvane::protocol::kMaxNetworkStateBytes;
  if (payload.size() + 1 <= kLimit) {
    if (too_large_.exchange(false)) {
      log_printf("network state: the rules in force fit again (%zu bytes); the network filter gets them whole\n",
                 payload.size() + 1);
    }
    payload += '\n';
    return payload;
  }
  // Admission keeps every input within the bounds the limit is derived
  // from, so only a policy stored before a bound existed, or more watched
  // processes than the limit counts, get here. A state cut to fit (without
  // addresses, say) would open what its rules close, and the filter's last
  // state would leave a tool started since ungoverned: the filter gets a
  // state that blocks every AI tool's connection instead, loopback aside
  // unless a rule in force denies some of it.
  const size_t full = payload.size() + 1;
  const bool first = !too_large_.exchange(true);
  too_large_bytes_.store(full);
  if (first) {
    log_printf("network state: the rules in force compile to %zu bytes, over the %zu-byte limit; the network filter "
               "gets a state that blocks every connection of the AI tools (%s) until they fit again\n",
               full, kLimit, LoopbackWords(loopback_denied));
  }
  return WithheldPayloadLocked(WithheldRules{"too_large", full, kLimit, loopback_denied}, *watch, version);
}

std::string NetworkStatePublisher::WithheldPayloadLocked(const WithheldRules& why, const WatchAppListSnapshot& watch,
                                                         uint64_t version) {
  constexpr size_t kLimit = orvane::protocol::kMaxNetworkStateBytes;
  std::string payload = NetworkStateCompiler::CompileWithheld(why, tool_names_, &watch, version);
  if (payload.size() + 1 > kLimit) {
    // Only more watched processes than the limit counts: the filter knows
    // the tools' processes by the tools' names on its own walk.
    payload = NetworkStateCompiler::CompileWithheld(why, tool_names_, nullptr, version);
    if (!watch_left_out_.exchange(true)) {
      log_printf("network state: %zu watched processes do not fit beside the tools' names; the network filter "
                 "knows them by the tools' names alone\n",
                 watch.size());
    }
    // Names an older file let grow past every bound: the filter still
    // blocks the tools it knows by itself.
    if (payload.size() + 1 > kLimit) payload = NetworkStateCompiler::CompileWithheld(why, {}, nullptr, version);
  } else {
    watch_left_out_.store(false);
  }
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
  if (broadcaster_) broadcaster_(payload);
}

void NetworkStatePublisher::StoreResolved(const std::vector<std::pair<std::string, std::vector<Ip>>>& changes,
                                          std::vector<std::string> cut_hosts) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [host, ips] : changes) ipsets_[host] = ips;
  cut_hosts_ = std::move(cut_hosts);
}

}  // namespace vantorell::applist
