// The values the whole rule library shares: the three rule lists of the
// local policy as the library sees them, the catalogue of published groups,
// the hooks through which the platform parses a rule, and the small lookups
// over them. Pure functions: no file, network, lock or thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::rule_library {

enum class ListKind : int { kProcess = 0, kFile = 1, kNetwork = 2 };
// What a catalogue fetch does with newly published rules.
enum class Mode : int { kAddOn = 0, kAddOff = 1, kIgnore = 2 };

// "process_rules", "file_rules", "network_rules"; empty outside the enum.
std::string ListKey(ListKind kind);
// Exact, case-sensitive match of one of the three list keys.
bool ParseListKey(std::string_view text, ListKind& kind);
// "add_on", "add_off", "ignore"; empty outside the enum.
std::string ModeKey(Mode mode);
bool ParseModeKey(std::string_view text, Mode& mode);

// One element of a list. Two rules are the same rule when their non-empty
// ids are equal; they say the same thing when their content keys are equal.
// A personal slot marker has an empty id.
struct Rule {
  std::string id;
  std::string json;         // compact JSON object, as the local policy stores it
  std::string content_key;  // ContentKey(json)
  bool enabled = true;
};

struct Lists {
  std::vector<Rule> process_rules;
  std::vector<Rule> file_rules;
  std::vector<Rule> network_rules;

  std::vector<Rule>& Get(ListKind kind);
  const std::vector<Rule>& Get(ListKind kind) const;
};

struct CatalogGroup {
  std::string key;
  std::string label;
  std::string description;
  std::string updated_at;
  std::string min_client_version;
  ListKind list = ListKind::kFile;
  std::vector<Rule> rules;  // catalogue order
};

struct Catalog {
  std::string published_at;
  std::vector<CatalogGroup> groups;  // only those this client may use
};

// Supplied by the platform; both must be set whenever ParseCatalog runs.
struct PlatformHooks {
  // Whether this client may use a group asking for that (well-formed) version.
  std::function<bool(const std::string& min_client_version)> min_version_ok;
  // One catalogue rule of `kind` as the local policy would store it.
  std::function<bool(ListKind kind, const std::string& rule_json, Rule& out, std::string& error)> parse_rule;
};

// "<list key>/<rule id>": names one catalogue rule across the catalogue.
std::string ProcessedKey(ListKind kind, const std::string& rule_id);

// 1 to 64 bytes of a-z, 0-9 and "-".
bool IsValidGroupKey(std::string_view text);
// Exactly 16 bytes of 0-9 and a-f.
bool IsValidRequestId(std::string_view text);

// The comparison form of a rule's JSON: the object without its "enabled"
// and "source" members, written compactly; a text that is not a JSON object
// is its own key.
std::string ContentKey(const std::string& rule_json);

const CatalogGroup* FindGroup(const Catalog& catalog, std::string_view key);
const Rule* FindCatalogRule(const CatalogGroup& group, std::string_view rule_id);
// The group's published rule that `rule` of the lists stands for: one with
// its id, where `rule` carries the group's tag (`vendor_group`) as every rule
// the library puts in does. A rule of the user's own that happens to share
// an id is never the group's: none.
const Rule* GroupRuleOf(const CatalogGroup& group, const Rule& rule);
// The rules of the group's list that are the group's (GroupRuleOf), in list
// order.
std::vector<Rule> PresentMembers(const CatalogGroup& group, const Lists& lists);

}  // namespace vantorell::rule_library
