/*
 * Reads the daemon's JSON replies into the library's value types and maps the mode and list enums
 * to and from their wire words. The Lenient functions turn an absent or mistyped member into none,
 * and each read function then decides whether none becomes a default or rejects the record. Nested
 * records go through LossyArray, which drops what doesn't read, while the reset preview goes
 * through ReadRules, where one bad rule rejects the whole list. The readers copy what they keep,
 * so a result doesn't depend on the JSON document's lifetime.
 */
#include "VantorellMenu/Models/RuleLibraryRecords.h"

#include "VantorellMenu/Models/NetworkRule.h"
#include "VantorellMenu/Models/PolicyRules.h"
#include "VantorellMenu/Utilities/JsonDecoding.h"

namespace vantorell::menu {
namespace {

// The object check comes first because FindMember may be called on an object only. The pointer
// returned points into the document and is good only while that stands unchanged.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* key) {
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(key);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

// The elements that read; the rest are skipped.
template <class T, class Read>
std::vector<T> LossyArray(const rapidjson::Value& object, const char* key, Read read) {
  std::vector<T> out;
  const rapidjson::Value* array = Member(object, key);
  if (!array || !array->IsArray()) return out;
  for (const rapidjson::Value& element : array->GetArray()) {
    if (std::optional<T> item = read(element)) out.push_back(std::move(*item));
  }
  return out;
}

// All or nothing, unlike LossyArray: a list with a rule missing would pass for the whole list. The
// caller must have checked that `array` is an array. `slotsSeen` is only ever set to true, so the
// caller must start it at false.
template <class Rule>
std::optional<std::vector<Rule>> ReadRules(const rapidjson::Value& array, bool* slotsSeen) {
  std::vector<Rule> rules;
  for (const rapidjson::Value& element : array.GetArray()) {
    if (element.IsObject()) {
      auto marker = element.FindMember("_personal_slot");
      // Only a boolean true marks a slot. An element with the member set to false or to 1 goes on
      // to be decoded as a rule.
      if (marker != element.MemberEnd() && marker->value.IsBool() && marker->value.GetBool()) {
        *slotsSeen = true;
        continue;
      }
    }
    try {
      rules.push_back(JsonNode(element, "rules").as<Rule>());
    } catch (const DecodingError&) {
      return std::nullopt;
    }
  }
  return rules;
}

}  // namespace

// Takes the length from the value, so text with a NUL inside it is kept whole.
std::optional<std::string> LenientText(const rapidjson::Value& object, const char* key) {
  const rapidjson::Value* v = Member(object, key);
  if (!v || !v->IsString()) return std::nullopt;
  return std::string(v->GetString(), v->GetStringLength());
}

std::optional<bool> LenientBool(const rapidjson::Value& object, const char* key) {
  const rapidjson::Value* v = Member(object, key);
  if (!v || !v->IsBool()) return std::nullopt;
  return v->GetBool();
}

// A number with a fraction part, such as 3.0, or one above the int64_t range is none, not rounded
// or cut.
std::optional<int64_t> LenientInt(const rapidjson::Value& object, const char* key) {
  const rapidjson::Value* v = Member(object, key);
  if (!v || !v->IsInt64()) return std::nullopt;
  return v->GetInt64();
}

std::string_view RuleLibraryModeText(RuleLibraryMode mode) {
  switch (mode) {
    case RuleLibraryMode::addOn:
      return "add_on";
    case RuleLibraryMode::addOff:
      return "add_off";
    case RuleLibraryMode::ignore:
      return "ignore";
  }
  // Reached only by a value outside the enum; the function still has to return something.
  return "add_on";
}

// Searches by way of RuleLibraryModeText, so each word is spelt in one place. A new mode must also
// join kAllRuleLibraryModes or its word won't read. The match is exact, case included.
std::optional<RuleLibraryMode> RuleLibraryModeFromText(std::string_view text) {
  for (RuleLibraryMode mode : kAllRuleLibraryModes) {
    if (RuleLibraryModeText(mode) == text) return mode;
  }
  return std::nullopt;
}

std::string_view RuleLibraryListText(RuleLibraryList list) {
  switch (list) {
    case RuleLibraryList::fileRules:
      return "file_rules";
    case RuleLibraryList::processRules:
      return "process_rules";
    case RuleLibraryList::networkRules:
      return "network_rules";
  }
  return "file_rules";
}

// Works as RuleLibraryModeFromText does, over kAllRuleLibraryLists.
std::optional<RuleLibraryList> RuleLibraryListFromText(std::string_view text) {
  for (RuleLibraryList list : kAllRuleLibraryLists) {
    if (RuleLibraryListText(list) == text) return list;
  }
  return std::nullopt;
}

std::optional<RuleLibraryEditedRule> RuleLibraryEditedRule::read(const rapidjson::Value& value) {
  if (!value.IsObject()) return std::nullopt;
  return RuleLibraryEditedRule{LenientText(value, "id").value_or(""), LenientText(value, "action").value_or(""),
                               LenientText(value, "target").value_or("")};
}

std::optional<RuleLibraryGroup> RuleLibraryGroup::read(const rapidjson::Value& value) {
  std::optional<std::string> key = LenientText(value, "key");
  std::optional<std::string> listText = LenientText(value, "list");
  std::optional<RuleLibraryList> list = listText ? RuleLibraryListFromText(*listText) : std::nullopt;
  // A list word this app doesn't know counts as unreadable, so such a group is dropped by
  // LossyArray in the state's read.
  if (!key || !list) return std::nullopt;
  RuleLibraryGroup group;
  group.key = *key;
  // A group without a label shows its key; an empty label that is present stays empty.
  group.label = LenientText(value, "label").value_or(*key);
  group.description = LenientText(value, "description").value_or("");
  group.list = *list;
  group.updatedAt = LenientText(value, "updated_at").value_or("");
  group.ruleCount = LenientInt(value, "rule_count").value_or(0);
  group.added = LenientBool(value, "added").value_or(false);
  group.differs = LenientBool(value, "differs").value_or(false);
  group.missing = LenientInt(value, "missing").value_or(0);
  group.edited = LossyArray<RuleLibraryEditedRule>(value, "edited", &RuleLibraryEditedRule::read);
  return group;
}

std::optional<RuleLibraryJob> RuleLibraryJob::read(const rapidjson::Value& value) {
  std::optional<std::string> stateText = LenientText(value, "state");
  if (!stateText) return std::nullopt;
  RuleLibraryJob job;
  if (*stateText == "running") {
    job.state = State::running;
  } else if (*stateText == "done") {
    job.state = State::done;
  } else if (*stateText == "unknown") {
    job.state = State::unknown;
  } else {
    // Any other word rejects the job. The word "unknown" is a state of its own and reads normally.
    return std::nullopt;
  }
  job.requestId = LenientText(value, "request_id").value_or("");
  // Kept optional so that a reply without "ok" stays distinct from one that says false.
  job.ok = LenientBool(value, "ok");
  job.reason = LenientText(value, "reason");
  return job;
}

std::optional<RuleLibraryState> RuleLibraryState::read(const rapidjson::Value& value) {
  RuleLibraryState state;
  if (LenientBool(value, "state_unreadable").value_or(false)) {
    // The member starts as addOn, so it must be cleared here or the state would claim a mode
    // nobody reported. `unreadable` is set even when the daemon gives no reason, so test whether
    // it has a value, not whether its text is empty.
    state.mode.reset();
    state.unreadable = LenientText(value, "state_error").value_or("");
  } else {
    std::optional<std::string> modeText = LenientText(value, "mode");
    state.mode = modeText ? RuleLibraryModeFromText(*modeText) : std::nullopt;
    // Without the unreadable flag, a missing or unknown mode fails the whole state.
    if (!state.mode) return std::nullopt;
  }
  state.fetchedAt = LenientText(value, "fetched_at").value_or("");
  state.groups = LossyArray<RuleLibraryGroup>(value, "groups", &RuleLibraryGroup::read);
  state.unseenAdded = LossyArray<std::string>(value, "unseen_added", [](const rapidjson::Value& v) {
    return v.IsString() ? std::optional<std::string>(std::string(v.GetString(), v.GetStringLength())) : std::nullopt;
  });
  state.groupsUnavailable = LenientBool(value, "groups_unavailable").value_or(false);
  state.busy = LenientBool(value, "busy").value_or(false);
  state.truncated = LenientBool(value, "truncated").value_or(false);
  // A job that doesn't read leaves `job` at none and the rest of the state stands.
  if (const rapidjson::Value* job = Member(value, "job")) state.job = RuleLibraryJob::read(*job);
  return state;
}

std::optional<RuleLibraryResetPreview> RuleLibraryResetPreview::read(const rapidjson::Value& value) {
  std::optional<int64_t> version = LenientInt(value, "version");
  std::optional<std::string> listText = LenientText(value, "list");
  std::optional<RuleLibraryList> list = listText ? RuleLibraryListFromText(*listText) : std::nullopt;
  const rapidjson::Value* rules = Member(value, "rules");
  // The array check here is what lets ReadRules call GetArray without one of its own.
  if (!version || !list || !rules || !rules->IsArray()) return std::nullopt;
  RuleLibraryResetPreview preview;
  preview.version = *version;
  // The list word picks the rule type to decode and so the variant's alternative. `hadSlotMarkers`
  // is filled in by ReadRules along the way.
  switch (*list) {
    case RuleLibraryList::fileRules: {
      auto read = ReadRules<FileRule>(*rules, &preview.hadSlotMarkers);
      if (!read) return std::nullopt;
      preview.rules = std::move(*read);
      break;
    }
    case RuleLibraryList::processRules: {
      auto read = ReadRules<ProcessRule>(*rules, &preview.hadSlotMarkers);
      if (!read) return std::nullopt;
      preview.rules = std::move(*read);
      break;
    }
    case RuleLibraryList::networkRules: {
      auto read = ReadRules<NetworkRule>(*rules, &preview.hadSlotMarkers);
      if (!read) return std::nullopt;
      preview.rules = std::move(*read);
      break;
    }
  }
  return preview;
}

}  // namespace vantorell::menu
