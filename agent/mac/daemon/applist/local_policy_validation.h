// Semantic checks of a local policy document that read well. Pure functions;
// each returns the first failure in a fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/applist/policy_doc/local_policy_doc.h"

namespace vantorell::applist {

inline constexpr size_t kLocalPolicyListCap = 100;
// A policy whose saved form a client could not send or read back whole.
inline constexpr const char* kPolicyTooLarge = "E_POLICY_TOO_LARGE";

struct ValidationError {
  bool ok = true;
  std::string code;     // "E_RULE_INVALID", "E_RULE_LIST_OVER_CAP", "E_DUPLICATE_ID",
                        // "E_DUPLICATE_PERSONAL_SLOT", "E_AGENT_VENDOR_COLLISION"
  std::string message;
  int32_t rule_index = -1;  // position in its list (slot markers counted), -1 when not about one element

  static ValidationError Pass() { return {}; }
  static ValidationError Fail(std::string code, std::string message, int32_t index = -1) {
    return {false, std::move(code), std::move(message), index};
  }
};

// Caps, ids, slot markers, executable and argument patterns, file paths,
// network destinations and agent names.
ValidationError ValidateLocalPolicy(const PolicyDocument& doc);
// The above plus refusing NUL bytes in file paths and destination values, and
// the bounds of what may be stored (each text, the destinations of a rule,
// the saved size); every write of the policy goes through it.
ValidationError ValidateLocalPolicyForSave(const PolicyDocument& doc);
ValidationError ValidateNetworkRule(const NetworkRule& rule, int32_t position);
// The length of a network rule's texts, the number of its destinations, and
// that each destination reads as what its kind says (DestinationFault); part
// of the save check, and applied to the organisation's rules as well. A
// stored policy an older version let through stays in force, flagged, and
// its deny destinations that do not read are compiled as every address.
ValidationError ValidateNetworkRuleBounds(const NetworkRule& rule, int32_t position);
// Its two halves: the texts' lengths and counts, and the destinations.
ValidationError ValidateNetworkRuleSizes(const NetworkRule& rule, int32_t position);
ValidationError ValidateNetworkDestinations(const NetworkRule& rule, int32_t position);
// Why `d` is no destination the network filter can match a flow against
// (the end of a sentence), or nullopt when it reads.
std::optional<std::string> DestinationFault(const Destination& d);
const char* DestinationKindName(int32_t kind);

// Empty when `rules` (one policy's network rules) name at most
// kMaxHostNamesPerPolicy distinct host names; otherwise why not. Each name
// keeps its own address set in the compiled network state.
std::string CheckHostNameCount(const std::vector<const NetworkRule*>& rules);
// The saved form against the largest policy a client can send and read:
// the text the store writes for `doc` (shipped rules upgraded), measured as
// ValidateWrittenSize does.
ValidationError ValidateStoredSize(const PolicyDocument& doc);
// `written`, the text of a policy of `version`, against the same bound. The
// version is counted at its widest, so the same rules saved again at a
// later version, or loaded after a restart, measure the same.
ValidationError ValidateWrittenSize(std::string_view written, int32_t version);
// The size ValidateWrittenSize measures `written` at.
size_t MeasuredWrittenSize(std::string_view written, int32_t version);
// Every bound of what may be stored, the saved size first: the one check
// that a save, the rule library and a load all run. A file that loads and
// fails it stays in force, with its status naming the bound.
ValidationError ValidateStoredBounds(const PolicyDocument& doc);
// The first network rule of `doc` with a destination that does not read
// (ValidateNetworkDestinations); one of the bounds above.
ValidationError ValidateStoredDestinations(const PolicyDocument& doc);
// A text from a request as an error may quote it: valid UTF-8, and cut to a
// short prefix saying how long it was, so a refusal never grows with it.
std::string EchoedText(std::string_view text);
// Keeps a local agent from redefining a known tool: a local row for a known
// name may only disable it.
ValidationError ValidateAgentsAgainstBundled(const PolicyDocument& doc,
                                             const std::vector<AppListEntry>& known_tools);

}  // namespace vantorell::applist
