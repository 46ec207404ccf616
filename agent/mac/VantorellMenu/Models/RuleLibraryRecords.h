// The daemon's rule library replies as typed values: the library state
// (mode, last download, catalogue groups with their status against the
// local policy, unseen added groups, busy flag, one job's status), the reset
// preview of one group, and the result shape every request ends in.
//
// Reading is tolerant: an absent, null or mistyped member takes its default
// and an unreadable list element is skipped, so one bad group never hides
// the rest. Only a state's mode (unless the daemon says its state can't be
// read), a group's key and list, a job's state and the whole reset preview
// are strict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <rapidjson/document.h>

#include "VantorellMenu/Models/RuleLibraryRules.h"

namespace vantorell::menu {

enum class RuleLibraryMode { addOn, addOff, ignore };
std::string_view RuleLibraryModeText(RuleLibraryMode mode);
std::optional<RuleLibraryMode> RuleLibraryModeFromText(std::string_view text);
inline constexpr RuleLibraryMode kAllRuleLibraryModes[] = {RuleLibraryMode::addOn, RuleLibraryMode::addOff,
                                                           RuleLibraryMode::ignore};

enum class RuleLibraryList { fileRules, processRules, networkRules };
std::string_view RuleLibraryListText(RuleLibraryList list);
std::optional<RuleLibraryList> RuleLibraryListFromText(std::string_view text);
inline constexpr RuleLibraryList kAllRuleLibraryLists[] = {RuleLibraryList::fileRules, RuleLibraryList::processRules,
                                                           RuleLibraryList::networkRules};

// A rule of a group that stands in the user's list but differs from the
// catalogue's version of it.
struct RuleLibraryEditedRule {
  std::string id;
  std::string action;
  std::string target;
  // Any object reads (missing members are ""); anything else does not.
  static std::optional<RuleLibraryEditedRule> read(const rapidjson::Value& value);
  friend bool operator==(const RuleLibraryEditedRule&, const RuleLibraryEditedRule&) = default;
};

struct RuleLibraryGroup {
  std::string key;
  std::string label;
  std::string description;
  RuleLibraryList list = RuleLibraryList::fileRules;
  std::string updatedAt;
  int64_t ruleCount = 0;
  bool added = false;
  bool differs = false;
  int64_t missing = 0;
  std::vector<RuleLibraryEditedRule> edited;

  const std::string& id() const { return key; }
  static std::optional<RuleLibraryGroup> read(const rapidjson::Value& value);
  friend bool operator==(const RuleLibraryGroup&, const RuleLibraryGroup&) = default;
};

struct RuleLibraryJob {
  enum class State { running, done, unknown };
  std::string requestId;
  State state = State::unknown;
  std::optional<bool> ok;
  std::optional<std::string> reason;

  // The job of a request whose outcome cannot be learnt.
  static RuleLibraryJob unknown(std::string requestId) { return {std::move(requestId), State::unknown, {}, {}}; }
  static std::optional<RuleLibraryJob> read(const rapidjson::Value& value);
  friend bool operator==(const RuleLibraryJob&, const RuleLibraryJob&) = default;
};

// The reply of "rule_library_get".
struct RuleLibraryState {
  // None while the daemon can't read the library's saved state: the user's
  // choice is not known until they choose again.
  std::optional<RuleLibraryMode> mode = RuleLibraryMode::addOn;
  // The daemon's reason, while it can't read the library's saved state.
  std::optional<std::string> unreadable;
  std::string fetchedAt;
  std::vector<RuleLibraryGroup> groups;
  std::vector<std::string> unseenAdded;
  bool groupsUnavailable = false;
  bool busy = false;
  std::optional<RuleLibraryJob> job;
  bool truncated = false;  // groups or labels left out to keep the reply within the cap

  static std::optional<RuleLibraryState> read(const rapidjson::Value& value);
  friend bool operator==(const RuleLibraryState&, const RuleLibraryState&) = default;
};

// The reply of "rule_library_reset_preview": the whole list as it would read
// after the group's rules are put back to the catalogue's, slot markers left
// out (and noted).
struct RuleLibraryResetPreview {
  int64_t version = 0;
  RuleLibraryRules rules;
  bool hadSlotMarkers = false;

  static std::optional<RuleLibraryResetPreview> read(const rapidjson::Value& value);
  friend bool operator==(const RuleLibraryResetPreview&, const RuleLibraryResetPreview&) = default;
};

// How one rule library request ended.
template <class T>
class RuleLibraryResult {
 public:
  struct Refused {
    std::string code;
    std::string detail;
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  struct AuthRefused {
    std::string message;
    friend bool operator==(const AuthRefused&, const AuthRefused&) = default;
  };
  struct NoResult {
    friend bool operator==(const NoResult&, const NoResult&) = default;
  };

  static RuleLibraryResult ok(T value) { return RuleLibraryResult(std::move(value)); }
  static RuleLibraryResult refused(std::string code, std::string detail) {
    return RuleLibraryResult(Refused{std::move(code), std::move(detail)});
  }
  static RuleLibraryResult authRefused(std::string message) {
    return RuleLibraryResult(AuthRefused{std::move(message)});
  }
  static RuleLibraryResult noResult() { return RuleLibraryResult(NoResult{}); }

  const T* value() const { return std::get_if<T>(&v_); }
  const Refused* refusal() const { return std::get_if<Refused>(&v_); }
  const AuthRefused* authRefusal() const { return std::get_if<AuthRefused>(&v_); }
  bool isNoResult() const { return std::holds_alternative<NoResult>(v_); }

  friend bool operator==(const RuleLibraryResult&, const RuleLibraryResult&) = default;

 private:
  template <class V>
  explicit RuleLibraryResult(V v) : v_(std::move(v)) {}
  std::variant<T, Refused, AuthRefused, NoResult> v_;
};

// Lenient member reading shared by the records and the client: the value,
// or none when the member is absent, null or of another type.
std::optional<std::string> LenientText(const rapidjson::Value& object, const char* key);
std::optional<bool> LenientBool(const rapidjson::Value& object, const char* key);
std::optional<int64_t> LenientInt(const rapidjson::Value& object, const char* key);

}  // namespace vantorell::menu
