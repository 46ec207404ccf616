// The seven rule-library control verbs. Read verbs answer from a snapshot
// (and, for two, the current local policy); write verbs check the request,
// test what can be tested at once and queue a job, answering "accepted"
// with the request id that the client then polls with rule_library_get.
// Errors carry their code under "error" and the human text under "detail".
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "daemon/rule_library/rule_json.h"
#include "daemon/rule_library/rule_library_core.h"
#include "shared/json/capped_text.h"
#include "shared/json/json_parse.h"
#include "shared/protocol/ctl_listing.h"

namespace vantorell::rule_library_svc {

namespace {

using rule_library::IsValidGroupKey;
using rule_library::IsValidRequestId;
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Answered by each of the seven verbs before the request is parsed, so where an organisation
// manages the library the client gets this text whatever it sends.
const char kManagedByOrg[] = "The rule library is managed by your organization.";
const char kBadRequestId[] = "request_id must be 16 lowercase hex characters";

void WriteStr(Writer& w, const std::string& text) {
  w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// A text of a listing (label, description, reason) cut to the listed-text
// limit.
void WriteListed(Writer& w, const std::string& text) {
  WriteStr(w, json::CutText(text, orvane::protocol::kMaxListedTextBytes, orvane::protocol::kCutMarker));
}

void WriteRawArray(Writer& w, const char* key, const std::string& array) {
  w.Key(key);
  w.RawValue(array.data(), array.size(), rapidjson::kArrayType);
}

// Bytes of the get reply kept after the lists: "busy", the job with its
// reason (up to six bytes for each of its bytes), "truncated" and the
// newline.
constexpr size_t kGetTailBytes = 6 * orvane::protocol::kMaxListedTextBytes + 512;
// Room the groups leave for the labels of unacknowledged additions: all the
// state keeps.
using rule_library::kUnseenShareBytes;

// Parses the request; false when it is not a JSON object.
bool ParseRequest(const std::string& request, rapidjson::Document& doc) {
  json::ParseOptions options;
  options.byte_order_mark = json::ByteOrderMark::kSkippedFirst;
  return json::ParseJson(doc, request, options).ok && doc.IsObject();
}

// A missing member answers true with "", a string true with its text, any
// other type false.
bool OptString(const rapidjson::Value& object, const char* name, std::string& out) {
  out.clear();
  if (!object.IsObject()) return true;
  auto it = object.FindMember(name);
  if (it == object.MemberEnd()) return true;
  if (!it->value.IsString()) return false;
  out.assign(it->value.GetString(), it->value.GetStringLength());
  return true;
}

// OptString takes a missing member for an empty text, hence the separate HasMember test. Both need
// `doc` to be an object, which ParseRequest or, in HandleGet, SetObject has ensured.
bool RequestId(const rapidjson::Document& doc, std::string& id) {
  return doc.HasMember("request_id") && OptString(doc, "request_id", id) && IsValidRequestId(id);
}

bool GroupKey(const rapidjson::Document& doc, std::string& key) {
  return doc.HasMember("group") && OptString(doc, "group", key) && IsValidGroupKey(key);
}

// Folds the ways of failing into one: an absent callback, a false from it, and a false without a
// reason all return false with a non-empty `error`, which callers can send or log as it is.
// Clearing first keeps an earlier call's text from passing for this one's.
bool ReadPolicy(const RuleLibraryDeps& deps, rule_library::Lists& lists, int32_t& version, std::string& error) {
  error.clear();
  if (deps.read_policy && deps.read_policy(lists, version, error)) return true;
  if (error.empty()) error = "Could not read the saved rules.";
  return false;
}

std::string MemberString(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return std::string();
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// What an edited rule is about, for the status: its app, path or
// destinations.
void RuleSummary(rule_library::ListKind list, const std::string& rule_json, std::string& action,
                 std::string& target) {
  action.clear();
  target.clear();
  rapidjson::Document doc;
  if (!rule_library::ParseRuleJson(rule_json, doc) || !doc.IsObject()) return;
  action = MemberString(doc, "action");
  if (list == rule_library::ListKind::kProcess) {
    target = MemberString(doc, "app");
    return;
  }
  if (list == rule_library::ListKind::kFile) {
    target = MemberString(doc, "path");
    return;
  }
  auto destinations = doc.FindMember("destinations");
  if (destinations == doc.MemberEnd() || !destinations->value.IsArray()) return;
  // Joined in their order: a host h1 with port 443 followed by a cidr c1 without a port gives
  // "h1:443, c1".
  for (const rapidjson::Value& d : destinations->value.GetArray()) {
    if (!d.IsObject()) continue;
    if (!target.empty()) target += ", ";
    // The first of the three that holds a string names the destination, so a host wins over a cidr
    // and a cidr over an ip.
    for (const char* name : {"host", "cidr", "ip"}) {
      auto it = d.FindMember(name);
      if (it != d.MemberEnd() && it->value.IsString()) {
        target.append(it->value.GetString(), it->value.GetStringLength());
        break;
      }
    }
    auto port = d.FindMember("port");
    if (port == d.MemberEnd()) continue;
    // Port number 0 is left out, the same as no port at all; a port given as text is appended as
    // it stands.
    if (port->value.IsUint() && port->value.GetUint() != 0) {
      target += ":" + std::to_string(port->value.GetUint());
    } else if (port->value.IsString()) {
      target += ":";
      target.append(port->value.GetString(), port->value.GetStringLength());
    }
  }
}

// The rules as one JSON array, each with "enabled" as its flag says.
bool RuleArrayJson(const std::vector<rule_library::Rule>& rules, std::string& out) {
  // Built aside and handed over at the end: one rule that does not parse fails the whole array and
  // leaves `out` alone, because a list lacking that rule could be saved as if it were complete.
  std::string text = "[";
  for (size_t i = 0; i < rules.size(); ++i) {
    rapidjson::Document doc;
    if (!rule_library::ParseRuleJson(rules[i].json, doc) || !doc.IsObject()) return false;
    // Only a rule with an id takes the member from the flag; one without goes out with what its
    // own text says.
    if (!rules[i].id.empty()) rule_library::SetEnabledMember(doc, rules[i].enabled, doc.GetAllocator());
    if (i) text += ',';
    text += rule_library::WriteCompact(doc);
  }
  text += ']';
  out = std::move(text);
  return true;
}

}  // namespace

// Both texts go through the writer, so quotes or line breaks in a callback's message stay inside
// their JSON strings.
std::string ErrorReply(const std::string& code, const std::string& detail) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  w.Key("ok");
  w.Bool(false);
  w.Key("error");
  WriteStr(w, code);
  w.Key("detail");
  WriteStr(w, detail);
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

const char* EditCodeKey(rule_library::EditCode code) {
  switch (code) {
    case rule_library::EditCode::kOk: return "ok";
    case rule_library::EditCode::kUnknownGroup: return "unknown_group";
    case rule_library::EditCode::kAlreadyAdded: return "already_added";
    case rule_library::EditCode::kNotAdded: return "not_added";
    case rule_library::EditCode::kEditedNeedsConfirm: return "edited_needs_confirm";
    case rule_library::EditCode::kOverCapacity: return "over_capacity";
    case rule_library::EditCode::kNotDiffering: return "not_differing";
  }
  return "internal";
}

// Works in three stages: copy what is shared under the lock, compare the catalogue with the
// current policy outside it, then write the reply within a byte budget. An unreadable state file
// or policy does not fail the call; each is reported by a flag in an "ok" reply, so the client can
// still poll its job.
std::string RuleLibraryService::HandleGet(const std::string& request) {
  if (!IsPersonal()) return ErrorReply("managed_by_org", kManagedByOrg);
  rapidjson::Document doc;
  if (!ParseRequest(request, doc)) doc.SetObject();
  std::string request_id;
  const bool with_job = doc.HasMember("request_id");
  if (with_job && !RequestId(doc, request_id)) return ErrorReply("bad_request", kBadRequestId);
  // Asked before the snapshot is taken: a job that finishes in between is then found done in the
  // snapshot. The other way round, it could be missing from the copied results and no longer
  // running, and the client would be told "unknown" for a job that has just finished.
  const bool running = with_job && runner_.IsRunning(request_id);
  const bool busy = runner_.Busy();
  Snapshot snapshot;
  std::optional<std::string> unreadable;
  {
    // Only the copies are made under the lock; the policy read and the building of the reply come
    // after it, so they hold up no job that wants to commit.
    std::lock_guard<std::mutex> lock(core_->mu);
    snapshot = core_->data;
    if (core_->state_file_refused) unreadable = core_->state_file_error;
  }
  std::vector<rule_library::GroupStatus> statuses;
  bool policy_unreadable = false;
  if (snapshot.has_catalog) {
    rule_library::Lists lists;
    int32_t version = 0;
    std::string error;
    if (ReadPolicy(core_->deps, lists, version, error)) {
      statuses = rule_library::ComputeStatus(snapshot.catalog, lists);
    } else {
      policy_unreadable = true;
      core_->Log("warn: get could not read the saved rules: " + error);
    }
  }
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  w.Key("ok");
  w.Bool(true);
  if (unreadable) {
    // The user's choices are not known: no mode is claimed for them.
    w.Key("state_unreadable");
    w.Bool(true);
    w.Key("state_error");
    WriteListed(w, *unreadable);
  } else {
    w.Key("mode");
    WriteStr(w, rule_library::ModeKey(snapshot.state.mode));
  }
  w.Key("fetched_at");
  WriteStr(w, snapshot.state.fetched_at);
  // Tells an empty list that means "cannot say" from one that means no catalogue was fetched yet,
  // which comes without this flag.
  if (policy_unreadable || snapshot.catalog_stale) {
    w.Key("groups_unavailable");
    w.Bool(true);
  }
  // Everything the catalogue or the jobs named is listed within the reply cap:
  // texts cut, groups and labels left out (and "truncated" set) once the
  // next would not fit.
  const size_t cap = orvane::protocol::kMaxReplyBytes;
  // What is left after the bytes written so far, the tail and `reserve`. It reads the buffer's
  // size at each call, so it has to be called right where an array begins.
  const auto room = [&](size_t reserve) { return json::RoomLeft(cap, buffer.GetSize(), kGetTailBytes + reserve); };
  // The groups are held back by the share of the labels, 65536 bytes; the labels later get that
  // share plus whatever the groups left unused, since room(0) is taken after the groups were
  // written.
  json::CappedArray groups(room(kUnseenShareBytes));
  if (!policy_unreadable && snapshot.has_catalog) {
    for (size_t i = 0; i < snapshot.catalog.groups.size() && i < statuses.size(); ++i) {
      const rule_library::CatalogGroup& group = snapshot.catalog.groups[i];
      const rule_library::GroupStatus& status = statuses[i];
      rapidjson::StringBuffer item;
      Writer g(item);
      g.StartObject();
      g.Key("key");
      WriteStr(g, group.key);
      g.Key("label");
      WriteListed(g, group.label);
      g.Key("description");
      WriteListed(g, group.description);
      g.Key("list");
      WriteStr(g, rule_library::ListKey(group.list));
      g.Key("updated_at");
      WriteListed(g, group.updated_at);
      g.Key("rule_count");
      g.Uint64(group.rules.size());
      g.Key("added");
      g.Bool(status.added);
      g.Key("differs");
      g.Bool(status.differs);
      g.Key("missing");
      g.Uint64(status.missing);
      g.Key("edited");
      g.StartArray();
      for (const rule_library::Rule& rule : status.edited) {
        std::string action, target;
        RuleSummary(group.list, rule.json, action, target);
        g.StartObject();
        g.Key("id");
        WriteListed(g, rule.id);
        g.Key("action");
        WriteListed(g, action);
        g.Key("target");
        WriteListed(g, target);
        g.EndObject();
      }
      g.EndArray();
      g.EndObject();
      // Stopping at the first group that does not fit keeps the list a prefix of the catalogue;
      // smaller groups further on are not tried.
      if (!groups.Add(std::string_view(item.GetString(), item.GetSize()))) break;
    }
  }
  bool truncated = groups.cut();
  WriteRawArray(w, "groups", std::move(groups).Close());
  json::CappedArray unseen(room(0));
  for (const std::string& label : snapshot.state.unseen_added) {
    rapidjson::StringBuffer item;
    Writer u(item);
    WriteListed(u, label);
    if (!unseen.Add(std::string_view(item.GetString(), item.GetSize()))) break;
  }
  // Three causes, one flag: groups left out, labels left out of this reply, or labels the state
  // itself dropped earlier. Texts shortened by WriteListed do not set it.
  truncated = truncated || unseen.cut() || snapshot.state.unseen_cut;
  WriteRawArray(w, "unseen_added", std::move(unseen).Close());
  w.Key("busy");
  w.Bool(busy);
  if (with_job) {
    w.Key("job");
    w.StartObject();
    w.Key("request_id");
    WriteStr(w, request_id);
    // A recorded result wins over `running`, which was asked earlier and may be out of date; for
    // the same reason "busy" may be true beside a job that is done. "unknown" covers an id never
    // submitted as well as one whose result 16 newer ones have pushed out.
    std::optional<rule_library::ResultEntry> done = rule_library::FindResult(snapshot.state, request_id);
    w.Key("state");
    w.String(done ? "done" : running ? "running" : "unknown");
    if (done) {
      w.Key("ok");
      w.Bool(done->ok);
      w.Key("reason");
      WriteListed(w, done->reason);
    }
    w.EndObject();
  }
  w.Key("truncated");
  w.Bool(truncated);
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string RuleLibraryService::HandleFetch(const std::string& request) {
  if (!IsPersonal()) return ErrorReply("managed_by_org", kManagedByOrg);
  rapidjson::Document doc;
  if (!ParseRequest(request, doc)) return ErrorReply("bad_request", "request is not a JSON object");
  std::string request_id;
  if (!RequestId(doc, request_id)) return ErrorReply("bad_request", kBadRequestId);
  if (std::optional<std::string> refused = core_->RefuseWhileUnreadable()) return *refused;
  // The fetch job is given the id as well, unlike add and remove: a pending fetch carries it, so
  // that its result can be recorded under that id even when it is settled after a restart.
  return SubmitJob(request_id, "fetch", MakeFetchJob(core_, request_id));
}

std::string RuleLibraryService::HandleAdd(const std::string& request) {
  if (!IsPersonal()) return ErrorReply("managed_by_org", kManagedByOrg);
  rapidjson::Document doc;
  if (!ParseRequest(request, doc)) return ErrorReply("bad_request", "request is not a JSON object");
  std::string request_id, group;
  if (!RequestId(doc, request_id)) return ErrorReply("bad_request", kBadRequestId);
  if (!GroupKey(doc, group)) return ErrorReply("bad_request", "invalid group key");
  if (std::optional<std::string> refused = core_->RefuseWhileUnreadable()) return *refused;
  {
    // A quick answer for what is already known to fail, not a promise for the job: the lock is
    // released before the job is queued, and a fetch may replace the catalogue in the meantime.
    // The job therefore gets the key and not the group found here.
    std::lock_guard<std::mutex> lock(core_->mu);
    if (!core_->data.has_catalog) return ErrorReply("no_catalog", "Get the latest rules first.");
    if (!rule_library::FindGroup(core_->data.catalog, group)) {
      return ErrorReply("unknown_group", "No group with this key in the library.");
    }
  }
  return SubmitJob(request_id, "add", MakeAddJob(core_, group));
}

std::string RuleLibraryService::HandleRemove(const std::string& request) {
  if (!IsPersonal()) return ErrorReply("managed_by_org", kManagedByOrg);
  rapidjson::Document doc;
  if (!ParseRequest(request, doc)) return ErrorReply("bad_request", "request is not a JSON object");
  std::string request_id, group;
  if (!RequestId(doc, request_id)) return ErrorReply("bad_request", kBadRequestId);
  if (!GroupKey(doc, group)) return ErrorReply("bad_request", "invalid group key");
  bool include_edited = false;
  // Absent means false; a value that is not a boolean is refused rather than read as false, so a
  // client's slip does not pass for a choice.
  auto flag = doc.FindMember("include_edited");
  if (flag != doc.MemberEnd()) {
    if (!flag->value.IsBool()) return ErrorReply("bad_request", "include_edited must be a boolean");
    include_edited = flag->value.GetBool();
  }
  if (std::optional<std::string> refused = core_->RefuseWhileUnreadable()) return *refused;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    if (!core_->data.has_catalog) return ErrorReply("no_catalog", "Get the latest rules first.");
    if (!rule_library::FindGroup(core_->data.catalog, group)) {
      return ErrorReply("unknown_group", "No group with this key in the library.");
    }
  }
  return SubmitJob(request_id, "remove", MakeRemoveJob(core_, group, include_edited));
}

std::string RuleLibraryService::HandleSetMode(const std::string& request) {
  if (!IsPersonal()) return ErrorReply("managed_by_org", kManagedByOrg);
  rapidjson::Document doc;
  if (!ParseRequest(request, doc)) return ErrorReply("bad_request", "request is not a JSON object");
  std::string request_id, mode_text;
  if (!RequestId(doc, request_id)) return ErrorReply("bad_request", kBadRequestId);
  rule_library::Mode mode = rule_library::Mode::kAddOn;
  if (!doc.HasMember("mode") || !OptString(doc, "mode", mode_text) || !rule_library::ParseModeKey(mode_text, mode)) {
    return ErrorReply("bad_request", "mode must be add_on, add_off or ignore");
  }
  return SubmitJob(request_id, "set-mode", MakeSetModeJob(core_, mode));
}

// Runs on the calling thread and saves nothing: the reset is worked out from copies of the
// catalogue and the policy lists. The reply carries the version those lists were read with, so a
// later save can be checked against the policy the preview was based on.
std::string RuleLibraryService::HandleResetPreview(const std::string& request) {
  if (!IsPersonal()) return ErrorReply("managed_by_org", kManagedByOrg);
  rapidjson::Document doc;
  if (!ParseRequest(request, doc)) return ErrorReply("bad_request", "request is not a JSON object");
  std::string group;
  if (!GroupKey(doc, group)) return ErrorReply("bad_request", "invalid group key");
  if (std::optional<std::string> refused = core_->RefuseWhileUnreadable()) return *refused;
  // `found` below points into this copy, so the snapshot must outlive its uses; in return no lock
  // is held while the reset is computed.
  Snapshot snapshot = TakeSnapshot();
  if (!snapshot.has_catalog) return ErrorReply("no_catalog", "Get the latest rules first.");
  const rule_library::CatalogGroup* found = rule_library::FindGroup(snapshot.catalog, group);
  if (!found) return ErrorReply("unknown_group", "No group with this key in the library.");
  rule_library::Lists lists;
  int32_t version = 0;
  std::string error;
  if (!ReadPolicy(core_->deps, lists, version, error)) return ErrorReply("policy_unavailable", error);
  rule_library::EditResult reset = rule_library::ResetGroup(snapshot.catalog, lists, group, core_->deps.check_capacity);
  if (reset.code != rule_library::EditCode::kOk) return ErrorReply(EditCodeKey(reset.code), reset.detail);
  std::string rules;
  if (!RuleArrayJson(reset.lists.Get(found->list), rules)) {
    return ErrorReply("policy_unavailable", "Could not build the reset rules.");
  }
  std::string reply = "{\"ok\":true,\"version\":" + std::to_string(version) + ",\"list\":\"" +
                      rule_library::ListKey(found->list) + "\",\"rules\":" + rules + "}";
  // The client saves these rules as the whole list: a cut list would drop
  // rules, so a list past the reply cap is refused instead.
  if (reply.size() + 1 > orvane::protocol::kMaxReplyBytes) {
    // The one byte added in the test is for the newline that ends a reply, so a text of exactly
    // kMaxReplyBytes is already refused.
    return ErrorReply("too_large", "The reset rules are too large to send; remove some rules first.");
  }
  return reply;
}

std::string RuleLibraryService::HandleAckNotice(const std::string&) {
  if (!IsPersonal()) return ErrorReply("managed_by_org", kManagedByOrg);
  std::lock_guard<std::mutex> lock(core_->mu);
  // Writes the file only when there is something to clear, so repeated acknowledgements cost no
  // write. The flag is tested by itself because a state file may carry unseen_cut with an empty
  // list. Clearing and saving happen under one lock, so no job can commit a label between them.
  if (!core_->data.state.unseen_added.empty() || core_->data.state.unseen_cut) {
    rule_library::ClearUnseenAdded(core_->data.state);
    core_->PersistLocked();
  }
  return "{\"ok\":true}";
}

}  // namespace vantorell::rule_library_svc
