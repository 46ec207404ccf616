// The daemon's network-state holder: the organisation network policy in
// force, the last address set of every host, and the payload builder that
// merges the rules, compiles the state and hands it to a broadcaster.
//
// Lock order: the caller's organisation-policy mutex (if any) before this
// object's mutex, never the reverse. The broadcaster runs under the mutex so
// payloads leave in version order; it must not call back into this object.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/applist/hostname_resolver.h"
#include "daemon/applist/network_merge.h"
#include "daemon/applist/network_state_compiler.h"
#include "daemon/applist/published_network_states.h"
#include "daemon/applist/watch_app_list.h"

namespace vantorell::applist {

class LocalPolicyStore;

class NetworkStatePublisher {
 public:
  using Broadcaster = std::function<void(const std::string& payload)>;

  NetworkStatePublisher(const LocalPolicyStore* store, const WatchAppList* watch);

  void SetBroadcaster(Broadcaster broadcaster);

  // The organisation network policy in force (null: none). Returns true when
  // it came into force where none was; the activation hook then runs, after
  // the mutex is released.
  bool SetOrgPolicy(std::shared_ptr<const OrgNetworkPolicy> org);
  // Runs each time an organisation network policy comes into force where
  // none was (the daemon's filter-unavailable catch-up).
  void SetOrgPolicyActivatedHook(std::function<void()> hook);
  std::shared_ptr<const OrgNetworkPolicy> org_policy() const;
  // The organisation network policy kept on this device does not read: its
  // denies could be anything, so every state withholds the rules and blocks
  // every connection of the AI tools (loopback too) until one that reads is
  // put in force (SetOrgPolicy clears it).
  void WithholdForUnreadableOrgPolicy();
  bool org_policy_unreadable() const { return org_unreadable_.load(); }

  // The merged rules of the current local policy and organisation policy.
  MergedNetworkRules Merge() const;


  // The AI tools' names (the daemon's known tools), carried by every state
  // so the filter can tell the tools' processes itself, also those the
  // watch list does not hold and while it has no state it can read.
  void SetToolNames(std::vector<std::string> names);

  // A new payload (the compiled state plus "\n") with the next version.
  // When the state would pass kMaxNetworkStateBytes, a denied host lost
  // addresses to the cut, or the store has locked the AI tools down for
  // local rules it could not read, the payload
  // is one that withholds the rules and blocks the AI tools' connections,
  // loopback aside (see state_too_large); never empty.
  std::string BuildPayload();
  // Builds a payload and broadcasts it when non-empty.
  void Republish();
  // Stores a resolver pass's changed sets together with the names whose
  // addresses the state cannot all carry (the resolver's cut), so that no
  // state is built from new sets under an old cut or the other way round.
  void StoreResolved(const std::vector<std::pair<std::string, std::vector<Ip>>>& changes,
                     std::vector<std::string> cut_hosts);

  uint64_t last_version() const { return version_.load(); }
  // Whether a network filter applying a state with `digest` enforces what
  // was published (published_network_states.h).
  FilterStateCheck CheckFilterState(const std::string& digest) const {
    return published_.Check(digest, PublishedNetworkStates::Clock::now());
  }
  // Whether the last build passed the limit (the filter was given the
  // blocking state in its place), and the size the rules would take.
  bool state_too_large() const { return too_large_.load(); }
  // Whether the last build withheld the rules because a host that an
  // enabled deny rule names lost addresses to the cut: a deny that misses
  // some of its host's addresses would let a tool reach them.
  bool addresses_cut() const { return addresses_cut_.load(); }
  size_t too_large_bytes() const { return too_large_bytes_.load(); }

 private:
  // A new payload, noted among the states published.
  std::string BuildPayloadLocked();
  std::string ComposePayloadLocked(uint64_t version);
  // The state that withholds the rules for `why`, with as much of the
  // watched list and the tools' names as fits.
  std::string WithheldPayloadLocked(const WithheldRules& why, const WatchAppListSnapshot& watch, uint64_t version);

  const LocalPolicyStore* store_;
  const WatchAppList* watch_;
  mutable std::mutex mutex_;  // the daemon's network-state mutex
  std::shared_ptr<const OrgNetworkPolicy> org_;
  std::map<std::string, std::vector<Ip>> ipsets_;
  Broadcaster broadcaster_;
  std::function<void()> org_activated_;
  std::atomic<uint64_t> version_{0};
  std::atomic<bool> too_large_{false};
  std::atomic<size_t> too_large_bytes_{0};
  std::atomic<bool> watch_left_out_{false};
  std::atomic<bool> lockdown_{false};
  std::atomic<bool> addresses_cut_{false};
  std::atomic<bool> unread_deny_{false};
  std::atomic<bool> org_unreadable_{false};
  std::vector<std::string> cut_hosts_;
  std::vector<std::string> tool_names_;
  PublishedNetworkStates published_;
};

}  // namespace vantorell::applist
