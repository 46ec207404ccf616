// The two request forms the client writes: typed commands and the generic
// verb-plus-extras request. Both encode to one compact JSON object; control
// characters are escaped and invalid UTF-8 is replaced, so the line feed the
// client appends is always the request's only one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "VantorellMenu/Models/JSONValue.h"
#include "VantorellMenu/Models/LocalPolicy.h"
#include "shared/protocol/ctl_verb_table.h"

namespace vantorell::json {
class JsonWriter;
}

namespace vantorell::menu {

// An extra argument of a generic request: a boolean, an integer or a text.
// Any other value is accepted here and refused when encoded.
class AnyCodable {
 public:
  struct Unsupported {
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
  };
  using Value = std::variant<bool, int64_t, std::string, Unsupported>;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, AnyCodable>)
  AnyCodable(T v) : value_(Make(std::move(v))) {}  // NOLINT: implicit by design

  const Value& value() const { return value_; }
  // Throws EncodingError "Unsupported AnyCodable type".
  void encode(json::JsonWriter& w) const;
  // Integer, then boolean, then text; anything else fails.
  static AnyCodable decode(const JsonNode& node);

  friend bool operator==(const AnyCodable&, const AnyCodable&) = default;

 private:
  template <class T>
  static Value Make(T v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
      return Value(std::in_place_type<bool>, v);
    } else if constexpr (std::is_integral_v<D>) {
      return Value(std::in_place_type<int64_t>, static_cast<int64_t>(v));
    } else if constexpr (std::is_convertible_v<D, std::string_view>) {
      return Value(std::in_place_type<std::string>, std::string(std::string_view(v)));
    } else {
      return Value(std::in_place_type<Unsupported>);
    }
  }
  Value value_;
};

struct CtlRequest {
  std::string cmd;
  std::optional<std::map<std::string, AnyCodable>> extras;

  // The request for a verb of the shared verb table.
  static CtlRequest forVerb(protocol::CtlVerb verb,
                            std::optional<std::map<std::string, AnyCodable>> extras = std::nullopt) {
    return CtlRequest{std::string(protocol::VerbName(verb)), std::move(extras)};
  }

  // Throws EncodingError when an extra cannot be written.
  std::string encode() const;

  // "get_events" for the newest page.
  static CtlRequest getEvents(int64_t limit, const std::optional<std::string>& action,
                              const std::optional<std::string>& search, const std::optional<std::string>& source,
                              const std::optional<std::string>& since, bool significant);
  // "get_events" for the page before an event id.
  static CtlRequest getOlderEvents(int64_t limit, int64_t beforeID, const std::optional<std::string>& action,
                                   const std::optional<std::string>& search,
                                   const std::optional<std::string>& source,
                                   const std::optional<std::string>& since);
};

class CtlCommand {
 public:
  struct GetBreakGlassStatus {};
  struct GetLocalPolicy {};
  struct GetMergedPolicy {};
  struct CheckUpdatesNow {};
  struct SetBreakGlass {
    bool enable = false;
    std::string justification;
    int64_t ttlSeconds = 0;
    bool userAuthenticated = false;
    std::string authRef;
  };
  struct SetLocalPolicy {
    LocalPolicy policy;
    int64_t expectedVersion = 0;
    bool userAuthenticated = false;
    std::string authRef;
    // The stored file the save is based on, as the daemon named it; none:
    // the version alone decides.
    std::optional<std::string> expectedPolicyDigest;
  };
  struct AddLocalAgent {
    LocalPolicy policy;
    int64_t expectedVersion = 0;
    bool userAuthenticated = false;
    std::string authRef;
    JSONValue selection;
    std::optional<std::string> displayName;
    // As for SetLocalPolicy: the stored file the added tool goes into.
    std::optional<std::string> expectedPolicyDigest;
  };
  struct SetEventRetention {
    int64_t days = 0;
    // A shorter retention deletes stored events: it carries the right.
    std::string authRef;
  };
  struct SetUpdateSettings {
    bool updateCheck = false;
    bool usagePing = false;
  };
  struct DeleteAllEvents {
    std::string authRef;
  };
  using Value = std::variant<GetBreakGlassStatus, GetLocalPolicy, GetMergedPolicy, CheckUpdatesNow, SetBreakGlass,
                             SetLocalPolicy, AddLocalAgent, SetEventRetention, SetUpdateSettings, DeleteAllEvents>;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, CtlCommand>)
  CtlCommand(T v) : value_(std::move(v)) {}  // NOLINT: implicit by design

  const Value& value() const { return value_; }
  // The verb this command sends.
  std::string_view cmd() const;
  // Compact JSON object, no line feed. Throws EncodingError for an agent
  // selection that is not an object or an array.
  std::string encode() const;

 private:
  Value value_;
};

}  // namespace vantorell::menu
