/*
 * Checks a local policy document and reports the first fault as a ValidationError with a code, a
 * message and usually a list position. ValidateLocalPolicy tests list caps, slot markers, ids,
 * rule shapes, UTF-8 and agent names; ValidateLocalPolicyForSave runs it first, then
 * ValidateStoredBounds, which measures the written text before CheckBounds looks at single texts.
 * Rule lists hold rules and slot markers as variants, so the walkers pick rules out with
 * std::get_if and still count markers in positions. The functions share no state, and rule ids,
 * agent names and destination values quoted in messages go through EchoedText.
 */
#include "daemon/applist/local_policy_validation.h"

#include <algorithm>
#include <type_traits>
#include <string_view>
#include <unordered_set>

#include "daemon/applist/init_app_list.h"
#include "daemon/applist/shipped_originals.h"
#include "shared/json/capped_text.h"
#include "shared/json/json_text.h"
#include "shared/net/destination_text.h"
#include "shared/protocol/network_state_limits.h"
#include "shared/protocol/policy_limits.h"

namespace vantorell::applist {
namespace {

constexpr const char* kInvalid = "E_RULE_INVALID";

namespace limits = orvane::protocol;

// `index` is the loop position in the whole list, slot markers included, so a caller can look up
// the same element in the document it passed.
ValidationError Invalid(std::string message, size_t index) {
  return ValidationError::Fail(kInvalid, std::move(message), static_cast<int32_t>(index));
}

// The index stays at its default of -1, since the fault belongs to the list and not to one
// element. The cap is spelled out in the text, so it has to change together with
// kLocalPolicyListCap.
ValidationError OverCap(const char* key, size_t count) {
  return ValidationError::Fail("E_RULE_LIST_OVER_CAP",
                               std::string(key) + " has " + std::to_string(count) + " entries; cap is 100");
}

// An allow list of ASCII bytes: spaces, backslashes and every byte from 0x80 up are refused, so an
// app pattern cannot hold non-ASCII letters.
bool AppByteAllowed(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '/' || c == '?' || c == '_';
}

// Slot markers and duplicate ids, shared by the three rule lists. Calls
// `check` on each rule; stops at the first failure.
template <typename Rule, typename Slot, typename Element, typename Check>
ValidationError WalkList(const std::vector<Element>& list, const char* key, Check check) {
  // The views point into the ids of `list`, which is not changed during the walk, so no id is
  // copied.
  std::unordered_set<std::string_view> ids;
  ids.reserve(list.size());
  bool seen_slot = false;
  for (size_t i = 0; i < list.size(); ++i) {
    // An element that does not hold a Rule is taken as the slot marker. One marker per list
    // passes; the second one fails at its own position.
    const Rule* rule = std::get_if<Rule>(&list[i]);
    if (!rule) {
      if (seen_slot) {
        return ValidationError::Fail("E_DUPLICATE_PERSONAL_SLOT",
                                     std::string(key) + " has more than one _personal_slot", static_cast<int32_t>(i));
      }
      seen_slot = true;
      continue;
    }
    // The duplicate test runs before `check`, so a repeated id is reported ahead of the rule's
    // other faults. Two empty ids still read as an empty id, not a duplicate, because `check`
    // stops at the first of them. In a list of rule "a", marker, rule "a", the reported index is
    // 2.
    if (!ids.insert(rule->id).second) {
      return ValidationError::Fail("E_DUPLICATE_ID", "duplicate rule id: " + EchoedText(rule->id),
                                   static_cast<int32_t>(i));
    }
    ValidationError e = check(*rule, i);
    if (!e.ok) return e;
  }
  return ValidationError::Pass();
}

ValidationError CheckProcessRule(const ProcessRule& r, size_t i) {
  if (r.id.empty()) return Invalid("process_rule has empty id", i);
  if (r.app.empty()) return Invalid("process_rule has empty app", i);
  for (char ch : r.app) {
    const auto c = static_cast<unsigned char>(ch);
    // NUL has its own message because the general one below appends the character itself, which
    // would put a NUL inside the error text.
    if (c == 0) return Invalid("process_rule app has a NUL byte", i);
    if (!AppByteAllowed(c)) return Invalid(std::string("process_rule app has invalid character: ") + ch, i);
  }
  for (char ch : r.argv_pattern) {
    // The cast matters where char is signed: without it a byte such as 0xC3 would be negative,
    // count as below 32, and every non-ASCII pattern would be refused. An empty argv_pattern
    // passes, as the loop has nothing to look at.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127) return Invalid("process_rule argv_pattern has a control/NUL byte", i);
  }
  return ValidationError::Pass();
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  // The size test has to come first, or the unsigned subtraction would wrap for a text shorter
  // than the suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

ValidationError CheckFileRule(const FileRule& r, size_t i) {
  const std::string_view path = r.path;
  if (r.id.empty()) return Invalid("file_rule has empty id", i);
  if (path.empty()) return Invalid("file_rule has empty path", i);
  if (path[0] != '/') return Invalid("file_rule path must be absolute", i);
  // Only a whole ".." component is refused: "/a/../b" is caught by the search and "/a/.." by the
  // suffix test, while "/a/..b" passes because its dots are part of a longer name.
  if (path == "/.." || path.find("/../") != std::string_view::npos || EndsWith(path, "/.."))
    return Invalid("file_rule path contains '..' component", i);
  if (path.find("//") != std::string_view::npos) return Invalid("file_rule path contains '//' (un-normalized)", i);
  for (char c : path) {
    // '*' is not in this set, so it remains usable in a file path while the other glob characters
    // are refused.
    if (c == '?' || c == '[' || c == ']' || c == '{' || c == '}')
      return Invalid(std::string("file_rule path has invalid glob metacharacter: ") + c, i);
  }
  return ValidationError::Pass();
}

// Texts that are not UTF-8 cannot be saved as they are: the policy writer
// would replace their bad bytes, so a rule would match one thing now and
// another after the next save or restart. They are refused by name instead.
ValidationError NotUtf8(const char* kind, const std::string& id, const char* field, size_t i) {
  // The id may itself be the text that is not UTF-8, so it is quoted through EchoedText to keep
  // the message valid.
  return Invalid(std::string(kind) + " '" + EchoedText(id) + "' " + field + " is not valid UTF-8", i);
}

template <typename Rule, typename Element, typename Fields>
ValidationError CheckListUtf8(const std::vector<Element>& list, const char* kind, Fields fields) {
  // `fields` is a visitor that hands each text of one rule to a callback. That lets this loop
  // serve rule types with different members.
  for (size_t i = 0; i < list.size(); ++i) {
    const Rule* rule = std::get_if<Rule>(&list[i]);
    if (!rule) continue;
    const char* bad = nullptr;
    fields(*rule, [&](const char* name, const std::string& text) {
      // The callback cannot stop the visitor, so the null test keeps the first bad field and
      // ignores later ones. The order of the `see` calls therefore decides which field is named.
      if (bad == nullptr && !json::IsValidUtf8(text)) bad = name;
    });
    if (bad != nullptr) return NotUtf8(kind, rule->id, bad, i);
  }
  return ValidationError::Pass();
}

// Calls `see` (field name, text) on each text of an agent row.
template <typename See>
void AgentTexts(const AppListEntry& a, See see) {
  // Both the UTF-8 check and the length check use this list, so a text added here gets both.
  // Optional parts are visited only when present.
  see("name", a.name);
  if (a.display_name) see("display_name", *a.display_name);
  if (a.macos) {
    see("team_id", a.macos->team_id);
    see("signing_id", a.macos->signing_id);
  }
  if (a.windows) {
    see("authenticode_subject", a.windows->authenticode_subject);
    see("signer_thumbprint", a.windows->signer_thumbprint);
    see("product_name", a.windows->product_name);
  }
}

ValidationError CheckUtf8(const PolicyDocument& doc) {
  ValidationError e = CheckListUtf8<ProcessRule>(doc.process_rules, "process_rule", [](const ProcessRule& r, auto see) {
    see("id", r.id);
    see("agent", r.agent);
    see("app", r.app);
    see("argv_pattern", r.argv_pattern);
    see("vendor_group", r.vendor_group);
    see("vendor_group_label", r.vendor_group_label);
  });
  if (!e.ok) return e;
  e = CheckListUtf8<FileRule>(doc.file_rules, "file_rule", [](const FileRule& r, auto see) {
    see("id", r.id);
    see("path", r.path);
    see("vendor_group", r.vendor_group);
    see("vendor_group_label", r.vendor_group_label);
  });
  if (!e.ok) return e;
  e = CheckListUtf8<NetworkRule>(doc.network_rules, "network_rule", [](const NetworkRule& r, auto see) {
    see("id", r.id);
    // Destinations are all reported under the one field name "destination"; the message does not
    // say which of them is bad.
    for (const Destination& d : r.destinations) see("destination", d.value);
    see("vendor_group", r.vendor_group);
    see("vendor_group_label", r.vendor_group_label);
  });
  if (!e.ok) return e;
  // Agent rows are plain entries without slot markers, so they are walked here and not through
  // CheckListUtf8.
  for (size_t i = 0; i < doc.agents.size(); ++i) {
    const AppListEntry& a = doc.agents[i];
    const char* bad = nullptr;
    // AgentTexts takes the callback by value, but the capture is by reference, so the copy still
    // sets this loop's `bad`.
    auto see = [&](const char* name, const std::string& text) {
      if (bad == nullptr && !json::IsValidUtf8(text)) bad = name;
    };
    AgentTexts(a, see);
    if (bad != nullptr) return NotUtf8("agent", a.name, bad, i);
  }
  return ValidationError::Pass();
}

// The bounds of what may be stored: each text, the destinations of a rule.
ValidationError TooLong(const char* kind, const std::string& id, const char* field, size_t size, size_t cap,
                        size_t i) {
  // The id is cut by EchoedText because it can be the very text that is too long; the message
  // gives the real size from `size`.
  return Invalid(std::string(kind) + " '" + EchoedText(id) + "' " + field + " is " + std::to_string(size) +
                     " bytes; the limit is " + std::to_string(cap),
                 i);
}

template <typename Rule, typename Element, typename Fields>
ValidationError CheckListBounds(const std::vector<Element>& list, const char* kind, Fields fields) {
  for (size_t i = 0; i < list.size(); ++i) {
    const Rule* rule = std::get_if<Rule>(&list[i]);
    if (!rule) continue;
    ValidationError e = ValidationError::Pass();
    fields(*rule, [&](const char* name, const std::string& text, size_t cap) {
      // A text of exactly `cap` bytes passes. Once `e` holds a failure the later fields of the
      // rule are skipped, so the first one over its cap is the one reported.
      if (e.ok && text.size() > cap) e = TooLong(kind, rule->id, name, text.size(), cap, i);
    });
    if (!e.ok) return e;
  }
  return ValidationError::Pass();
}

// The length of the control character at `at`, or 0: a C0 byte or DEL, or
// a C1 control (U+0080 to U+009F, C2 80 to C2 9F), which some readers take
// as a line break (U+0085) or the start of a terminal sequence.
size_t ControlLength(std::string_view text, size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7f) return 1;
  // A byte from 0x80 to 0x9F counts only right after C2. The same byte inside another character,
  // as in E2 80 A6, is left alone, and a C2 at the very end of the text is not read past.
  if (byte == 0xc2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9f) return 2;
  }
  return 0;
}

bool HasControlByte(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (ControlLength(text, i) != 0) return true;
  }
  return false;
}

// `text` as a line may show it: each control byte as \xNN, each C1 control
// as \u00NN.
std::string Visible(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t control = ControlLength(text, i);
    if (control == 0) {
      out += text[i];
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i + control - 1]);
    out += control == 1 ? "\\x" : "\\u00";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
    i += control - 1;
  }
  return out;
}

// An id is a rule's name in every event and reply: a NUL would cut it there
// (two rules told apart only past it would read as one) and a control
// character would break the lines it is written on. A destination holds
// none either: in a host name it would reach lookups and log lines as a line
// of its own. An older build saved them; such a file loads, is enforced and
// is flagged. An id's refusal names the rule and what to do (the
// application names a destination's from the rules it sent).
template <typename Rule, typename Element>
ValidationError CheckListControlBytes(const std::vector<Element>& list, const char* kind, const char* list_name) {
  for (size_t i = 0; i < list.size(); ++i) {
    const Rule* rule = std::get_if<Rule>(&list[i]);
    if (!rule) continue;
    // The message counts positions from 1 while the returned index counts from 0, so the first
    // element reads as position 1 with index 0. Visible runs before EchoedText so that the cut
    // applies to the escaped text and no raw control character reaches the message.
    const std::string named = std::string("the ") + kind + " at position " + std::to_string(i + 1) + " of " +
                              list_name + " (id '" + EchoedText(Visible(rule->id)) + "')";
    if (HasControlByte(rule->id)) {
      return Invalid(named + " has a control character or NUL byte in its id; rename the rule, or remove it and "
                             "add it again",
                     i);
    }
    // The branch has to be settled at compile time, because the template is also built for rule
    // types that need not have a `destinations` member.
    if constexpr (std::is_same_v<Rule, NetworkRule>) {
      for (const Destination& d : rule->destinations) {
        if (HasControlByte(d.value)) {
          return Invalid("network_rule destination value contains a control character or NUL byte", i);
        }
      }
    }
  }
  return ValidationError::Pass();
}

ValidationError CheckBounds(const PolicyDocument& doc) {
  // Control characters are looked for in all three lists before any length is compared, so one in
  // a network rule's id is reported ahead of an overlong text in a process rule.
  ValidationError e = CheckListControlBytes<ProcessRule>(doc.process_rules, "process rule", "process_rules");
  if (!e.ok) return e;
  e = CheckListControlBytes<FileRule>(doc.file_rules, "file rule", "file_rules");
  if (!e.ok) return e;
  e = CheckListControlBytes<NetworkRule>(doc.network_rules, "network rule", "network_rules");
  if (!e.ok) return e;
  e = CheckListBounds<ProcessRule>(doc.process_rules, "process_rule", [](const ProcessRule& r, auto see) {
        see("id", r.id, limits::kMaxPolicyIdBytes);
        see("agent", r.agent, limits::kMaxPolicyIdBytes);
        see("app", r.app, limits::kMaxPolicyPathBytes);
        see("argv_pattern", r.argv_pattern, limits::kMaxPolicyPathBytes);
        see("vendor_group", r.vendor_group, limits::kMaxPolicyIdBytes);
        see("vendor_group_label", r.vendor_group_label, limits::kMaxPolicyLabelBytes);
      });
  if (!e.ok) return e;
  e = CheckListBounds<FileRule>(doc.file_rules, "file_rule", [](const FileRule& r, auto see) {
    see("id", r.id, limits::kMaxPolicyIdBytes);
    see("path", r.path, limits::kMaxPolicyPathBytes);
    see("vendor_group", r.vendor_group, limits::kMaxPolicyIdBytes);
    see("vendor_group_label", r.vendor_group_label, limits::kMaxPolicyLabelBytes);
  });
  if (!e.ok) return e;
  // Collects the rules that passed their own bounds, because the limit on host names applies to
  // all network rules together and cannot be judged one rule at a time.
  std::vector<const NetworkRule*> network;
  for (size_t i = 0; i < doc.network_rules.size(); ++i) {
    const NetworkRule* r = std::get_if<NetworkRule>(&doc.network_rules[i]);
    if (!r) continue;
    e = ValidateNetworkRuleBounds(*r, static_cast<int32_t>(i));
    if (!e.ok) return e;
    network.push_back(r);
  }
  if (std::string hosts = CheckHostNameCount(network); !hosts.empty()) return Invalid(std::move(hosts), 0);
  for (size_t i = 0; i < doc.agents.size(); ++i) {
    const AppListEntry& a = doc.agents[i];
    // `e` is a pass when this loop starts, since each earlier failure has returned. The callback
    // relies on that: it writes only while `e.ok` holds, and so keeps the first agent text over
    // the limit.
    auto see = [&](const char* name, const std::string& text) {
      if (e.ok && text.size() > limits::kMaxPolicyLabelBytes)
        e = TooLong("agent", a.name, name, text.size(), limits::kMaxPolicyLabelBytes, i);
    };
    AgentTexts(a, see);
    if (!e.ok) return e;
  }
  return ValidationError::Pass();
}

}  // namespace

std::string EchoedText(std::string_view text) {
  constexpr size_t kEchoBytes = 64;
  // Short valid text comes back unchanged. Short text with bad bytes is only sanitized and gets no
  // length suffix.
  if (text.size() <= kEchoBytes && json::IsValidUtf8(text)) return std::string(text);
  const bool cut = text.size() > kEchoBytes;
  // Cut between characters: a character split at the cut is not the
  // sender's fault and must not show as a replaced one.
  std::string out = json::SanitizeUtf8(text.substr(0, json::CutLength(text, kEchoBytes)));
  // The length given is that of the original text, so a 200-byte id shows a prefix of at most 64
  // original bytes followed by "… (200 bytes)".
  if (cut) out += "\u2026 (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string CheckHostNameCount(const std::vector<const NetworkRule*>& rules) {
  // Names are compared byte for byte, and one repeated within a rule or across rules counts once.
  // The views borrow from the rules, which must outlive the call.
  std::unordered_set<std::string_view> hosts;
  for (const NetworkRule* rule : rules) {
    for (const Destination& d : rule->destinations) {
      if (d.kind == Destination::kHost) hosts.insert(d.value);
    }
  }
  if (hosts.size() <= orvane::protocol::kMaxHostNamesPerPolicy) return std::string();
  return "network rules name " + std::to_string(hosts.size()) + " host names; the limit is " +
         std::to_string(orvane::protocol::kMaxHostNamesPerPolicy);
}

const char* DestinationKindName(int32_t kind) {
  switch (kind) {
    case Destination::kHost: return "host";
    case Destination::kCidr: return "cidr";
    case Destination::kIp: return "ip";
    // The wording fits the sentence built in ValidateNetworkDestinations: such a destination reads
    // as "destination of no kind ... names none of host, cidr and ip".
    default: return "of no kind";
  }
}

std::optional<std::string> DestinationFault(const Destination& d) {
  // Translates the stored kind into the shared parser's own enum. A kind outside the three is
  // answered here and never reaches the parser.
  switch (d.kind) {
    case Destination::kHost: return orvane::net::DestinationFault(orvane::net::DestinationKind::kHost, d.value);
    case Destination::kCidr: return orvane::net::DestinationFault(orvane::net::DestinationKind::kCidr, d.value);
    case Destination::kIp: return orvane::net::DestinationFault(orvane::net::DestinationKind::kIp, d.value);
    default: return std::string("names none of host, cidr and ip");
  }
}

ValidationError ValidateNetworkRuleBounds(const NetworkRule& rule, int32_t position) {
  // Sizes go first, so the destination parser below sees only values within
  // kMaxDestinationValueBytes.
  if (ValidationError sizes = ValidateNetworkRuleSizes(rule, position); !sizes.ok) return sizes;
  return ValidateNetworkDestinations(rule, position);
}

ValidationError ValidateNetworkRuleSizes(const NetworkRule& rule, int32_t position) {
  const size_t i = static_cast<size_t>(position);
  if (rule.id.size() > limits::kMaxPolicyIdBytes)
    return TooLong("network_rule", rule.id, "id", rule.id.size(), limits::kMaxPolicyIdBytes, i);
  for (const Destination& d : rule.destinations) {
    if (d.value.size() > limits::kMaxDestinationValueBytes)
      return TooLong("network_rule", rule.id, "destination", d.value.size(), limits::kMaxDestinationValueBytes, i);
  }
  if (rule.vendor_group.size() > limits::kMaxPolicyIdBytes)
    return TooLong("network_rule", rule.id, "vendor_group", rule.vendor_group.size(), limits::kMaxPolicyIdBytes, i);
  if (rule.vendor_group_label.size() > limits::kMaxPolicyLabelBytes)
    return TooLong("network_rule", rule.id, "vendor_group_label", rule.vendor_group_label.size(),
                   limits::kMaxPolicyLabelBytes, i);
  return ValidationError::Pass();
}

ValidationError ValidateNetworkDestinations(const NetworkRule& rule, int32_t position) {
  const size_t i = static_cast<size_t>(position);
  // A rule without destinations passes here; ValidateNetworkRule is what refuses an empty list.
  for (const Destination& d : rule.destinations) {
    if (std::optional<std::string> fault = DestinationFault(d)) {
      return Invalid("network_rule '" + EchoedText(rule.id) + "' destination " + DestinationKindName(d.kind) +
                         " \"" + EchoedText(d.value) + "\" " + *fault,
                     i);
    }
  }
  return ValidationError::Pass();
}

size_t MeasuredWrittenSize(std::string_view written, int32_t version) {
  constexpr size_t kWidestVersion = std::string_view("-2147483648").size();
  const size_t written_version = std::to_string(version).size();
  // Swaps the digits of the version for the widest int32, 11 characters. A text of 500 bytes at
  // version 7 measures 500 - 1 + 11 = 510, and the same rules at version 12 take 501 bytes and
  // measure 501 - 2 + 11 = 510. The min keeps the unsigned subtraction from wrapping when
  // `written` is shorter than the version's digits.
  return written.size() - std::min(written.size(), written_version) + kWidestVersion;
}

ValidationError ValidateWrittenSize(std::string_view written, int32_t version) {
  const size_t size = MeasuredWrittenSize(written, version);
  // A policy that measures exactly the limit is accepted.
  if (size <= limits::kMaxSerializedPolicyBytes) return ValidationError::Pass();
  return ValidationError::Fail(kPolicyTooLarge, "the policy is " + std::to_string(size) +
                                                    " bytes once saved; the limit is " +
                                                    std::to_string(limits::kMaxSerializedPolicyBytes));
}

ValidationError ValidateStoredSize(const PolicyDocument& doc) {
  // The upgrade changes the document it is given, so it works on a copy. The size is then that of
  // the upgraded text, and the caller's document stays as it was.
  PolicyDocument written = doc;
  UpgradeShippedPaths(written);
  return ValidateWrittenSize(WritePolicyDocument(written), written.version);
}

ValidationError ValidateStoredBounds(const PolicyDocument& doc) {
  ValidationError e = ValidateStoredSize(doc);
  if (!e.ok) return e;
  // The per-text bounds look at `doc` as passed in, not at the upgraded copy that was measured.
  return CheckBounds(doc);
}

ValidationError ValidateStoredDestinations(const PolicyDocument& doc) {
  for (size_t i = 0; i < doc.network_rules.size(); ++i) {
    const NetworkRule* r = std::get_if<NetworkRule>(&doc.network_rules[i]);
    if (!r) continue;
    // Lengths are not checked here, only whether each destination reads. The index counts slot
    // markers, as in the other walks.
    if (ValidationError e = ValidateNetworkDestinations(*r, static_cast<int32_t>(i)); !e.ok) return e;
  }
  return ValidationError::Pass();
}

ValidationError ValidateNetworkRule(const NetworkRule& rule, int32_t position) {
  auto fail = [&](const char* message) { return ValidationError::Fail(kInvalid, message, position); };
  if (rule.id.empty()) return fail("network_rule has empty id");
  if (rule.destinations.empty()) return fail("network_rule has empty destinations");
  for (const Destination& d : rule.destinations) {
    // The kind is tested against the known values because the field can hold others; every later
    // test may then assume one of the three.
    if (d.kind != Destination::kHost && d.kind != Destination::kCidr && d.kind != Destination::kIp)
      return fail("network_rule destination requires exactly one of host/cidr/ip");
    if (d.value.empty()) return fail("network_rule destination has empty value");
    if (d.kind == Destination::kHost && d.value.find('*') != std::string::npos)
      return fail("network_rule destination host contains wildcard (not supported in v1)");
    if (d.port_lo < 0 || d.port_lo > 65535 || d.port_hi < 0 || d.port_hi > 65535)
      return fail("network_rule destination port out of range [0, 65535]");
    // Zero means any port only as the pair 0/0. A pair such as 0/443 is refused, while a single
    // port is written with both ends equal, as 443/443.
    if ((d.port_lo == 0) != (d.port_hi == 0))
      return fail(
          "network_rule destination port range mixes 0 (any) with a real port; use 0/0 for any port or 1-65535 "
          "for a real range");
    // By now both ends are zero or both are real ports, so only a pair such as 443/80 fails; 0/0
    // passes.
    if (d.port_hi < d.port_lo) return fail("network_rule destination port range is inverted (lo > hi)");
  }
  return ValidationError::Pass();
}

ValidationError ValidateLocalPolicy(const PolicyDocument& doc) {
  // The caps come before any walk, which bounds the work done on the rule lists. Slot markers
  // count: 99 rules and a marker fit, 100 rules and a marker do not.
  if (doc.process_rules.size() > kLocalPolicyListCap) return OverCap("process_rules", doc.process_rules.size());
  if (doc.file_rules.size() > kLocalPolicyListCap) return OverCap("file_rules", doc.file_rules.size());
  if (doc.network_rules.size() > kLocalPolicyListCap) return OverCap("network_rules", doc.network_rules.size());

  ValidationError e = WalkList<ProcessRule, PolicyDocument::ProcessSlot>(doc.process_rules, "process_rules",
                                                                         CheckProcessRule);
  if (!e.ok) return e;
  e = WalkList<FileRule, PolicyDocument::FileSlot>(doc.file_rules, "file_rules", CheckFileRule);
  if (!e.ok) return e;
  e = WalkList<NetworkRule, PolicyDocument::NetworkSlot>(
      doc.network_rules, "network_rules",
      [](const NetworkRule& r, size_t i) { return ValidateNetworkRule(r, static_cast<int32_t>(i)); });
  if (!e.ok) return e;
  // This covers the agents' texts too, so a badly encoded agent name is reported before the agent
  // cap and the name checks below.
  e = CheckUtf8(doc);
  if (!e.ok) return e;

  if (doc.agents.size() > kLocalPolicyListCap) return OverCap("agents", doc.agents.size());
  // Holds owned strings, not views, because the keys are lowered forms that do not exist in the
  // document.
  std::unordered_set<std::string> names;
  names.reserve(doc.agents.size());
  for (size_t i = 0; i < doc.agents.size(); ++i) {
    const AppListEntry& a = doc.agents[i];
    if (a.name.empty()) return Invalid("agent has empty name", i);
    if (a.name.find('/') != std::string::npos || a.name.find('\0') != std::string::npos)
      return Invalid("agent name must be a basename (no '/' or NUL)", i);
    // Names are compared after ToLower, so "Tool" and "tool" are duplicates. The message quotes
    // the later row as it was written.
    if (!names.insert(InitAppList::ToLower(a.name)).second)
      return ValidationError::Fail("E_DUPLICATE_ID", "duplicate agent name: " + EchoedText(a.name),
                                   static_cast<int32_t>(i));
  }
  return ValidationError::Pass();
}

ValidationError ValidateLocalPolicyForSave(const PolicyDocument& doc) {
  ValidationError e = ValidateLocalPolicy(doc);
  if (!e.ok) return e;
  for (size_t i = 0; i < doc.file_rules.size(); ++i) {
    const FileRule* r = std::get_if<FileRule>(&doc.file_rules[i]);
    // CheckFileRule lets a NUL through, and the control byte check in CheckBounds covers only ids
    // and destinations, so this is the test that keeps one out of a saved path.
    if (r && r->path.find('\0') != std::string::npos) return Invalid("file_rule path contains a NUL byte", i);
  }
  return ValidateStoredBounds(doc);
}

ValidationError ValidateAgentsAgainstBundled(const PolicyDocument& doc, const std::vector<AppListEntry>& known_tools) {
  // Both sides are lowered before comparison, so a local row that differs from a known name only
  // in case is still held to the rule.
  std::unordered_set<std::string> known;
  for (const AppListEntry& t : known_tools) known.insert(InitAppList::ToLower(t.name));
  for (size_t i = 0; i < doc.agents.size(); ++i) {
    const AppListEntry& a = doc.agents[i];
    if (!known.count(InitAppList::ToLower(a.name))) continue;
    // A row for a known name passes only when it is disabled and carries no platform block;
    // enabling it or adding any one of the three blocks is a collision. Rows for unknown names
    // were skipped above.
    if (a.enabled || a.macos || a.windows || a.linux_block) {
      return ValidationError::Fail("E_AGENT_VENDOR_COLLISION",
                                   "local agent '" + EchoedText(a.name) +
                                       "' collides with a bundled agent; a local row for a bundled name may only "
                                       "disable it ({name, enabled:false})",
                                   static_cast<int32_t>(i));
    }
  }
  return ValidationError::Pass();
}

}  // namespace vantorell::applist
