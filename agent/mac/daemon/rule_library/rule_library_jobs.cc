// The four jobs the write verbs queue, and the read-plan-write procedure
// through which three of them change the local policy. Bodies run on the
// runner's thread on a snapshot; what they change in the service's data
// they leave as a commit step.
#include <algorithm>

#include "daemon/rule_library/catalog_parser.h"
#include "daemon/rule_library/rule_library_core.h"
#include "shared/json/capped_text.h"
#include "shared/json/json_text.h"
#include "shared/protocol/ctl_listing.h"

namespace vantorell::rule_library_svc {

namespace {

constexpr size_t kCatalogMaxBytes = 524288;
constexpr int64_t kCatalogTimeoutSeconds = 10;

using rule_library::ResultEntry;

// The add and remove jobs: one group edit planned against the lists read.
RuleLibraryService::JobBody MakeEditJob(
    CorePtr core, std::function<rule_library::EditResult(const RuleLibraryService::Snapshot&,
                                                          const rule_library::Lists&)> edit) {
  return [core = std::move(core), edit = std::move(edit)](const std::atomic<bool>&,
                                                           RuleLibraryService::CommitStep& commit) {
    ResultEntry entry;
    RuleLibraryService::Snapshot snapshot = core->Take();
    if (!snapshot.has_catalog) {
      entry.reason = "no_catalog";
      return entry;
    }
    rule_library::EditResult planned;
    std::string error;
    bool ok = ApplyToPolicy(
        core->deps,
        [&](const rule_library::Lists& current) {
          planned = edit(snapshot, current);
          Plan plan;
          if (planned.code != rule_library::EditCode::kOk) {
            plan.kind = Plan::kRefused;
            plan.reason = EditCodeKey(planned.code);
          } else {
            plan.kind = Plan::kWrite;
            plan.lists = planned.lists;
          }
          return plan;
        },
        error);
    if (!ok) {
      entry.reason = error;
      return entry;
    }
    entry.ok = true;
    commit = [processed = std::move(planned.processed)](RuleLibraryService::Snapshot& data) {
      data.state.processed = processed;
    };
    return entry;
  };
}

// "Couldn't add <label>: rule limit reached" for each group a fetch could
// not add, within the listed-text limit: labels are cut, and once the next
// would not fit the rest are counted instead of named.
std::string OverCapacityReason(const std::vector<std::string>& labels) {
  using orvane::protocol::kCutMarker;
  using orvane::protocol::kMaxListedTextBytes;
  // Room kept for the count of the groups not named.
  constexpr size_t kCountBytes = 64;
  constexpr size_t kLabelBytes = 256;
  std::string reason;
  for (size_t i = 0; i < labels.size(); ++i) {
    std::string part = (reason.empty() ? "" : "; ") + std::string("Couldn't add ") +
                       json::CutText(labels[i], kLabelBytes, kCutMarker) + ": rule limit reached";
    if (reason.size() + part.size() + kCountBytes > kMaxListedTextBytes) {
      reason += "; and " + std::to_string(labels.size() - i) + " more groups: rule limit reached";
      break;
    }
    reason += part;
  }
  return reason;
}

}  // namespace

bool ApplyToPolicy(const RuleLibraryDeps& deps, const Planner& planner, std::string& error) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    error.clear();
    rule_library::Lists lists;
    int32_t version = 0;
    if (!deps.read_policy || !deps.read_policy(lists, version, error)) {
      if (error.empty()) error = "Could not read the saved rules.";
      return false;
    }
    Plan plan = planner(lists);
    if (plan.kind == Plan::kUnchanged) return true;
    if (plan.kind == Plan::kRefused) {
      error = plan.reason;
      return false;
    }
    PolicyWriteResult written;
    if (deps.apply_policy) {
      written = deps.apply_policy(plan.lists, version);
    } else {
      written.status = PolicyWriteResult::kFailed;
    }
    if (written.status == PolicyWriteResult::kOk) return true;
    if (written.status != PolicyWriteResult::kConflict) {
      error = written.message.empty() ? "Could not save the rules." : written.message;
      return false;
    }
    error = "Rules changed, try again.";
  }
  return false;
}

RuleLibraryService::JobBody MakeFetchJob(CorePtr core, std::string request_id) {
  return [core = std::move(core), request_id = std::move(request_id)](const std::atomic<bool>& cancel,
                                                                      RuleLibraryService::CommitStep& commit) {
    ResultEntry entry;
    RuleLibraryService::Snapshot snapshot = core->Take();
    const RuleLibraryDeps& deps = core->deps;
    if (!deps.fetch_catalog) {
      entry.reason = CatalogFetchStatusReason(CatalogFetchStatus::kNetworkError);
      return entry;
    }
    CatalogFetchOptions options;
    options.url = deps.catalog_url;
    options.max_bytes = kCatalogMaxBytes;
    options.timeout_s = kCatalogTimeoutSeconds;
    options.cancel = &cancel;
    options.user_agent = deps.user_agent;
    options.ca_file = deps.ca_file;
    std::string body;
    std::string error;
    CatalogFetchStatus status = deps.fetch_catalog(options, body, error);
    if (status != CatalogFetchStatus::kOk) {
      entry.reason = CatalogFetchStatusReason(status);
      // "network error" alone says nothing of a certificate for another
      // name or a time-out: libcurl's own words go with it, into the job's
      // result and the line that logs the failed job.
      if (status == CatalogFetchStatus::kNetworkError && !error.empty() && error != entry.reason) {
        entry.reason += ": " + error;
      }
      return entry;
    }
    rule_library::Catalog catalog;
    if (!core->hooks.min_version_ok || !core->hooks.parse_rule) {
      entry.reason = "no rule parser";
      return entry;
    }
    if (!rule_library::ParseCatalog(body, core->hooks, catalog, error)) {
      entry.reason = error;
      return entry;
    }
    if (cancel.load()) {
      entry.reason = "shutting_down";
      return entry;
    }
    rule_library::FetchResult merged;
    std::string fetched_at = core->Now();
    bool recorded = false;
    bool ok = ApplyToPolicy(
        deps,
        [&](const rule_library::Lists& current) {
          merged = rule_library::ApplyFetch(catalog, current, snapshot.state.processed, snapshot.state.mode,
                                            deps.check_capacity);
          Plan plan;
          plan.kind = merged.changed ? Plan::kWrite : Plan::kUnchanged;
          if (!merged.changed) return plan;
          plan.lists = merged.lists;
          // Recorded before the policy is written, so a stop between that
          // write and the state write after it loses neither.
          rule_library::PendingFetch pending{request_id,          body,
                                             fetched_at,          merged.processed,
                                             merged.added_labels, rule_library::InsertedKeys(current, merged.lists)};
          std::lock_guard<std::mutex> lock(core->mu);
          core->data.state.pending_fetch = std::move(pending);
          recorded = true;
          if (!core->PersistLocked()) {
            core->data.state.pending_fetch.reset();
            plan.kind = Plan::kRefused;
            plan.reason = "Couldn't record the fetch in the rule library's state; the rules were not changed.";
          }
          return plan;
        },
        error);
    if (!ok) {
      entry.reason = error;
      // The state write after the job forgets what was recorded.
      if (recorded) commit = [](RuleLibraryService::Snapshot& data) { data.state.pending_fetch.reset(); };
      return entry;
    }
    entry.ok = true;
    entry.reason = OverCapacityReason(merged.over_capacity_labels);
    commit = [body = std::move(body), fetched_at = std::move(fetched_at), processed = std::move(merged.processed),
              added = std::move(merged.added_labels),
              catalog = std::move(catalog)](RuleLibraryService::Snapshot& data) mutable {
      data.state.catalog_raw = std::move(body);
      data.state.fetched_at = std::move(fetched_at);
      data.state.processed = std::move(processed);
      data.state.pending_fetch.reset();
      for (const std::string& label : added) rule_library::NoteUnseenAdded(data.state, label);
      data.catalog = std::move(catalog);
      data.has_catalog = true;
      data.catalog_stale = false;
    };
    return entry;
  };
}

RuleLibraryService::JobBody MakeAddJob(CorePtr core, std::string group) {
  const rule_library::CapacityCheck capacity = core->deps.check_capacity;
  return MakeEditJob(std::move(core), [group = std::move(group), capacity](const RuleLibraryService::Snapshot& s,
                                                                           const rule_library::Lists& current) {
    return rule_library::AddGroup(s.catalog, current, s.state.processed, group, capacity);
  });
}

RuleLibraryService::JobBody MakeRemoveJob(CorePtr core, std::string group, bool include_edited) {
  return MakeEditJob(std::move(core), [group = std::move(group), include_edited](
                                          const RuleLibraryService::Snapshot& s, const rule_library::Lists& current) {
    return rule_library::RemoveGroup(s.catalog, current, s.state.processed, group, include_edited);
  });
}

RuleLibraryService::JobBody MakeSetModeJob(CorePtr core, rule_library::Mode mode) {
  return [core = std::move(core), mode](const std::atomic<bool>&, RuleLibraryService::CommitStep& commit) {
    ResultEntry entry;
    bool unreadable = false;
    {
      std::lock_guard<std::mutex> lock(core->mu);
      unreadable = core->state_file_refused;
    }
    if (!unreadable) {
      entry.ok = true;
      commit = [mode](RuleLibraryService::Snapshot& data) { data.state.mode = mode; };
      return entry;
    }
    // The user chose again: a fresh state, and the file that could not be
    // read kept under a name of its own, never written over. A second link
    // keeps it in place until the fresh state replaces it, so a stop before
    // that leaves it as it was; what cannot be linked (a folder) moves.
    std::string aside, why;
    if (!core->state_file->SetAsideUnread(&aside, &why)) {
      entry.reason = "Couldn't keep the unreadable rule library file aside (" + why + "); nothing was changed.";
      return entry;
    }
    if (!aside.empty()) core->Log("the unreadable rule library state file is kept as " + aside);
    entry.ok = true;
    // The completion runs the commit while it holds the core.
    commit = [held = core.get(), mode](RuleLibraryService::Snapshot& data) {
      data = RuleLibraryService::Snapshot{};
      data.state.mode = mode;
      held->state_file_refused = false;
      held->state_file_error.clear();
    };
    return entry;
  };
}

}  // namespace vantorell::rule_library_svc
