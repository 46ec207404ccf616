#include "VantorellMenu/Models/StatusNotices.h"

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
  if (status.localPolicyStatus == "damaged") {
    const std::string why = Clause(status.localPolicyError);
    const std::string inForce = status.localPolicyInForce == "last_admitted"        ? "the last rules it accepted"
                                : status.localPolicyInForce == "starter_deny_rules" ? "the starter rules' blocks"
                                                                                    : "other rules";
    notices.push_back({Kind::localPolicyDamaged, "Saved rules can't be read",
                       "your rules file can't be read" + (why.empty() ? "" : " (" + why + ")") + ". Orvane enforces " +
                           inForce + " in its place until you replace them; the unreadable file is kept."});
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
  }
  return notices;
}

}  // namespace vantorell::menu
