#include "VantorellMenu/Models/StatusNotices.h"

#include <algorithm>

namespace vantorell::menu {
namespace {

// The daemon's sentence as a clause of ours: no trailing full stop doubled.
std::string Clause(const std::optional<std::string>& sentence) {
  if (!sentence || sentence->empty()) return {};
  std::string out = *sentence;
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out;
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
    notices.push_back({Kind::networkStateUndelivered, "Network rules not delivered",
                       "the network filter keeps its previous rules because the current ones are too large to "
                       "deliver to it."});
  }
  if (status.localPolicyStatus == "over_bound") {
    const std::string why = Clause(status.localPolicyBound);
    notices.push_back({Kind::storedRuleOverBound, "A saved rule is past a limit",
                       (why.empty() ? std::string("one of your saved rules breaks a limit of this version") : why) +
                           ". It still applies, but no change can be saved until you change or remove that rule."});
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
  }
  if (status.eventStoreStatus == "replaced_damaged") {
    const std::string kept = status.eventStoreSetAside.value_or("");
    notices.push_back({Kind::eventHistoryDamaged, "Event history set aside",
                       "Orvane found its event history damaged and started a new one; protection went on. The "
                       "damaged file is kept" +
                           (kept.empty() ? std::string() : " as " + kept) + " in Orvane's data folder."});
  } else if (status.eventStoreStatus == "damaged") {
    notices.push_back({Kind::eventHistoryDamaged, "Event history damaged",
                       "Orvane's event history is damaged: some events may be missing. Protection goes on."});
  }
  const uint64_t dropped = static_cast<uint64_t>(std::max<int64_t>(status.eventQueueDrops.value_or(0), 0));
  const uint64_t lost = dropped + status.eventStoreFailures.value_or(0);
  if (lost > 0) {
    notices.push_back({Kind::eventsNotRecorded, "Events not recorded",
                       "Orvane could not record " + std::to_string(lost) + (lost == 1 ? " event" : " events") +
                           " since it started (the disk may be full). Its decisions were still enforced."});
  }
  return notices;
}

}  // namespace vantorell::menu
