// Local policy verbs (get/set, with the optional agent pick) and the
// network-state verbs.
#include <strings.h>

#include "daemon/applist/live_processes.h"
#include "daemon/applist/local_policy_validation.h"
#include "daemon/applist/network_merge.h"
#include "daemon/applist/network_state_compiler.h"
#include "daemon/core/base/daemon_seams.h"
#include "daemon/core/base/logger.h"
#include "daemon/ctl/policy_too_large_reply.h"
#include "daemon/ctl/verbs/control_verbs.h"
#include "daemon/ctl/verbs/verb_json.h"
#include "daemon/store/didizode_config.h"
#include "shared/json/json_parse.h"
#include "shared/protocol/ctl_limits.h"
#include "shared/protocol/network_state_limits.h"
#include "shared/protocol/policy_limits.h"

namespace vantorell::ctl {

namespace {

constexpr char kRejectionTail[] =
    ",\"rejected_patterns\":[],\"rejected_rule_ids\":{\"process_rules\":[],\"file_rules\":[]}";

bool SameIgnoringAsciiCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

std::string ControlVerbs::OnGetLocalPolicy() const {
  applist::LocalPolicyStore* store = deps_.policy_store ? deps_.policy_store() : nullptr;
  if (!store) return make_error("not available");
  // The digest names what this reply is of: a save that names it lands only
  // on that very file, whatever restarts and versions came between.
  const applist::LocalPolicyStore::Held held = store->GetSnapshotWithDigest();
  const std::shared_ptr<const applist::LocalPolicy>& snapshot = held.policy;
  if (!snapshot) return make_error("not available");
  // What stands in for a saved policy that did not load is not that policy:
  // a client that edited and saved it would replace rules it never read.
  // It is told so, with the version a knowing replacement is saved under.
  using StandIn = applist::LocalPolicyStore::StandIn;
  if (const StandIn stand_in = store->InForceInstead(); stand_in != StandIn::kNone) {
    const std::string in_force =
        stand_in == StandIn::kLastAdmitted
            ? "the last policy Orvane admitted (version " + std::to_string(snapshot->version) +
                  ") is enforced in its place"
        : stand_in == StandIn::kStarterDenyRules
            ? "the starter policy's deny rules are enforced in its place"
        : store->AddedToolsKnown()
            ? "nothing can stand in for it, so Orvane refuses every program the AI tools start, every file they "
              "touch and every connection they make"
            // Tools only the unread rules named are not known: what is
            // refused is what the built-in tools do, and no more is claimed.
            : "nothing can stand in for it, so Orvane refuses every program the built-in AI tools start, every "
              "file they touch and every connection they make";
    const std::string tools = store->AddedToolsWords();
    return StoredPolicyRefusal(kPolicyUnreadable,
                               "the saved local policy can't be read (" + store->LastLoadError() + "); " + in_force +
                                   (tools.empty() ? std::string() : "; " + tools) +
                                   " until it is replaced, and replacing it keeps the unreadable file aside",
                               snapshot->version, held.digest, store->KeptAsidePrefix());
  }
  applist::PolicyDocument copy = *snapshot;
  copy.agents = applist::ValidatedLocalAgents(*snapshot, true);
  std::string policy_text = json::SanitizeUtf8(applist::LocalPolicyStore::Serialize(copy));
  std::string out = "{\"ok\":true,\"version\":" + std::to_string(snapshot->version) + ",\"policy_digest\":\"" +
                    held.digest + "\",\"standalone\":" + (deps_.personal_edition ? "true" : "false") +
                    ",\"policy\":";
  // The serialiser writes valid JSON; the fallback keeps the reply valid
  // should a stored text ever be otherwise.
  json::JsonWriter w;
  w.RawJsonOr(policy_text, "null");
  out += w.str();
  out += kRejectionTail;
  out += "}";
  // A policy an older version stored past today's bound: a reply no client
  // can read would break every reader, so they are told why instead. The
  // store's measure decides, and is the size named, as its status names it;
  // the reply's own size guards.
  const bool stored_too_large = store->LastLoadFailure() == applist::LocalPolicyStore::LoadFailure::kTooLarge;
  if (stored_too_large || PastReplyLimit(out.size())) {
    const std::string measure = stored_too_large
                                    ? std::to_string(applist::MeasuredWrittenSize(
                                          applist::LocalPolicyStore::Serialize(*snapshot), snapshot->version)) +
                                          " bytes once saved; at most " +
                                          std::to_string(orvane::protocol::kMaxReadablePolicyBytes) + " are read back"
                                    : "its reply is " + std::to_string(out.size() + 1) + " bytes; at most " +
                                          std::to_string(orvane::protocol::kMaxReplyBytes) + " are sent";
    log_printf("ctl: get_local_policy: the stored policy is not sent: %s\n", measure.c_str());
    return PolicyTooLargeReply(
        "the saved local policy is too large to read (" + measure + "); it stays in force until it is replaced",
        snapshot->version, held.digest, stored_too_large ? store->KeptAsidePrefix() : std::string());
  }
  return out;
}

std::string ControlVerbs::OnSetLocalPolicy(const std::string& body, const CtlContext& ctx) {
  const int peer_uid = static_cast<int>(ctx.uid);
  rapidjson::Document doc;
  if (!ParseObject(body, doc)) {
    log_printf("ctl: set_local_policy rejected: E_BAD_REQUEST invalid JSON (peer_uid=%d, size=%zu)\n", peer_uid,
               body.size());
    return ErrorReply("E_BAD_REQUEST", "invalid JSON");
  }
  auto policy_it = doc.FindMember("policy");
  if (policy_it == doc.MemberEnd() || !policy_it->value.IsObject()) {
    log_printf("ctl: set_local_policy rejected: E_BAD_REQUEST policy field missing or not an object (peer_uid=%d)\n",
               peer_uid);
    return ErrorReply("E_BAD_REQUEST", "policy field required");
  }
  std::string reply;
  if (!RequireWriteAuth(doc, ctx, reply)) return reply;

  // The version the save is based on: one sent that does not read ("3",
  // 3.0) is refused, never checked as the 0 of a policy not yet saved.
  int32_t expected_version = 0;
  if (auto ev = doc.FindMember("expected_version"); ev != doc.MemberEnd() && !ev->value.IsNull()) {
    if (!ev->value.IsInt()) {
      return ErrorReply("E_BAD_REQUEST",
                        "expected_version must be a whole number (the version the policy is based on); nothing "
                        "was saved");
    }
    expected_version = ev->value.GetInt();
  }
  // The file the save is based on, as get_local_policy named it; absent:
  // the version alone decides.
  std::optional<std::string> expected_digest;
  if (auto ed = doc.FindMember("expected_policy_digest"); ed != doc.MemberEnd()) {
    if (!ed->value.IsString()) return ErrorReply("E_BAD_REQUEST", "expected_policy_digest must be a string");
    expected_digest.emplace(ed->value.GetString(), ed->value.GetStringLength());
  }

  applist::LocalPolicyStore* store = deps_.policy_store ? deps_.policy_store() : nullptr;
  if (!store) return make_error("not available");

  const std::string policy_text = ToJsonText(policy_it->value);
  applist::LocalPolicy candidate;
  candidate.default_action = "log";
  // A document that leaves default_action out keeps the one stored: the
  // application's editor never carries it, and its saves must not reset it.
  if (store->InForceInstead() == applist::LocalPolicyStore::StandIn::kNone) {
    if (std::shared_ptr<const applist::LocalPolicy> stored = store->GetSnapshot()) {
      candidate.default_action = stored->default_action;
    }
  }
  if (std::string why; !applist::LocalPolicyStore::Deserialize(policy_text, candidate, why)) {
    log_printf("ctl: set_local_policy rejected: E_RULE_INVALID AppList schema parse failed: %s (peer_uid=%d, "
               "policy_bytes=%zu, expected_version=%d)\n",
               why.c_str(), peer_uid, policy_text.size(), expected_version);
    json::JsonWriter w;
    w.BeginObject().Key("ok").Bool(false).Key("code").String("E_RULE_INVALID");
    w.Key("error").String("policy body failed AppList schema parse").Key("detail").String(why).EndObject();
    return w.Take();
  }

  auto add_it = doc.FindMember("agent_add");
  if (add_it != doc.MemberEnd()) {
    if (!add_it->value.IsObject()) return ErrorReply("E_BAD_REQUEST", "agent_add must be an object");
    const rapidjson::Value& add = add_it->value;
    auto sel_it = add.FindMember("selection");
    if (sel_it == add.MemberEnd() || !sel_it->value.IsObject()) {
      return ErrorReply("E_BAD_REQUEST", "agent_add.selection required");
    }
    std::string display_name;
    auto dn = add.FindMember("display_name");
    if (dn != add.MemberEnd() && dn->value.IsString())
      display_name.assign(dn->value.GetString(), dn->value.GetStringLength());
    if (std::shared_ptr<const applist::LocalPolicy> snap = store->GetSnapshot();
        snap && expected_version != 0 && expected_version != snap->version) {
      json::JsonWriter w;
      w.BeginObject().Key("ok").Bool(false).Key("code").String("E_VERSION_CONFLICT");
      w.Key("error").String("policy version changed; reload and reapply").Key("current_version").Int(snap->version);
      w.EndObject();
      return w.Take();
    }
    applist::SelectionHandle handle;
    if (!applist::ParseSelectionHandle(ToJsonText(sel_it->value), handle)) {
      return ErrorReply("E_BAD_REQUEST", "malformed selection handle");
    }
    applist::SelectionResolution resolution;
    if (handle.kind == applist::SelectionHandle::Kind::kRecent) {
      std::optional<applist::RecentlySeenEntry> found;
      if (applist::RecentlySeenBuffer* recent = deps_.recently_seen ? deps_.recently_seen() : nullptr) {
        for (const applist::RecentlySeenEntry& e : recent->Snapshot(NowNs())) {
          if (SameIgnoringAsciiCase(e.name, handle.name) && e.exe_path == handle.exe_path) {
            found = e;
            break;
          }
        }
      }
      resolution = applist::ResolveRecentSelection(handle, found ? &*found : nullptr, display_name);
    } else {
      applist::LiveReadResult live;
      applist::ProcEntry entry;
      if (applist::ReadSingleProc(handle.pid, ProcessTable(), Signing(), entry)) {
        live.ok = true;
        live.task_cookie = entry.task_cookie;
        live.uid = entry.uid;
        live.is_platform_binary = entry.is_platform_binary;
        live.exe_path = entry.exe_path;
        live.team_id = entry.team_id;
        live.signing_id = entry.signing_id;
      }
      resolution = applist::ResolveRunningSelection(handle, live, RootGuard(), display_name);
    }
    if (!resolution.ok) {
      log_printf("ctl: set_local_policy agent_add rejected: %s (peer_uid=%d)\n", resolution.code.c_str(), peer_uid);
      return ErrorReply(resolution.code, "agent selection could not be captured");
    }
    candidate.agents.push_back(resolution.entry);
  }

  applist::ValidationError collision =
      applist::ValidateAgentsAgainstBundled(candidate, applist::GetBundledInitAppList());
  if (!collision.ok) {
    log_printf("ctl: set_local_policy rejected: %s (peer_uid=%d, rule_index=%d)\n", collision.code.c_str(), peer_uid,
               static_cast<int>(collision.rule_index));
    return ErrorReply(collision.code, collision.message);
  }

  applist::ApplyOutcome outcome = AdmitLocalPolicy(candidate, expected_version, peer_uid, expected_digest);
  if (outcome.status == applist::ApplyOutcome::kOk && outcome.agents_changed && deps_.request_reload) {
    // The restart waits until the client has its reply.
    CtlServer::SetPostResponse(deps_.request_reload);
  }
  json::JsonWriter w;
  if (outcome.status == applist::ApplyOutcome::kOk) {
    std::string out = "{\"ok\":true,\"new_version\":" + std::to_string(outcome.version) +
                      ",\"version\":" + std::to_string(outcome.version) + kRejectionTail;
    // The file the save replaced is kept, and the confirmation says where.
    if (!outcome.kept_aside.empty()) {
      json::JsonWriter kept;
      kept.String(outcome.kept_aside);
      out += ",\"kept_aside\":" + kept.Take();
    }
    return out + "}";
  }
  std::string code;
  switch (outcome.status) {
    case applist::ApplyOutcome::kIo: code = "E_IO"; break;
    case applist::ApplyOutcome::kConflict: code = "E_VERSION_CONFLICT"; break;
    case applist::ApplyOutcome::kInvalid: code = outcome.code.empty() ? "E_RULE_INVALID" : outcome.code; break;
    default: code = "E_UNKNOWN"; break;
  }
  w.BeginObject().Key("ok").Bool(false).Key("code").String(code).Key("error").String(outcome.message);
  if (outcome.status == applist::ApplyOutcome::kConflict) w.Key("current_version").Int(outcome.version);
  w.EndObject();
  return w.Take();
}

applist::ApplyOutcome ControlVerbs::AdmitLocalPolicy(const applist::LocalPolicy& candidate, int32_t expected_version,
                                                     int peer_uid, const std::optional<std::string>& expected_digest) {
  applist::LocalPolicyStore* store = deps_.policy_store ? deps_.policy_store() : nullptr;
  applist::NetworkStatePublisher* network = deps_.network ? deps_.network() : nullptr;
  applist::ApplyOutcome outcome;
  if (!store) {
    outcome.status = applist::ApplyOutcome::kIo;
    outcome.code = "E_IO";
    outcome.message = "local policy store not available";
    return outcome;
  }
  {
    std::lock_guard<std::mutex> admission(admission_mutex_);
    std::shared_ptr<const applist::OrgNetworkPolicy> org = network ? network->org_policy() : nullptr;
    applist::MergedNetworkRules merged = applist::MergeNetworkRules(org.get(), candidate);
    if (!merged.ok) {
      log_printf("ctl: set_local_policy rejected: E_RULE_LIST_OVER_CAP merged with org network policy "
                 "(peer_uid=%d): %s\n",
                 peer_uid, merged.error.c_str());
      outcome.status = applist::ApplyOutcome::kInvalid;
      outcome.code = "E_RULE_LIST_OVER_CAP";
      outcome.message = "merged with org network policy: " + merged.error;
      outcome.version = 0;
      outcome.agents_changed = false;
      return outcome;
    }
    outcome = store->Apply(candidate, expected_version, expected_digest);
  }
  if (outcome.status != applist::ApplyOutcome::kOk) return outcome;
  // Rules saved here are rules a later start can miss.
  if (deps_.event_store) {
    std::string admitted;
    if (deps_.event_store->GetConfig(kLocalPolicyAdmittedKey, admitted) != 0 || admitted != "1") {
      deps_.event_store->SetConfig(kLocalPolicyAdmittedKey, "1");
    }
  }
  if (deps_.refresh_network_hosts) deps_.refresh_network_hosts();
  if (network) network->Republish();
  if (!outcome.agents_changed && deps_.reapply_applist_policy) deps_.reapply_applist_policy();
  return outcome;
}

std::string ControlVerbs::OnGetOrgPolicy() const {
  // The organisation's components in force: a policy partly refused leaves
  // the cache behind what is enforced, so the cache is only the fallback.
  std::string process_acl, file_acl, agent_settings, network_acl, status;
  int32_t version = 0;
  if (deps_.org_policy_in_force) {
    ControlVerbDeps::OrgPolicyTexts in_force = deps_.org_policy_in_force();
    process_acl = std::move(in_force.process_acl);
    file_acl = std::move(in_force.file_acl);
    agent_settings = std::move(in_force.agent_settings);
    version = in_force.version;
    status = std::move(in_force.status);
  } else if (deps_.event_store) {
    bool network_present = false;
    deps_.event_store->LoadCachedPolicy(process_acl, file_acl, agent_settings, network_acl, network_present, version);
  }
  json::JsonWriter w;
  w.BeginObject();
  const std::pair<const char*, const std::string*> components[] = {
      {"agent_settings", &agent_settings}, {"file_acl", &file_acl}, {"process_acl", &process_acl}};
  for (const auto& [name, text] : components) {
    if (text->empty()) continue;
    rapidjson::Document parsed;
    if (!json::ParseJson(parsed, *text)) {
      log_printf("get_org_policy: component '%s' has unparseable raw JSON, skipped\n", name);
      continue;
    }
    w.Key(name).RawJsonOr(ToJsonText(parsed), "null");
  }
  // The version of these lists as status says it, and whether it is kept
  // (the same word as status: "write_failed" while it is not).
  w.Key("policy_version").Int(version);
  if (!status.empty()) w.Key("org_policy_status").String(status);
  w.EndObject();
  std::string out = w.Take();
  // Lists an older version cached past today's bound stay in force; the
  // application asks at every poll, so it gets a reply it can read.
  if (PastReplyLimit(out.size())) {
    log_printf("ctl: get_org_policy: the organisation lists in force make a %zu-byte reply, over the %zu-byte "
               "limit\n",
               out.size() + 1, orvane::protocol::kMaxReplyBytes);
    return PolicyTooLargeReply("the organisation policy in force is too large to read (" +
                                   std::to_string(out.size() + 1) + " bytes, limit " +
                                   std::to_string(orvane::protocol::kMaxReplyBytes) +
                                   "); it stays in force until the server sends a smaller one",
                               version);
  }
  return out;
}

std::string ControlVerbs::OnGetNetworkState() const {
  applist::LocalPolicyStore* store = deps_.policy_store ? deps_.policy_store() : nullptr;
  applist::NetworkStatePublisher* network = deps_.network ? deps_.network() : nullptr;
  if (!store || !network) return std::string();
  // Rules too large to deliver come as the state that withholds them, the
  // very one a subscriber gets.
  return network->BuildPayload();
}

void ControlVerbs::OnSubscribeNetworkState() const {
  applist::LocalPolicyStore* store = deps_.policy_store ? deps_.policy_store() : nullptr;
  applist::NetworkStatePublisher* network = deps_.network ? deps_.network() : nullptr;
  if (store && network) network->Republish();
}

}  // namespace vantorell::ctl
