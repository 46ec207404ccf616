// Onboarding, agent picker and noise verbs, and the read-only documents of
// the policy side (known tools, watched processes, volumes).
#include <vector>

#include "daemon/applist/app_list_evaluator.h"
#include "daemon/applist/live_processes.h"
#include "daemon/applist/local_policy_validation.h"
#include "daemon/applist/noise_analysis.h"
#include "daemon/applist/onboarding_info.h"
#include "daemon/ctl/verbs/control_verbs.h"
#include "daemon/ctl/verbs/verb_json.h"
#include "daemon/store/didizode_config.h"
#include "shared/fs/read_whole_file.h"

namespace vantorell::ctl {

namespace {

// No starter policy is this large.
constexpr size_t kStarterPolicyMaxBytes = 16u << 20;

}  // namespace

// The request body is ignored: the reply depends on the caller's uid, the console user and the
// starter policy file.
std::string ControlVerbs::OnGetOnboardingInfo(const std::string&, const CtlContext& ctx) const {
  if (!deps_.personal_edition) return ErrorReply("E_NOT_PERSONAL", "Personal edition only");
  std::optional<uint32_t> console = deps_.console_uid ? deps_.console_uid() : std::nullopt;
  // A console owned by root counts as nobody logged in. A root caller is then refused, while an
  // ordinary user still goes on with its own uid.
  if (console && *console == 0) console.reset();
  if (ctx.uid == 0 && !console) return ErrorReply("E_NO_CONSOLE_USER", "no console user");
  std::optional<std::string> home = applist::ResolveOnboardingHome(ctx.uid, console);
  if (!home) return ErrorReply("E_NO_HOME", "home directory not found");

  // The status stays "missing" when no path is set or the file can't be read, and becomes
  // "invalid" when the text fails to parse or to validate. Only "ok" comes with a policy.
  std::string status = "missing";
  std::optional<applist::LocalPolicy> starter;
  std::string text;
  if (!deps_.starter_policy_path.empty() &&
      fs::ReadWholeFile(deps_.starter_policy_path, text, kStarterPolicyMaxBytes)) {
    applist::LocalPolicy parsed;
    // Set before parsing, so a starter file that leaves default_action out ends up with "log".
    parsed.default_action = "log";
    if (applist::LocalPolicyStore::Deserialize(text, parsed) && applist::ValidateLocalPolicyForSave(parsed).ok) {
      status = "ok";
      starter = std::move(parsed);
    } else {
      status = "invalid";
    }
  }
  return applist::BuildOnboardingInfoJson(*home, starter ? &*starter : nullptr, status);
}

// Builds two lists, the processes running now and those seen recently. Each entry carries a
// selection handle that a client can send back in the agent_add of set_local_policy.
std::string ControlVerbs::OnListPickableProcesses() const {
  const applist::InitAppList* tools = deps_.known_tools ? deps_.known_tools() : nullptr;
  // Static because list may be bound to it for the rest of the call.
  static const applist::InitAppList kNoTools;
  const applist::InitAppList& list = tools ? *tools : kNoTools;
  applist::WatchAppList* watch = deps_.watch_list ? deps_.watch_list() : nullptr;
  std::shared_ptr<const applist::WatchAppListSnapshot> snapshot = watch ? watch->GetSnapshot() : nullptr;
  // An empty snapshot stands in for a missing one, since the loop below dereferences it for each
  // process.
  if (!snapshot) snapshot = std::make_shared<const applist::WatchAppListSnapshot>();
  const applist::RootGuardConfig guard = RootGuard();

  std::vector<applist::PickableEntry> running;
  for (const applist::ProcEntry& p : applist::EnumerateLivePids(ProcessTable(), Signing())) {
    // Kernel threads and processes whose executable is unknown cannot be picked.
    if (p.exe_path.empty() || p.is_platform_binary) continue;
    // Leaves out processes signed by our own team. Without the check for an empty own_team_id,
    // each process with no team id would match it and vanish from the list.
    if (!guard.own_team_id.empty() && p.team_id == guard.own_team_id) continue;
    if (guard.require_console_uid && p.uid != guard.console_uid) continue;
    applist::PickableEntry e;
    e.name = applist::helpers::MakeCanonicalName(p.exe_path, "");
    e.exe_path = p.exe_path;
    e.ai_likely = applist::IsAiLikely(e.name, p.team_id, p.exe_path);
    // The name is looked up among the known tools first; the watch snapshot then refines the
    // answer for this very process, by pid, cookie and path.
    applist::TrackedLookup lookup = applist::LookupTracked(list, e.name);
    applist::WatchClassification c =
        applist::ClassifyAgainstWatch(lookup, list, *snapshot, p.pid, p.task_cookie, p.exe_path);
    e.already_tracked = c.already_tracked;
    e.tracked_kind = c.tracked_kind;
    e.tracked_root = c.tracked_root;
    e.pid = p.pid;
    // The pid alone could name another process by the time the client answers. The cookie and path
    // go with it, and OnSetLocalPolicy reads the process again and resolves the handle against
    // what it finds.
    e.selection.kind = applist::SelectionHandle::Kind::kRunning;
    e.selection.pid = p.pid;
    e.selection.task_cookie = p.task_cookie;
    e.selection.exe_path = p.exe_path;
    running.push_back(std::move(e));
  }

  std::vector<applist::PickableEntry> recent;
  if (applist::RecentlySeenBuffer* buffer = deps_.recently_seen ? deps_.recently_seen() : nullptr) {
    // These entries are not put through the guard's team and uid checks used above.
    for (const applist::RecentlySeenEntry& r : buffer->Snapshot(NowNs())) {
      applist::PickableEntry e;
      e.name = r.name;
      e.exe_path = r.exe_path;
      e.ai_likely = applist::IsAiLikely(r.name, r.team_id, r.exe_path);
      applist::TrackedLookup lookup = applist::LookupTracked(list, r.name);
      // There is no pid to classify, so tracking is judged by name alone and tracked_root is left
      // unset.
      e.already_tracked = lookup.found;
      e.tracked_kind = lookup.found ? lookup.kind : std::string();
      e.last_seen_ns = r.last_seen_ns;
      // A recent handle is matched later by name, ignoring ASCII case, and by exact path, so both
      // must be copied unchanged from the buffer entry.
      e.selection.kind = applist::SelectionHandle::Kind::kRecent;
      e.selection.name = r.name;
      e.selection.exe_path = r.exe_path;
      recent.push_back(std::move(e));
    }
  }
  return applist::BuildPickableProcessesJson(running, recent);
}

// A body that doesn't parse, or a domain that is absent or not a string, is read as "file". A
// string that names no known domain gets an empty reply with a total of 0.
std::string ControlVerbs::OnAnalyzeNoise(const std::string& body) const {
  std::string domain = "file";
  rapidjson::Document doc;
  if (ParseObject(body, doc)) {
    auto it = doc.FindMember("domain");
    if (it != doc.MemberEnd() && it->value.IsString())
      domain.assign(it->value.GetString(), it->value.GetStringLength());
  }
  // The event types counted for the domain; for "file" these are the logged and the allowed ones,
  // so denied events play no part.
  std::vector<std::string> types;
  if (domain == "file") {
    types = {"file_log", "file_allowed"};
  } else if (domain == "network") {
    types = {"network_default"};
  } else if (domain == "process") {
    types = {"process_log", "process_allowed"};
  } else {
    return SerializeAnalyzeNoiseReply(domain, 0, {});
  }
  std::vector<std::pair<std::string, int64_t>> counts;
  int64_t total = 0;
  // Without a store the counts stay empty and the reply is still well formed.
  if (deps_.event_store) {
    DidizodeConfig::NoiseAggregateOptions options;
    deps_.event_store->AggregateNoisePaths(types, counts, total, true, options);
  }
  std::vector<NoiseRow> rows;
  rows.reserve(counts.size());
  for (auto& [path, count] : counts) rows.push_back(NoiseRow{path, count});

  // Only the file domain goes on to weigh its paths against the deny rules; the other two are
  // analysed as flat lists.
  if (domain != "file") return SerializeAnalyzeNoiseReply(domain, total, AnalyzeFlatNoise(rows, total));
  std::vector<std::string> deny_paths;
  if (applist::LocalPolicyStore* store = deps_.policy_store ? deps_.policy_store() : nullptr) {
    if (std::shared_ptr<const applist::LocalPolicy> snap = store->GetSnapshot()) {
      for (const auto& item : snap->file_rules) {
        // A rule item can hold something other than a FileRule; get_if then gives null and the
        // item is skipped. Disabled rules and those with another action are left out too.
        const applist::FileRule* rule = std::get_if<applist::FileRule>(&item);
        if (rule && rule->enabled && rule->action == applist::RuleAction::kDeny) deny_paths.push_back(rule->path);
      }
    }
  }
  return SerializeAnalyzeNoiseReply(domain, total, AnalyzeFileNoise(rows, total, deny_paths));
}

std::string ControlVerbs::OnGetInitAppList() const {
  return applist::SerializeBundledInitAppListJson(deps_.daemon_epoch_ns);
}

std::string ControlVerbs::OnGetWatchAppList() const {
  applist::WatchAppList* watch = deps_.watch_list ? deps_.watch_list() : nullptr;
  if (!watch) return make_error("not available");
  return applist::SerializeWatchAppListJson(*watch);
}

// There are two steps here: the dependency returns a handler, and that handler builds the reply.
// Either may be empty, and both cases end in the same error.
std::string ControlVerbs::OnGetVolumes() const {
  std::function<std::string()> handler = deps_.get_volumes ? deps_.get_volumes() : nullptr;
  if (!handler) return "{\"error\":\"volume table not available\"}";
  return handler();
}

std::string ControlVerbs::OnPerfStats() const { return deps_.perf_stats ? deps_.perf_stats() : std::string("{}"); }

}  // namespace vantorell::ctl
