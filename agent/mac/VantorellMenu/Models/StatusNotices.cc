#include "VantorellMenu/Models/StatusNotices.h"

#include <algorithm>
#include <limits>

namespace vantorell::menu {
namespace {

// The daemon's sentence as a clause of ours: no trailing full stop doubled.
std::string Clause(const std::optional<std::string>& sentence) {
  if (!sentence || sentence->empty()) return {};
  std::string out = *sentence;
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out;
}

// "a.example", "a.example and b.example", "a.example, b.example and 3 other
// hosts"; "3 hosts" when the status names none of them.
std::string HostsNamed(const std::vector<std::string>& names, uint64_t hosts) {
  const uint64_t others = hosts > names.size() ? hosts - names.size() : 0;
  std::vector<std::string> parts = names;
  if (others > 0) {
    const std::string noun = others == 1 ? " host" : " hosts";
    parts.push_back(std::to_string(others) + (names.empty() ? noun : " other" + noun));
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
    out += parts[i];
  }
  return out;
}

// What the filter does while the daemon withholds the rules from it, ending
// in "until <until>". It is what the filter's own report says, not what the
// daemon sent it: a filter that is not running, or an older one that does
// not report, blocks nothing.
std::string WhileWithheld(const DaemonStatus& status, const std::string& until) {
  if (status.networkFilter == "not_running") {
    return ", and the network filter is not running: nothing filters your AI tools' connections until it runs "
           "again.";
  }
  if (status.networkFilter == "unreported") {
    return ", and the network filter doesn't say what it applies (it may be an older version): your AI tools' "
           "connections may not be filtered until it is updated.";
  }
  if (status.networkFilter == "applied" || status.networkFilter == "stale") {
    return "; the network filter still applies the rules it had before, until it takes the state that blocks "
           "every network connection of your AI tools.";
  }
  // Within this Mac too when a rule withheld denies any of those: the
  // filter cannot tell which without the rules.
  return ", so it blocks every network connection of your AI tools, apart from those within this Mac unless your "
         "rules deny some of them, until " +
         until + ".";
}

// " (version 5; the rules in force are version 91)", or "" when the status
// gives no versions.
std::string VersionsSaid(const DaemonStatus& status) {
  if (!status.networkFilterVersion) return {};
  std::string out = " (version " + std::to_string(*status.networkFilterVersion);
  if (status.networkStateVersion) out += "; the rules in force are version " + std::to_string(*status.networkStateVersion);
  return out + ")";
}

StatusNotice AddressesCutNotice(const DaemonStatus& status) {
  const std::vector<std::string> names = status.networkAddressesCutNames.value_or(std::vector<std::string>{});
  const uint64_t hosts = std::max<uint64_t>({status.networkAddressesCutHosts.value_or(0), names.size(), 1});
  const uint64_t cut = status.networkAddressesCut.value_or(0);
  std::string left = "the host names in your network rules resolve to more addresses than the network filter can carry";
  if (cut > 0) {
    left += ": " + std::to_string(cut) + (cut == 1 ? " address of " : " addresses of ") + HostsNamed(names, hosts) +
            (cut == 1 ? " is" : " are") + " left out";
  }
  const std::string advice = " Use address ranges for hosts with many addresses, or name fewer hosts.";
  // A deny rule that misses addresses would let a tool reach them: the
  // daemon withholds the rules instead, which ranks as any state withheld.
  if (status.networkStateStatus == "addresses_cut") {
    return {StatusNotice::Kind::networkStateUndelivered, "Network rules not delivered",
            left + WhileWithheld(status, "they fit again") + advice};
  }
  return {StatusNotice::Kind::networkAddressesCut, "Some host addresses not covered",
          left + ", and rules that name " + (hosts == 1 ? "this host" : "these hosts") + " don't apply to " +
              (cut == 1 ? "it" : "them") + "." + advice};
}

StatusNotice HostsUnresolvedNotice(const DaemonStatus& status) {
  const std::vector<std::string> names = status.networkHostsUnresolvedNames.value_or(std::vector<std::string>{});
  const uint64_t hosts = std::max<uint64_t>({*status.networkHostsUnresolved, names.size(), 1});
  return {StatusNotice::Kind::networkHostsUnresolved, "Host names not resolved",
          "Orvane doesn't know the address of " + HostsNamed(names, hosts) +
              " yet, so rules that name " + (hosts == 1 ? "this host" : "these hosts") +
              " can't block connections to " + (hosts == 1 ? "it" : "them") +
              " until " + (hosts == 1 ? "its name resolves" : "their names resolve") +
              ". Check the names, or use addresses or ranges in these rules."};
}

}  // namespace

std::string StatusNotice::sentence() const {
  std::string out = detail;
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

ProtectionNotice StatusNotice::asProtectionNotice() const {
  return ProtectionNotice{headline + " \u2014 " + detail, std::nullopt};
}

std::vector<StatusNotice> StatusNoticesOf(const DaemonStatus& status) {
  using Kind = StatusNotice::Kind;
  std::vector<StatusNotice> notices;
  if (status.networkStateStatus == "too_large") {
    std::string size;
    if (status.networkStateBytes && status.networkStateLimit) {
      size = " (" + std::to_string(*status.networkStateBytes) + " bytes; the limit is " +
             std::to_string(*status.networkStateLimit) + ")";
    }
    notices.push_back({Kind::networkStateUndelivered, "Network rules not delivered",
                       "your network rules are too large to deliver to the network filter" + size +
                           WhileWithheld(status, "the rules fit again")});
  }
  const bool withheldSaid = !notices.empty() || status.networkStateStatus == "addresses_cut";
  const bool protectionOff = status.networkProtection == "off";
  if (status.networkFilter == "none") {
    notices.push_back({Kind::networkFilterWithoutRules, "Network filter without rules",
                       "the network filter hasn't received your network rules yet, so it blocks every network "
                       "connection of your AI tools, those within this Mac too, until they arrive."});
  } else if (status.networkFilter == "undecodable" && status.networkFilterVersion) {
    // It keeps the last rules it could read: those apply, newer ones don't.
    notices.push_back({Kind::networkFilterWithoutRules, "Network filter can't read its rules",
                       "the network rules stored for the network filter can't be read, so it keeps enforcing the "
                       "rules it had before" + VersionsSaid(status) +
                           " and rules changed since don't apply until Orvane delivers them again. Retry delivers "
                           "them."});
  } else if (status.networkFilter == "undecodable") {
    notices.push_back({Kind::networkFilterWithoutRules, "Network filter can't read its rules",
                       "the network rules stored for the network filter can't be read, so it blocks every network "
                       "connection of your AI tools, those within this Mac too, until Orvane delivers them again."});
  } else if (protectionOff && !withheldSaid && status.networkFilter == "not_running") {
    notices.push_back({Kind::networkFilterNotRunning, "Network filter not running",
                       "the network filter isn't running, so nothing filters your AI tools' connections and your "
                       "network rules don't apply until it runs again. Retry starts it."});
  } else if (protectionOff && status.networkFilter == "stale") {
    notices.push_back({Kind::networkFilterBehind, "Network filter behind",
                       "the network filter still enforces older network rules" + VersionsSaid(status) +
                           ", so rules changed since don't apply until Orvane delivers them. Retry delivers them."});
  } else if (protectionOff && !withheldSaid) {
    notices.push_back({Kind::networkFilterNotEnforcing, "Network rules not confirmed",
                       "the network filter doesn't say which network rules it enforces (it may be an older "
                       "version), so Orvane can't tell that your network rules apply. Retry sets it up again."});
  }
  if (status.networkAddressesCut.value_or(0) > 0 || status.networkStateStatus == "addresses_cut") {
    notices.push_back(AddressesCutNotice(status));
  }
  if (status.networkHostsUnresolved.value_or(0) > 0) notices.push_back(HostsUnresolvedNotice(status));
  if (status.localPolicyStatus == "damaged") {
    const std::string why = Clause(status.localPolicyError);
    const std::string unreadable = "your rules file can't be read" + (why.empty() ? "" : " (" + why + ")");
    if (status.localPolicyInForce == "lockdown") {
      // The window's remedies replace the rules in the personal edition; a
      // managed Mac's are replaced by whoever manages it.
      const std::string until = status.standalone
                                    ? "until you replace the rules with Use Starter Rules\u2026 or Import File\u2026 "
                                      "in Orvane's window"
                                    : "until your administrator replaces the rules";
      notices.push_back({Kind::localPolicyDamaged, "Saved rules can't be read",
                         unreadable + " and Orvane has no earlier rules to use instead, so it blocks what your AI "
                                      "tools do: every program they start, every file they touch and every "
                                      "connection they make, " +
                             until + ". The unreadable file is kept."});
    } else {
      const std::string inForce = status.localPolicyInForce == "last_admitted"        ? "the last rules it accepted"
                                  : status.localPolicyInForce == "starter_deny_rules" ? "the starter rules' blocks"
                                                                                      : "other rules";
      notices.push_back({Kind::localPolicyDamaged, "Saved rules can't be read",
                         unreadable + ". Orvane enforces " + inForce + " in its place " +
                             (status.standalone ? "until you replace them" : "until your administrator replaces them") +
                             "; the unreadable file is kept."});
    }
  }
  if (status.localPolicyStatus == "over_bound") {
    const std::string why = Clause(status.localPolicyBound);
    notices.push_back({Kind::storedRuleOverBound, "Saved rules past a limit",
                       (why.empty() ? std::string("your saved rules break a limit of this version") : why) +
                           ". They still apply, but no change can be saved until they are within that limit."});
  }
  if (status.orgPolicyStatus == "refused_too_large") {
    const std::string why = Clause(status.orgPolicyBound);
    notices.push_back({Kind::orgPolicyNotTaken, "Organisation policy not taken",
                       "Orvane couldn't take your organisation's latest policy" + (why.empty() ? "" : ": " + why) +
                           ". The last one it took stays in force."});
  } else if (status.orgPolicyStatus == "too_large") {
    const std::string why = Clause(status.orgPolicyBound);
    notices.push_back({Kind::orgPolicyNotTaken, "Organisation policy past a limit",
                       "your organisation's policy in force breaks a limit of this version" +
                           (why.empty() ? "" : ": " + why) +
                           ". It stays in force until your organisation sends one within the limit."});
  }
  if (status.orgNetworkPolicyStatus == "too_large") {
    const std::string why = Clause(status.orgNetworkPolicyBound);
    notices.push_back({Kind::orgNetworkPolicyOverBound, "Organisation network rules past a limit",
                       "your organisation's network rules break a limit of this version" +
                           (why.empty() ? "" : ": " + why) +
                           ". They stay in force until your organisation sends new ones."});
  } else if (status.orgNetworkPolicyStatus == "refused_too_large" ||
             status.orgNetworkPolicyStatus == "refused_invalid") {
    // The daemon's sentence says whether earlier rules stay in force or none are.
    const std::string why = Clause(status.orgNetworkPolicyBound);
    notices.push_back({Kind::orgNetworkPolicyNotTaken, "Organisation network rules not taken",
                       "Orvane couldn't take your organisation's latest network rules" +
                           (why.empty() ? std::string(".") : ": " + why + ".")});
  }
  if (status.eventStoreStatus == "in_memory") {
    const std::string kept = status.eventStoreSetAside.value_or("");
    notices.push_back({Kind::eventHistoryDamaged, "Event history kept in memory only",
                       (kept.empty() ? std::string("Orvane could not open its event history on disk (the disk may "
                                                   "be full)")
                                     : "Orvane found its event history damaged and could not start a new one on "
                                       "disk (the damaged file is kept as " + kept + ")") +
                           ". Protection goes on; events recorded until Orvane restarts will not be kept."});
  } else if (status.eventStoreStatus == "replaced_damaged") {
    const std::string kept = status.eventStoreSetAside.value_or("");
    notices.push_back({Kind::eventHistoryDamaged, "Event history set aside",
                       "Orvane found its event history damaged and started a new one; protection went on. The "
                       "damaged file is kept" +
                           (kept.empty() ? std::string() : " as " + kept) + " in Orvane's data folder."});
  } else if (status.eventStoreStatus == "damaged") {
    notices.push_back({Kind::eventHistoryDamaged, "Event history damaged",
                       "Orvane's event history is damaged: some events may be missing. Protection goes on."});
  }
  const uint64_t dropped = status.eventQueueDrops.value_or(0);
  const uint64_t failed = status.eventStoreFailures.value_or(0);
  // Saturating: two counts near their ends must not wrap to a small one.
  const uint64_t lost = dropped > std::numeric_limits<uint64_t>::max() - failed ? std::numeric_limits<uint64_t>::max()
                                                                                  : dropped + failed;
  if (lost > 0) {
    notices.push_back({Kind::eventsNotRecorded, "Events not recorded",
                       "Orvane could not record " + std::to_string(lost) + (lost == 1 ? " event" : " events") +
                           " since it started (the disk may be full). Its decisions were still enforced."});
  }
  if (status.watchedProcessesStore == "write_failed") {
    notices.push_back({Kind::watchedProcessesNotKept, "AI tool processes not saved",
                       "Orvane couldn't save the list of processes AI tools started (the disk may be full); it "
                       "keeps watching them and keeps trying, but if Orvane restarts before it succeeds, processes "
                       "whose tool has ended may no longer be watched."});
  }
  return notices;
}

bool IsNetworkFilterNotice(const StatusNotice& notice) {
  using Kind = StatusNotice::Kind;
  return notice.kind == Kind::networkStateUndelivered || notice.kind == Kind::networkFilterWithoutRules ||
         notice.kind == Kind::networkFilterNotRunning || notice.kind == Kind::networkFilterBehind ||
         notice.kind == Kind::networkFilterNotEnforcing;
}

std::optional<std::string> NetworkFilterTrouble(const DaemonStatus& status) {
  if (status.networkFilter == "undecodable") return std::string("the network rules stored for it can't be read");
  if (status.networkFilter == "none") return std::string("it hasn't received the network rules");
  if (status.networkProtection != "off") return std::nullopt;
  if (status.networkFilter == "not_running") return std::string("it isn't running");
  if (status.networkFilter == "stale") return "it still enforces older network rules" + VersionsSaid(status);
  return std::string("Orvane can't tell that it enforces your network rules");
}

}  // namespace vantorell::menu
