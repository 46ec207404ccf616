/*
 * Moves a local policy between JSON text and the editor. Import checks the bytes, decodes them and
 * then checks the rules, stopping at the first failure with an ImportError; when decoding fails,
 * the bytes are parsed again and the path the decoder reported is followed to say where. Export
 * writes one stable text for a policy, and the view falls back to a notice when that cannot be
 * done. Comparing policies and reconciling built-in rules both pair rules by id within each list,
 * through templates shared by the three rule types.
 */
#include "VantorellMenu/Models/PolicyJSON.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <map>
#include <set>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "VantorellMenu/Models/LocalAgentEdits.h"
#include "VantorellMenu/Models/PolicyValidation.h"
#include "VantorellMenu/Utilities/VisibleText.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"

namespace vantorell::menu {
namespace {

constexpr std::string_view kSlotMarkerNotice =
    "// This policy uses advanced slot markers that aren't\n"
    "// supported in this version of Orvane. The displayed\n"
    "// JSON would be incomplete (the decoder dropped the\n"
    "// _personal_slot markers, and re-encoding would not\n"
    "// restore them), so the contents are hidden here to\n"
    "// avoid silently misrepresenting the on-disk state.\n"
    "//\n"
    "// For the on-disk view, inspect the daemon's local\n"
    "// policy file directly. Slot-aware viewer: post-P7.";

// A text of the file (a rule's id, a key) as a refusal quotes it: a control,
// a bidi override or a zero-width character in it shows as an escape, never
// as itself.
std::string Shown(const std::string& outside) { return VisibleText(outside).toStdString(); }

// Sorts object keys by their bytes at each depth, so the text does not depend on the order in
// which members were stored. Arrays keep their order, because the order of rules is part of the
// policy.
template <class Writer>
void WriteSorted(const rapidjson::Value& v, Writer& w) {
  if (v.IsObject()) {
    // Pointers are sorted rather than the members, so the document itself stays untouched.
    std::vector<const rapidjson::Value::Member*> members;
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) members.push_back(&*it);
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) {
      return std::string_view(a->name.GetString(), a->name.GetStringLength()) <
             std::string_view(b->name.GetString(), b->name.GetStringLength());
    });
    w.StartObject();
    for (auto* m : members) {
      w.Key(m->name.GetString(), m->name.GetStringLength());
      WriteSorted(m->value, w);
    }
    w.EndObject();
  } else if (v.IsArray()) {
    w.StartArray();
    for (const rapidjson::Value& e : v.GetArray()) WriteSorted(e, w);
    w.EndArray();
  } else {
    v.Accept(w);
  }
}

// Gives the first id met a second time: for a, b, b, a it returns b. The comparison is exact, so
// ids differing in case are distinct.
template <class Rule>
std::optional<std::string> RepeatedId(const std::vector<Rule>& rules) {
  std::set<std::string_view> seen;
  for (const Rule& r : rules) {
    if (!seen.insert(r.id).second) return r.id;
  }
  return std::nullopt;
}

// These overloads pick what the templates below compare: a network rule is reduced to its
// comparable form, the other two are compared whole.
NetworkRule Comparable(const NetworkRule& r) { return r.comparableForDiff(); }
const ProcessRule& Comparable(const ProcessRule& r) { return r; }
const FileRule& Comparable(const FileRule& r) { return r; }

// Counts by id, so a rule whose id was edited shows as one removed and one added, not as changed.
template <class Rule>
PolicyJSON::Diff ListDiff(const std::vector<Rule>& earlier, const std::vector<Rule>& later) {
  using Stored = std::decay_t<decltype(Comparable(std::declval<const Rule&>()))>;
  // The map owns its values because the network overload returns a temporary; its keys are views
  // into the lists, which must outlive it.
  auto index = [](const std::vector<Rule>& list) {
    std::map<std::string_view, Stored> byId;  // the last occurrence stands for an id
    for (const Rule& r : list) byId.insert_or_assign(r.id, Comparable(r));
    return byId;
  };
  const auto a = index(earlier), b = index(later);
  PolicyJSON::Diff d;
  for (const auto& [id, rule] : b) {
    if (!a.contains(id)) ++d.added;
  }
  for (const auto& [id, rule] : a) {
    auto other = b.find(id);
    if (other == b.end()) {
      ++d.removed;
    } else if (!(other->second == rule)) {
      ++d.changed;
    }
  }
  // Keeps the ids both sides have, in list order, so that adding or removing a rule does not make
  // its neighbours look moved.
  auto shared = [](const std::vector<Rule>& list, const auto& otherSide) {
    std::vector<std::string_view> ids;
    for (const Rule& r : list) {
      if (otherSide.contains(r.id)) ids.push_back(r.id);
    }
    return ids;
  };
  const auto sa = shared(earlier, b), sb = shared(later, a);
  // Counts positions that differ, not moves: a, b, c against b, a, c, d gives 2 reordered and 1
  // added. The shorter length bounds the loop because an id repeated on one side makes the lists
  // unequal in size.
  for (size_t i = 0; i < std::min(sa.size(), sb.size()); ++i) {
    if (sa[i] != sb[i]) ++d.reordered;
  }
  return d;
}

// Lets an imported rule keep its built-in group only if the starter policy has the same rule.
// Without a starter, each rule in a built-in group is demoted. Order and number of rules are
// preserved, and demoted is added to, not reset.
template <class Rule>
std::vector<Rule> Reconcile(const std::vector<Rule>& imported, const std::vector<Rule>* starter, int64_t& demoted) {
  std::map<std::string_view, const Rule*> byId;  // the first occurrence stands for an id
  if (starter) {
    for (const Rule& r : *starter) byId.try_emplace(r.id, &r);
  }
  std::vector<Rule> out;
  out.reserve(imported.size());
  for (const Rule& r : imported) {
    const std::optional<std::string> key = r.groupKey();
    if (!key || IsUserGroupKey(key)) {
      out.push_back(r);
      continue;
    }
    if (auto it = byId.find(r.id); it != byId.end()) {
      Rule probe = r;
      // The switch is left out of the comparison: a built-in rule that the file merely turned off
      // stays built-in, and stays off.
      probe.enabled = it->second->enabled;
      if (Comparable(probe) == Comparable(*it->second)) {
        out.push_back(r);
        continue;
      }
    }
    // The rule itself is kept and goes on working as the user's own; just its group and group
    // label are removed.
    Rule own = r;
    own.vendorGroup.reset();
    own.vendorGroupLabel.reset();
    out.push_back(std::move(own));
    ++demoted;
  }
  return out;
}

// A value a rule of a well-formed file may not hold, said with the rule and
// what it may hold; none for anything else (a missing key, a wrong type,
// text that is not JSON), which is the file's shape.
std::optional<ImportError> RuleValueError(std::string_view bytes, const DecodingError& e) {
  if (e.kind() != DecodingError::Kind::dataCorrupted) return std::nullopt;
  const std::string& path = e.codingPath();
  struct List {
    const char* key;
    const char* kind;
  };
  for (const List list : {List{"process_rules", "program rule"}, List{"file_rules", "file rule"},
                          List{"network_rules", "network rule"}}) {
    // A path such as "network_rules[2].destinations[0].port" splits into index 2 and field
    // ".destinations[0].port"; the first closing bracket ends the index.
    const std::string start = std::string(list.key) + "[";
    if (path.rfind(start, 0) != 0) continue;
    const size_t close = path.find(']', start.size());
    if (close == std::string::npos) return std::nullopt;
    const size_t index = std::strtoul(path.c_str() + start.size(), nullptr, 10);
    const std::string field = path.substr(close + 1);
    std::string why;
    // The port and protocol tests must come before the general destination test, since their paths
    // also contain ".destinations[" and would otherwise get its vaguer message.
    if (field == ".action") {
      why = "its action must be \"allow\" or \"deny\"";
    } else if (field == ".operation") {
      why = "its operation must be \"any\", \"read\" or \"modify\"";
    } else if (field.ends_with(".port")) {
      why = "a destination's port must be a number from 0 to 65535, or a range of two such numbers such as "
            "\"8000-8080\"";
    } else if (field.ends_with(".proto")) {
      why = "a destination's protocol must be \"tcp\", \"udp\" or \"any\"";
    } else if (field.find(".destinations[") != std::string::npos) {
      why = "each destination must name exactly one host, address range (cidr) or address (ip)";
    } else {
      // A field without a sentence of its own is left to ShapeError, which the caller tries next.
      return std::nullopt;
    }
    // The rule's id, read from the file as it stands.
    std::string id;
    // Decoding threw, so there is no policy to ask for the id. If it cannot be read here it stays
    // empty, and the message says the rule has none.
    rapidjson::Document doc;
    doc.Parse(bytes.data(), bytes.size());
    if (!doc.HasParseError() && doc.IsObject() && doc.HasMember(list.key) && doc[list.key].IsArray() &&
        index < doc[list.key].Size()) {
      const rapidjson::Value& rule = doc[list.key][static_cast<rapidjson::SizeType>(index)];
      if (rule.IsObject() && rule.HasMember("id") && rule["id"].IsString()) {
        id.assign(rule["id"].GetString(), rule["id"].GetStringLength());
      }
    }
    return ImportError::invalidRuleValue(list.kind, std::move(id), std::move(why));
  }
  return std::nullopt;
}

// What a JSON value is, in a word.
const char* KindOf(const rapidjson::Value& v) {
  if (v.IsObject()) return "an object";
  if (v.IsArray()) return "a list";
  if (v.IsString()) return "a text";
  if (v.IsNumber()) return "a number";
  if (v.IsBool()) return "true or false";
  return "null";
}

// JSON laid out otherwise than a policy, said with the place: the whole
// file, a list, a rule by its id (else its position from 1) and the key.
// None for text that is not JSON at all.
std::optional<ImportError> ShapeError(std::string_view bytes, const DecodingError& e) {
  rapidjson::Document doc;
  doc.Parse(bytes.data(), bytes.size());
  if (doc.HasParseError()) return std::nullopt;
  if (!doc.IsObject()) {
    return ImportError::shapeFault("the file", std::string("it holds ") + KindOf(doc) +
                                                   " where a policy is one object (\"{ ... }\")");
  }
  const std::string& path = e.codingPath();
  // For a missing key the path ends in that key, so the same text names it in "it has no ..." and
  // in the wrong-type message.
  const bool missing = e.kind() == DecodingError::Kind::keyNotFound;
  struct List {
    const char* key;
    const char* kind;
  };
  for (const List list : {List{"process_rules", "program rule"}, List{"file_rules", "file rule"},
                          List{"network_rules", "network rule"}}) {
    const std::string key = list.key;
    // The list itself is at fault here: absent, or not usable as a list.
    if (path == key) {
      return ImportError::shapeFault("the file", missing ? "it has no \"" + key + "\""
                                                         : "its \"" + key + "\" is not a list of rules");
    }
    if (path.rfind(key + "[", 0) != 0) continue;
    const size_t close = path.find(']', key.size());
    if (close == std::string::npos) return std::nullopt;
    const size_t index = std::strtoul(path.c_str() + key.size() + 1, nullptr, 10);
    const rapidjson::Value* rule = nullptr;
    if (doc.HasMember(list.key) && doc[list.key].IsArray() && index < doc[list.key].Size()) {
      rule = &doc[list.key][static_cast<rapidjson::SizeType>(index)];
    }
    // The decoder counts from 0 and the message from 1, so "file_rules[1]" reads as file rule 2. A
    // readable id replaces the position below.
    std::string where = std::string(list.kind) + " " + std::to_string(index + 1) + " of \"" + key + "\"";
    if (rule && rule->IsObject() && rule->HasMember("id") && (*rule)["id"].IsString()) {
      where = std::string(list.kind) + " \"" +
              Shown(std::string((*rule)["id"].GetString(), (*rule)["id"].GetStringLength())) + "\"";
    }
    std::string field = path.substr(close + 1);
    // Nothing after the bracket means the list element itself is wrong, for example a number where
    // a rule should be.
    if (field.empty()) {
      return ImportError::shapeFault(std::move(where), std::string("it is ") + (rule ? KindOf(*rule) : "missing") +
                                                           ", not an object");
    }
    if (field.front() == '.') field.erase(0, 1);
    return ImportError::shapeFault(std::move(where), missing ? "it has no \"" + field + "\""
                                                             : "its \"" + field + "\" is not of the kind it must be");
  }
  // The root is an object but no place was reported, so the caller falls back to the general
  // message.
  if (path.empty()) return std::nullopt;
  return ImportError::shapeFault("the file", missing ? "it has no \"" + path + "\""
                                                     : "its \"" + path + "\" is not of the kind it must be");
}

}  // namespace

// The two text fields change meaning with the case: for a duplicate they are list and id, for an
// invalid destination the rule's id and the reason, for a shape fault the place and the reason.
// Code reading them must look at the case first.
ImportError::ImportError(Case c, int64_t bytes, std::string list, std::string id)
    : case_(c), bytes_(bytes), list_(std::move(list)), id_(std::move(id)) {
  switch (case_) {
    case Case::tooLarge:
      description_ = "File too large (" + std::to_string(bytes_) + " bytes \xE2\x80\x94 at most " +
                     std::to_string(PolicyJSON::kMaxImportBytes) + " bytes can be imported).";
      break;
    case Case::duplicateId:
      description_ = "The file uses the id \"" + Shown(id_) + "\" for more than one of its " + list_ + ".";
      break;
    case Case::decode: description_ = "File is not a valid Orvane policy."; break;
    case Case::slotMarkersUnsupported:
      description_ = "This policy uses advanced slot markers that aren't supported in this version of Orvane.";
      break;
    case Case::invalidDestination:
      description_ = "The file's network rule \"" + Shown(list_) + "\" cannot be imported: " + id_;
      break;
    // These two leave the description empty here, so they must be built through their factory
    // functions, which fill it in.
    case Case::invalidRuleValue:
    case Case::shapeFault: break;  // set by their makers
    case Case::repeatedKey:
      description_ = "The file names \"" + Shown(id_) +
                     "\" twice in one place, and programs read such a file differently, so it cannot be imported.";
      break;
  }
}

ImportError ImportError::tooLarge(int64_t bytes) { return ImportError(Case::tooLarge, bytes, {}, {}); }
ImportError ImportError::duplicateId(std::string list, std::string id) {
  return ImportError(Case::duplicateId, 0, std::move(list), std::move(id));
}
ImportError ImportError::decode() { return ImportError(Case::decode, 0, {}, {}); }
ImportError ImportError::repeatedKey(std::string key) { return ImportError(Case::repeatedKey, 0, {}, std::move(key)); }
ImportError ImportError::slotMarkersUnsupported() { return ImportError(Case::slotMarkersUnsupported, 0, {}, {}); }
ImportError ImportError::invalidDestination(std::string ruleId, std::string why) {
  return ImportError(Case::invalidDestination, 0, std::move(ruleId), std::move(why));
}
ImportError ImportError::invalidRuleValue(std::string kind, std::string id, std::string why) {
  ImportError e(Case::invalidRuleValue, 0, std::move(kind), std::move(id));
  const std::string named = e.id_.empty() ? "a " + e.list_ + " with no id" : e.list_ + " \"" + Shown(e.id_) + "\"";
  e.description_ = "The file's " + named + " can't be imported: " + why +
                   ". Correct it in the file, then import the file again.";
  return e;
}

ImportError ImportError::shapeFault(std::string where, std::string why) {
  ImportError e(Case::shapeFault, 0, std::move(where), std::move(why));
  // The exact text "the file" is what ShapeError passes for a fault outside any rule; changing it
  // in one place alone would produce "The file's the file".
  e.description_ = (e.list_ == "the file" ? std::string("The file") : "The file's " + e.list_) +
                   " can't be imported: " + e.id_ + ". Correct it in the file, then import the file again.";
  return e;
}

// Returns a policy only after all checks pass and throws otherwise, so a caller never receives a
// partly checked one. The size test comes first, before any parsing; a file of exactly the maximum
// size is accepted.
LocalPolicy PolicyJSON::importJSON(std::string_view bytes) {
  if (bytes.size() > kMaxImportBytes) throw ImportError::tooLarge(static_cast<int64_t>(bytes.size()));
  {
    // The scope frees this document before the policy is decoded. Only a repeated key is acted on
    // here; other parse failures are left to the decoding below, which can describe them.
    rapidjson::Document whole;
    json::ParseOptions options;
    options.refuse_duplicate_keys = true;
    const json::ParseOutcome read = json::ParseJson(whole, bytes, options);
    if (read.duplicate_key) throw ImportError::repeatedKey(read.key);
  }
  LocalPolicy p;
  try {
    p = DecodeReply<LocalPolicy>(bytes);
  } catch (const DecodingError& e) {
    // The more precise explanation goes first: ShapeError would also accept a bad action, but say
    // only that it is not of the right kind.
    if (std::optional<ImportError> rule = RuleValueError(bytes, e)) throw *rule;
    if (std::optional<ImportError> shape = ShapeError(bytes, e)) throw *shape;
    throw ImportError::decode();
  }
  if (p.hadSlotMarkers) throw ImportError::slotMarkersUnsupported();
  // Ids must be unique within one list; the same id in two different lists is accepted.
  if (auto id = RepeatedId(p.processRules)) throw ImportError::duplicateId("process rules", *id);
  if (auto id = RepeatedId(p.fileRules)) throw ImportError::duplicateId("file rules", *id);
  if (auto id = RepeatedId(p.networkRules)) throw ImportError::duplicateId("network rules", *id);
  // An id or a destination the daemon would refuse is refused here, before
  // the confirmation, rather than by the save after it.
  const auto checkIds = [](const auto& rules, const char* kind, const char* list) {
    for (size_t i = 0; i < rules.size(); ++i) {
      if (auto why = PolicyValidation::idError(rules[i].id)) {
        // The position is put into the kind text, so the message can locate the rule even when its
        // id is hard to recognise.
        throw ImportError::invalidRuleValue(std::string(kind) + " " + std::to_string(i + 1) + " of \"" + list + "\"",
                                            rules[i].id, *why);
      }
    }
  };
  checkIds(p.processRules, "program rule", "process_rules");
  checkIds(p.fileRules, "file rule", "file_rules");
  checkIds(p.networkRules, "network rule", "network_rules");
  for (const NetworkRule& r : p.networkRules) {
    for (const Destination& d : r.destinations) {
      if (auto why = PolicyValidation::storedFormError(d)) throw ImportError::invalidDestination(r.id, *why);
    }
  }
  return p;
}

// The policy's own JSON is parsed again just to be rewritten with sorted keys; pretty changes the
// layout, not the content or order. Slot markers make it throw, because the text would silently
// lack them.
std::string PolicyJSON::exportJSON(const LocalPolicy& policy, bool pretty) {
  if (policy.hadSlotMarkers) throw ImportError::slotMarkersUnsupported();
  rapidjson::Document doc;
  const std::string compact = policy.toJson();
  doc.Parse(compact.data(), compact.size());
  rapidjson::StringBuffer buffer;
  if (pretty) {
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
    w.SetIndent(' ', 2);
    WriteSorted(doc, w);
  } else {
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    WriteSorted(doc, w);
  }
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string PolicyJSON::viewJSON(const LocalPolicy& policy) {
  // Tested before the export, which would throw for such a policy and lead to the general failure
  // line instead of this notice.
  if (policy.hadSlotMarkers) return std::string(kSlotMarkerNotice);
  try {
    std::string text = exportJSON(policy, true);
    // Text that is not valid UTF-8 is not shown; it ends in the same failure line as an exception.
    if (json::IsValidUtf8(text)) return text;
  } catch (const std::exception&) {
  }
  return "// Failed to render policy JSON.";
}

// The lists are compared separately and their counts summed, so an id used by both a process rule
// and a file rule counts in each. Tool changes add to the first three counts but not to reordered.
PolicyJSON::Diff PolicyJSON::diff(const LocalPolicy& earlier, const LocalPolicy& later) {
  Diff total;
  for (const Diff& d : {ListDiff(earlier.processRules, later.processRules),
                        ListDiff(earlier.fileRules, later.fileRules),
                        ListDiff(earlier.networkRules, later.networkRules)}) {
    total.added += d.added;
    total.removed += d.removed;
    total.changed += d.changed;
    total.reordered += d.reordered;
  }
  // A tool switched on or off changes what is watched as much as a rule.
  const LocalAgentEdits::Changes tools = LocalAgentEdits::changes(earlier.agents, later.agents);
  total.added += tools.added;
  total.removed += tools.removed;
  total.changed += tools.changed;
  return total;
}

PolicyJSON::Reconciled PolicyJSON::reconcileBuiltIns(const LocalPolicy& imported,
                                                     const std::optional<LocalPolicy>& starter) {
  // Starts as a full copy, so whatever is not a rule list is carried over as imported. The count
  // starts at 0 and runs on through the three calls below.
  Reconciled r{imported, 0};
  r.policy.processRules = Reconcile(imported.processRules, starter ? &starter->processRules : nullptr, r.demoted);
  r.policy.fileRules = Reconcile(imported.fileRules, starter ? &starter->fileRules : nullptr, r.demoted);
  r.policy.networkRules = Reconcile(imported.networkRules, starter ? &starter->networkRules : nullptr, r.demoted);
  return r;
}

}  // namespace vantorell::menu
