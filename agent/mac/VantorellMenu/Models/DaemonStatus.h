// The daemon's reply to "status", decoded whole or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantorellMenu/CtlClient/DaemonReply.h"
#include "VantorellMenu/Utilities/JsonDecoding.h"

namespace vantorell::menu {

struct DaemonStatus {
  int64_t workingMode = 0;
  bool breakGlass = false;
  int64_t policyVersion = 0;
  std::string deviceUID;
  int64_t heartbeatInterval = 0;
  bool enrolled = false;
  std::optional<uint64_t> eventQueueDrops;
  // Events the daemon's store refused (tolerant, like the keys below),
  // counted across restarts, and since when (ISO-8601 UTC).
  std::optional<uint64_t> eventStoreFailures;
  std::optional<std::string> eventStoreFailuresSince;
  std::optional<std::string> bpfMapTier;
  std::optional<std::vector<std::string>> ctlVerbs;
  bool standalone = false;
  std::optional<uint64_t> daemonEpochNs;
  std::optional<std::string> daemonVersion;
  std::optional<bool> announcementsEnabled;
  std::optional<int64_t> pid;
  std::optional<int64_t> blocked24h;
  std::optional<int64_t> logged24h;
  std::optional<bool> dbFlooded;
  std::optional<int64_t> dbRetentionWindowSeconds;
  std::optional<std::string> setupState;
  std::optional<std::string> setupReason;
  std::optional<bool> enforcementActive;
  std::optional<std::string> localPolicyStatus;  // tolerant
  // What a stored or sent policy breaks, and what the daemon could not
  // carry. Each key comes only when something is wrong (an older daemon sends
  // none of them); all tolerant, values kept as sent.
  std::optional<std::string> localPolicyBound;        // with "too_large", "over_bound", "unreadable_destination"
  std::optional<std::string> localPolicyInForce;      // with "damaged": what is in force instead
  // With a lockdown or the starter's blocks standing in: which AI tools the user
  // added the daemon still knows, or that it may not know them (its words).
  std::optional<std::string> localPolicyAddedTools;
  std::optional<std::string> localPolicyError;        // why the rules file did not load
  // "too_large" or "refused_too_large"; or what could not be read back:
  // "last_admitted", "partly_in_force" (with the parts not in force) or
  // "not_in_force"; or "write_failed" (the policy in force could not be
  // saved for the next start).
  std::optional<std::string> orgPolicyStatus;
  // The link to the management server (team edition): "ok" once a sync
  // landed, or what keeps it down ("failing", "enrolment_failed", ...).
  std::optional<std::string> serverLinkStatus;
  std::optional<std::string> orgPolicyBound;
  std::optional<std::vector<std::string>> orgPolicyPartsNotInForce;
  std::optional<std::string> networkStateStatus;      // "ok", "too_large" or "addresses_cut"
  std::optional<uint64_t> networkStateBytes;          // with "too_large"
  // Resolved addresses the network state leaves out (the rules' host names
  // together resolved to more than it carries): how many, of how many host
  // names, and the first of those names.
  std::optional<uint64_t> networkAddressesCut;
  std::optional<uint64_t> networkAddressesCutHosts;
  std::optional<std::vector<std::string>> networkAddressesCutNames;
  // Of those names, the first whose addresses kept from before did not read
  // back at the daemon's start: cut for that until they answer again.
  std::optional<std::vector<std::string>> networkAddressesUnreadNames;
  // Host names of the rules of which no address is known (their rules match
  // no connection by address): how many, and the first of them.
  std::optional<uint64_t> networkHostsUnresolved;
  std::optional<std::vector<std::string>> networkHostsUnresolvedNames;
  std::optional<uint64_t> networkStateLimit;          // with "too_large"
  // What the network filter applies: "applied", "withheld", "none",
  // "undecodable", "unreported", "stale" or "not_running"; and the network
  // plane as the organisation is told it ("on", "off", "not_used"). With
  // "stale", the version the filter applies and the one published.
  std::optional<std::string> networkFilter;
  std::optional<std::string> networkProtection;
  std::optional<uint64_t> networkFilterVersion;
  std::optional<uint64_t> networkStateVersion;
  // "ok" or "too_large" while one is in force; "refused_too_large" or
  // "refused_invalid" when the last one sent was refused.
  std::optional<std::string> orgNetworkPolicyStatus;
  std::optional<std::string> orgNetworkPolicyBound;   // with any but "ok"
  std::optional<bool> updateCheckEnabled;
  std::optional<bool> usagePingEnabled;
  std::optional<bool> updateCheckManaged;
  std::optional<bool> usagePingManaged;
  std::optional<uint64_t> updateFeedPullSeq;  // tolerant
  std::optional<bool> updateFeedLastOk;       // tolerant
  std::optional<int64_t> pathGrammar;         // tolerant
  // The retention in force (0: none, nothing removed by age), the one the
  // user set that the daemon keeps (0: none yet), and whether the
  // organisation's replaces it. Tolerant.
  std::optional<int64_t> dbRetentionDaysLimit;
  std::optional<int64_t> eventRetentionDays;
  std::optional<bool> eventRetentionManaged;
  // "unreadable" when the daemon's stored retention did not read.
  std::optional<std::string> eventRetentionStatus;
  // "ok", "damaged" or "replaced_damaged", with the kept file's name.
  std::optional<std::string> eventStoreStatus;
  std::optional<std::string> eventStoreSetAside;
  // "write_failed" while the watched processes kept for the daemon's next
  // start could not be written; "previous_copy", "partly_read" or
  // "unreadable" when the kept list did not read whole at its start; "lost"
  // while programs that ran before a restart that lost the list are treated
  // as AI tool processes (until they quit); absent when all is well.
  // Tolerant.
  std::optional<std::string> watchedProcessesStore;
  // Kept files the daemon set aside (they did not read) that are still in
  // its data folder, newest first.
  std::optional<std::vector<std::string>> keptFilesSetAside;
  // How many kept files are set aside in all, where the daemon says: its
  // list of names is bounded. Tolerant.
  std::optional<uint64_t> keptFilesSetAsideCount;
  // Every state of the watched processes kept for the next start at once
  // (one that did not read at the start and one that cannot be written
  // now), where the daemon lists them; `watchedProcessesStore` is the one
  // an older daemon gives. Tolerant.
  std::optional<std::vector<std::string>> watchedProcessesStoreStates;
  // Whether the watched processes' store is in `state`, by the list when
  // the daemon gives one, else by the single word.
  bool watchedProcessesStoreIs(std::string_view state) const;

  static DaemonStatus decode(const JsonNode& node);
  static DaemonStatus decodeReply(std::string_view bytes) { return DecodeDaemonReply<DaemonStatus>(bytes); }

  bool listsVerb(std::string_view verb) const;
  bool acceptsUpdateSettings() const;
  bool canEditUpdateCheck() const;
  bool canEditUsagePing() const;
  bool canCheckUpdatesNow() const;
  bool canUseRuleLibrary() const;
  int64_t effectivePathGrammar() const { return pathGrammar.value_or(1); }
  bool updateCheckEffective() const { return updateCheckEnabled.value_or(true); }

  friend bool operator==(const DaemonStatus&, const DaemonStatus&) = default;
};

// The same question asked of no status at all: update checks count as on.
inline bool UpdateCheckEffective(const std::optional<DaemonStatus>& status) {
  return status ? status->updateCheckEffective() : true;
}

}  // namespace vantorell::menu
