/*
 * Turns the client's two request forms into JSON text. A CtlRequest writes its verb and then its
 * map of extras, each through AnyCodable::encode; the event factories here only fill that map. A
 * CtlCommand holds one typed command in a variant: cmd() picks the verb from the held type, and
 * encode() adds the members that type needs. Both build the text in a local writer, so a throw
 * partway leaves the caller with no partial request.
 */
#include "VantorellMenu/CtlClient/CtlCommand.h"

#include "shared/json/json_text.h"

namespace vantorell::menu {

// The variant's Unsupported alternative has no branch of its own and falls through to the throw.
// This is where a value such as a double, accepted by the constructor, is finally refused.
void AnyCodable::encode(json::JsonWriter& w) const {
  if (auto b = std::get_if<bool>(&value_)) {
    w.Bool(*b);
  } else if (auto i = std::get_if<int64_t>(&value_)) {
    w.Int(*i);
  } else if (auto s = std::get_if<std::string>(&value_)) {
    w.String(*s);
  } else {
    throw EncodingError("Unsupported AnyCodable type");
  }
}

AnyCodable AnyCodable::decode(const JsonNode& node) {
  const rapidjson::Value& v = node.value();
  // RapidJSON answers IsInt64 by how the number was parsed: 5 passes, while 1.5, 1.0 and
  // 9223372036854775808 (one past the int64 maximum) do not and end in the throw below.
  if (v.IsInt64()) return AnyCodable(static_cast<int64_t>(v.GetInt64()));
  if (v.IsBool()) return AnyCodable(v.GetBool());
  if (v.IsString()) return AnyCodable(node.asString());
  throw DecodingError(DecodingError::Kind::dataCorrupted, node.path(), "Unsupported AnyCodable type");
}

std::string CtlRequest::encode() const {
  json::JsonWriter w;
  w.BeginObject().Key("cmd").String(cmd);
  if (extras) {
    // A std::map iterates in key order, so the members after cmd come out sorted, not in the order
    // they were added. With limit 50 and beforeID 900, before_id is written ahead of limit.
    for (const auto& [key, value] : *extras) {
      w.Key(key);
      value.encode(w);
    }
  }
  w.EndObject();
  return w.Take();
}

namespace {

// Adds the filters shared by both event queries. An absent filter leaves its key out altogether,
// and an empty search, source or since counts as absent. The wire names differ from the
// parameters: source "abc" is sent as source_prefix, and since as since_timestamp.
void PutFilters(std::map<std::string, AnyCodable>& extras, const std::optional<std::string>& action,
                const std::optional<std::string>& search, const std::optional<std::string>& source,
                const std::optional<std::string>& since) {
  if (action) extras.insert_or_assign("action", AnyCodable(*action));
  if (search && !search->empty()) extras.insert_or_assign("search", AnyCodable(*search));
  if (source && !source->empty()) extras.insert_or_assign("source_prefix", AnyCodable(*source));
  if (since && !since->empty()) extras.insert_or_assign("since_timestamp", AnyCodable(*since));
}

}  // namespace

CtlRequest CtlRequest::getEvents(int64_t limit, const std::optional<std::string>& action,
                                 const std::optional<std::string>& search,
                                 const std::optional<std::string>& source,
                                 const std::optional<std::string>& since, bool significant) {
  std::map<std::string, AnyCodable> extras;
  extras.insert_or_assign("limit", AnyCodable(limit));
  PutFilters(extras, action, search, source, since);
  // Sent only when true; a false flag leaves the key out instead of writing false.
  if (significant) extras.insert_or_assign("significant", AnyCodable(true));
  return forVerb(protocol::CtlVerb::get_events, std::move(extras));
}

CtlRequest CtlRequest::getOlderEvents(int64_t limit, int64_t beforeID, const std::optional<std::string>& action,
                                      const std::optional<std::string>& search,
                                      const std::optional<std::string>& source,
                                      const std::optional<std::string>& since) {
  std::map<std::string, AnyCodable> extras;
  extras.insert_or_assign("limit", AnyCodable(limit));
  extras.insert_or_assign("before_id", AnyCodable(beforeID));
  PutFilters(extras, action, search, source, since);
  // Paging uses the same verb as getEvents; before_id alone marks the request as one for an older
  // page.
  return forVerb(protocol::CtlVerb::get_events, std::move(extras));
}

std::string_view CtlCommand::cmd() const {
  using protocol::CtlVerb;
  // One overload per alternative and no catch-all: a command type added to Value does not compile
  // until it is given a verb here. encode() has no such check, so its members must be added there
  // by hand.
  struct Visitor {
    CtlVerb operator()(const GetBreakGlassStatus&) const { return CtlVerb::get_break_glass_status; }
    CtlVerb operator()(const GetLocalPolicy&) const { return CtlVerb::get_local_policy; }
    CtlVerb operator()(const GetMergedPolicy&) const { return CtlVerb::get_merged_policy; }
    CtlVerb operator()(const CheckUpdatesNow&) const { return CtlVerb::check_updates_now; }
    CtlVerb operator()(const SetBreakGlass&) const { return CtlVerb::set_break_glass; }
    CtlVerb operator()(const SetLocalPolicy&) const { return CtlVerb::set_local_policy; }
    // Shares its verb with SetLocalPolicy; the agent_add object that encode() writes is what sets
    // the two requests apart.
    CtlVerb operator()(const AddLocalAgent&) const { return CtlVerb::set_local_policy; }
    CtlVerb operator()(const SetEventRetention&) const { return CtlVerb::set_event_retention; }
    CtlVerb operator()(const SetUpdateSettings&) const { return CtlVerb::set_update_settings; }
    CtlVerb operator()(const DeleteAllEvents&) const { return CtlVerb::delete_all_events; }
  };
  return protocol::VerbName(std::visit(Visitor{}, value_));
}

namespace {

// Members common to both commands that save a policy, kept in one place so the two requests cannot
// drift apart. Without a digest the key is omitted, not sent as null.
void WritePolicyMembers(json::JsonWriter& w, const LocalPolicy& policy, int64_t expectedVersion,
                        bool userAuthenticated, const std::string& authRef,
                        const std::optional<std::string>& expectedPolicyDigest = std::nullopt) {
  w.Key("expected_version").Int(expectedVersion);
  if (expectedPolicyDigest) w.Key("expected_policy_digest").String(*expectedPolicyDigest);
  w.Key("user_authenticated").Bool(userAuthenticated);
  w.Key("auth_ref").String(authRef);
  w.Key("policy");
  policy.encode(w);
}

}  // namespace

// Commands without a branch below, such as GetLocalPolicy, carry no arguments and are sent as an
// object holding only cmd.
std::string CtlCommand::encode() const {
  json::JsonWriter w;
  w.BeginObject().Key("cmd").String(cmd());
  if (auto* bg = std::get_if<SetBreakGlass>(&value_)) {
    w.Key("enable").Bool(bg->enable);
    w.Key("user_authenticated").Bool(bg->userAuthenticated);
    w.Key("auth_ref").String(bg->authRef);
    // Switching off sends neither justification nor ttl_seconds, even if the caller filled them
    // in: enable false with ttlSeconds 600 drops the 600.
    if (bg->enable) {
      w.Key("justification").String(bg->justification);
      w.Key("ttl_seconds").Int(bg->ttlSeconds);
    }
  } else if (auto* sp = std::get_if<SetLocalPolicy>(&value_)) {
    WritePolicyMembers(w, sp->policy, sp->expectedVersion, sp->userAuthenticated, sp->authRef,
                       sp->expectedPolicyDigest);
  } else if (auto* aa = std::get_if<AddLocalAgent>(&value_)) {
    // The daemon reads the selection back as a handle object; a bare scalar
    // can never be one, so it is refused before anything is sent.
    JSONValue::Kind k = aa->selection.kind();
    if (k != JSONValue::Kind::object && k != JSONValue::Kind::array) {
      throw EncodingError("agent selection must be a JSON object or array", "agent_add.selection");
    }
    WritePolicyMembers(w, aa->policy, aa->expectedVersion, aa->userAuthenticated, aa->authRef,
                       aa->expectedPolicyDigest);
    w.Key("agent_add").BeginObject();
    w.Key("selection");
    aa->selection.encode(w);
    if (aa->displayName) w.Key("display_name").String(*aa->displayName);
    w.EndObject();
  } else if (auto* er = std::get_if<SetEventRetention>(&value_)) {
    w.Key("days").Int(er->days);
    // An empty authRef is left out here, so days 30 without one sends only cmd and days. The other
    // commands that have an authRef write it even when empty.
    if (!er->authRef.empty()) w.Key("auth_ref").String(er->authRef);
  } else if (auto* us = std::get_if<SetUpdateSettings>(&value_)) {
    w.Key("update_check_enabled").Bool(us->updateCheck);
    w.Key("usage_ping_enabled").Bool(us->usagePing);
  } else if (auto* da = std::get_if<DeleteAllEvents>(&value_)) {
    w.Key("auth_ref").String(da->authRef);
  }
  w.EndObject();
  return w.Take();
}

}  // namespace vantorell::menu
