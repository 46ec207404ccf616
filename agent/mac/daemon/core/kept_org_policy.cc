// The organisation's policy across restarts, with the override of this
// device's settings: read from its kept file at start whatever the event
// database's state (an older version's rows in the database are read once
// and moved into the file), put in force part by part, written whole on each
// accepted sync and override (again from the main loop while a write fails),
// and said in `status` when what was kept did not all read back or could not
// be written.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "daemon/core/base/logger.h"
#include "daemon/core/diverori_deduve.h"
#include "shared/fs/kept_file.h"

namespace {

constexpr char kOrgPolicyFileName[] = "org_policy.json";
// In the event database: the organisation's policy is kept in its own file,
// so the database's rows are an older copy, never read again.
constexpr char kOrgPolicyFileKey[] = "org_policy_kept_in_file";
// Written once a start has decided whether a policy was kept (whatever it
// decided): only a store holding it can say none was. A store without it was
// made by a start cut short before its note, or by an older version.
constexpr char kOrgPolicyAnsweredKey[] = "org_policy_kept_answered";

}  // namespace

bool DiveroriDeduve::OrgPartLoads(size_t part, const std::string& text, std::string& why) {
  switch (part) {
    case vantorell::kOrgProcessAcl:
      if (deps_.org_acls && !deps_.org_acls->ProcessAclReads(text)) {
        why = "the process list does not load";
        return false;
      }
      return true;
    case vantorell::kOrgFileAcl:
      if (deps_.org_acls && !deps_.org_acls->FileAclReads(text)) {
        why = "the file list does not load";
        return false;
      }
      return true;
    case vantorell::kOrgAgentSettings: {
      vantorell::AgentSettings parsed;
      return parsed.LoadFromJSON(text.c_str(), &why);
    }
    case vantorell::kOrgNetworkAcl:
      return !deps_.applist || deps_.applist->OrgNetworkPolicyReads(text, &why);
    case vantorell::kOrgOverrideCheck: {
      vantorell::AgentSettings parsed;
      if (parsed.LoadOverrideFromJSON(text.c_str())) return true;
      why = "the override does not load";
      return false;
    }
    default:
      return false;
  }
}

void DiveroriDeduve::LoadKeptOrgPolicy() {
  const std::string path = StateFolder() + "/" + kOrgPolicyFileName;
  auto file = std::make_unique<vantorell::OrgPolicyFile>(path);
  const auto check = [this](size_t part, const std::string& text, std::string& why) {
    return OrgPartLoads(part, text, why);
  };
  vantorell::KeptOrgPolicy kept = file->Load(check);
  bool lost = !kept.read.clean();
  if (lost || kept.admitted_copy_used) {
    std::string said = kept.read.Describe(path);
    if (kept.admitted.source == vantorell::fs::KeptFileRead::Source::kFile && kept.admitted_copy_used) {
      said += "; its admitted copy, written with it, stands in for what of it did not read";
    }
    log_warnf("Warning: organisation policy: %s\n", said.c_str());
  }
  if (!kept.admitted.clean()) {
    log_warnf("Warning: organisation policy: %s\n", kept.admitted.Describe(file->admitted_path()).c_str());
  }
  if (!kept.admitted_error.empty()) {
    log_warnf("Warning: organisation policy: its admitted copy %s could not be written again from the file (%s); "
              "it is written with the next policy\n",
              file->admitted_path().c_str(), kept.admitted_error.c_str());
  }

  std::string noted;
  const bool file_noted = event_store_->GetConfig(kOrgPolicyFileKey, noted) == 0 && noted == "1";
  vantorell::OrgPolicyCopy policy = std::move(kept.policy);
  bool from_database = false;
  if (!policy.HoldsAny() && file_noted) {
    // The file was kept, and neither it nor its admitted copy is there now.
    lost = true;
  } else if (!policy.HoldsAny()) {
    // An older version kept the policy in the event database only: read it
    // once from there (a part that does not load is not held).
    vantorell::CachedPolicyTexts rows;
    if (event_store_->LoadCachedPolicy(rows) == 0) {
      const bool any_row = !rows.process_acl.empty() || !rows.file_acl.empty() || !rows.agent_settings.empty() ||
                           rows.network_acl_present;
      policy = vantorell::OrgPolicyCopy::FromDatabaseRows(rows, any_row);
      for (size_t part = 0; part < vantorell::kOrgPolicyPartCount; ++part) {
        // An older version wrote no row of a part it was not sent.
        org_rows_absent_[part] = any_row && !policy.parts[part];
      }
      for (size_t part = 0; part < vantorell::kOrgPolicyPartCount; ++part) {
        std::string why;
        if (!policy.parts[part] || policy.parts[part]->empty() || OrgPartLoads(part, *policy.parts[part], why)) continue;
        log_warnf("Warning: the cached organisation policy's %s does not load (%s); it is not in force\n",
                   vantorell::OrgPolicyPartName(part), why.c_str());
        policy.parts[part].reset();
        lost = true;
      }
      from_database = policy.HoldsAny();
    }
  }
  // The event store notes a policy kept in its file; made afresh at this
  // start, set aside, kept in memory, or never answered by a start that
  // finished deciding, it cannot say whether one was.
  std::string answered;
  const bool store_answered = event_store_->GetConfig(kOrgPolicyAnsweredKey, answered) == 0 && answered == "1";
  const bool store_cannot_say =
      event_store_->ReplacedDamagedStore() || event_store_->CreatedAtThisStart() || !store_answered;
  if (!policy.HoldsAny() && event_store_->ReplacedDamagedStore()) lost = true;
  bool taken_as_kept = false;
  if (std::string sign; !policy.HoldsAny() && !file_noted && (!lost || store_cannot_say) &&
                        !(sign = SignOfAnEarlierRun()).empty()) {
    // A device that ran before keeps its organisation's policy: with every
    // copy of it gone (and the event database, which noted it, too) it is
    // lost, not a first start. Where the store cannot say whether one was
    // kept, what the earlier run left stands for its note: the policy is
    // taken as kept, and the AI tools are locked down until the server sends
    // it. The token alone shows an enrolment, which the first policy follows
    // only once the server answers; and where the store answers that none
    // was kept, the device may never have had one: its local policy is
    // enforced.
    taken_as_kept = store_cannot_say && sign != config_.token_path;
    log_warnf("Warning: organisation policy: this device ran before (%s is there), yet no copy of its "
               "organisation's policy is left; it is taken as lost%s\n",
               sign.c_str(),
               taken_as_kept ? ", and as kept here before, as the event store that notes it cannot say otherwise"
                             : "");
    lost = true;
  }

  // The override of this device's settings is kept with the policy; a file
  // an older version wrote lacks it, and the event database holds it then:
  // read once from there, when the database is the one that was kept beside
  // the file (or held the policy itself).
  bool override_lost = false;
  bool override_from_database = false;
  if (!policy.device_override) {
    const bool database_answers = !event_store_->ReplacedDamagedStore() &&
                                  (file_noted || from_database || (!policy.HoldsAny() && !lost));
    std::string json;
    int32_t version = 0;
    if (database_answers && event_store_->LoadCachedOverride(json, version) == 0) {
      policy.device_override = vantorell::OrgOverride::Sent(version, json);
      override_from_database = policy.HoldsAny();
    } else if (policy.override_unreadable || policy.HoldsAny() || lost) {
      override_lost = true;
    }
  }
  if (kept.admitted_copy_used) {
    // The admitted copy is a generation older than the file that did not
    // read: its settings and this device's override may be the ones the
    // organisation replaced (learning mode where it now enforces). What this
    // device runs in is not known until the server sends the policy again.
    override_lost = true;
  }

  {
    std::lock_guard<std::mutex> lock(org_kept_mutex_);
    org_policy_file_ = std::move(file);
    kept_org_policy_ = policy;
    org_policy_lost_ = lost;
    // Something shows a policy was kept here, not only that the device ran.
    org_policy_was_kept_ = file_noted || !kept.read.missing || !kept.admitted.file_missing || taken_as_kept;
    org_admitted_copy_used_ = kept.admitted_copy_used;
    org_no_copy_left_ = lost && !policy.HoldsAny() && kept.read.missing && kept.admitted.file_missing;
    org_policy_file_noted_ = file_noted;
    org_override_lost_ = override_lost;
  }
  bool noted_as_decided = !taken_as_kept;
  // A copy of the file was there: a policy was kept, whatever the store
  // says. Its note may have gone with a store kept in memory, or a stop
  // between the file's write and the note; without it, a start that finds
  // every copy gone would take the device for one that never had a policy.
  const bool copy_found = !kept.read.missing || !kept.admitted.file_missing;
  if (copy_found && !file_noted && event_store_->SetConfig(kOrgPolicyFileKey, "1") == 0) {
    std::lock_guard<std::mutex> lock(org_kept_mutex_);
    org_policy_file_noted_ = true;
  }
  if (taken_as_kept && event_store_->SetConfig(kOrgPolicyFileKey, "1") == 0) {
    // Noted in the store made afresh, so the next start, with the store
    // answering again, still takes the policy as lost, not as never had.
    std::lock_guard<std::mutex> lock(org_kept_mutex_);
    org_policy_file_noted_ = true;
    noted_as_decided = true;
  }
  if (noted_as_decided && !store_answered) {
    // From now on the store answers for itself: a start killed before this
    // leaves a store the next start does not take at its word.
    event_store_->SetConfig(kOrgPolicyAnsweredKey, "1");
  }
  if ((from_database || override_from_database) && policy.HoldsAll() && !kept.admitted_copy_used) {
    KeepOrgPolicy();
    log_printf("Organisation policy version %d%s moved from the event database into %s\n", policy.version,
               from_database ? "" : ": its override", path.c_str());
  }
}

std::string DiveroriDeduve::SignOfAnEarlierRun() const {
  if (config_.edition != kEditionTeam) return std::string();
  // Files only a run of the daemon writes: the kept list of watched
  // processes and its journal, the local policy's admitted copy, a kept file
  // set aside (the event database's copies too), and last the agent token
  // file, whatever it holds (an enrolment wrote it).
  std::vector<std::string> signs;
  if (deps_.applist) signs = deps_.applist->FilesOfAnEarlierRun(StateFolder(), LocalPolicyPath());
  for (const std::string& path : signs) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return path;
  }
  std::vector<std::string> folders{StateFolder()};
  if (const size_t slash = config_.db_path.rfind('/'); slash != std::string::npos && slash > 0) {
    folders.push_back(config_.db_path.substr(0, slash));
  }
  if (std::vector<std::string> aside = vantorell::fs::KeptFilesSetAsideIn(folders); !aside.empty()) {
    return aside.front();
  }
  if (event_store_->NotesKeptInMemoryBefore()) return "the event store's mark of a run that kept it in memory";
  struct stat st {};
  if (!config_.token_path.empty() && ::lstat(config_.token_path.c_str(), &st) == 0) return config_.token_path;
  return std::string();
}

void DiveroriDeduve::KeepOrgPolicy() {
  {
    std::lock_guard<std::mutex> lock(org_kept_mutex_);
    org_keep_due_ = true;
  }
  WriteKeptOrgPolicy(true);
}

void DiveroriDeduve::RetryKeepOrgPolicy() { WriteKeptOrgPolicy(false); }

void DiveroriDeduve::WriteKeptOrgPolicy(bool at_once) {
  constexpr auto kRetrySpacing = std::chrono::seconds(1);
  std::string error;
  bool note = false;
  {
    std::lock_guard<std::mutex> lock(org_kept_mutex_);
    if (!org_policy_file_ || !org_keep_due_) {
      // Nothing newer than the kept file: what is in memory is on disk.
      AcknowledgeKeptVersions();
      return;
    }
    if (org_admitted_copy_used_ || !kept_org_policy_.HoldsAll()) return;
    const auto now = std::chrono::steady_clock::now();
    if (org_write_failed_ && !at_once && now - org_write_failed_at_ < kRetrySpacing) return;
    if (!org_policy_file_->Save(kept_org_policy_, &error)) {
      if (!org_write_failed_) {
        log_warnf("Warning: caching policy version %d failed (%s: %s); it stays in force and is written again until "
                   "it succeeds, and until then the server is told the versions kept (policy %d, override %d), so "
                   "it sends this one again\n",
                   kept_org_policy_.version, org_policy_file_->path().c_str(), error.c_str(), policy_version_.load(),
                   override_version_.load());
      }
      org_write_failed_ = true;
      org_write_failed_at_ = now;
      return;
    }
    if (org_write_failed_) {
      log_printf("Organisation policy version %d is written again to %s\n", kept_org_policy_.version,
                 org_policy_file_->path().c_str());
    }
    org_write_failed_ = false;
    org_keep_due_ = false;
    AcknowledgeKeptVersions();
    note = !org_policy_file_noted_;
  }
  if (note && event_store_->SetConfig(kOrgPolicyFileKey, "1") == 0) {
    std::lock_guard<std::mutex> lock(org_kept_mutex_);
    org_policy_file_noted_ = true;
  }
}

void DiveroriDeduve::AcknowledgeKeptVersions() {
  if (policy_version_unkept_) {
    policy_version_.store(*policy_version_unkept_);
    policy_version_unkept_.reset();
  }
  if (override_version_unkept_) {
    override_version_.store(*override_version_unkept_);
    override_version_unkept_.reset();
  }
}

int32_t DiveroriDeduve::PolicyVersionInForce() const {
  std::lock_guard<std::mutex> lock(org_kept_mutex_);
  return policy_version_unkept_.value_or(policy_version_.load());
}

bool DiveroriDeduve::OrgPolicyWriteFailed() const {
  std::lock_guard<std::mutex> lock(org_kept_mutex_);
  return org_write_failed_;
}

bool DiveroriDeduve::OrgOverrideNotKnown() const {
  std::lock_guard<std::mutex> lock(org_kept_mutex_);
  return org_override_lost_;
}

std::string DiveroriDeduve::OrgSettingsNotKnownWhy(bool with_override) const {
  if (config_.edition != kEditionTeam) return std::string();
  std::lock_guard<std::mutex> lock(org_kept_mutex_);
  if (org_admitted_copy_used_) {
    return "they are read from the admitted copy of the organisation's policy, which may be older than the one in "
           "force";
  }
  const auto& settings = kept_org_policy_.parts[vantorell::kOrgAgentSettings];
  if (!settings && org_no_copy_left_ && org_policy_lost_) {
    return "the organisation's policy kept on this device is lost: no copy of it is left on this device";
  }
  if (!settings && (org_policy_lost_ || kept_org_policy_.HoldsAny())) {
    return "the organisation's policy kept on this device did not read back whole";
  }
  if (settings && settings->empty()) {
    // Held as none: the organisation's policy never carried settings that
    // were kept, so what it set is not known.
    return "the organisation's policy kept on this device holds no settings";
  }
  if (with_override && org_override_lost_) return "this device's override of them did not read back";
  return std::string();
}

vantorell::OrgOverride DiveroriDeduve::KeptOrgOverride() const {
  std::lock_guard<std::mutex> lock(org_kept_mutex_);
  if (org_override_lost_ || !kept_org_policy_.device_override) return {};
  return *kept_org_policy_.device_override;
}

void DiveroriDeduve::NoteOrgPartInForce(size_t part, bool in_force) {
  std::lock_guard<std::mutex> lock(org_kept_mutex_);
  if (part < org_parts_in_force_.size()) org_parts_in_force_[part] = in_force;
}

bool DiveroriDeduve::AnyOrgPartInForce() const {
  std::lock_guard<std::mutex> lock(org_kept_mutex_);
  for (bool in_force : org_parts_in_force_) {
    if (in_force) return true;
  }
  return false;
}

vantorell::CachedPolicyTexts DiveroriDeduve::KeptOrgPolicyTexts() const {
  std::lock_guard<std::mutex> lock(org_kept_mutex_);
  return kept_org_policy_.Texts();
}

DiveroriDeduve::OrgPolicyKnown DiveroriDeduve::OrgPolicyKnownStatus() const {
  OrgPolicyKnown known;
  if (config_.edition != kEditionTeam) return known;
  std::lock_guard<std::mutex> lock(org_kept_mutex_);
  for (size_t part = 0; part < org_parts_in_force_.size(); ++part) {
    if (!org_parts_in_force_[part]) known.parts.push_back(vantorell::OrgPolicyPartName(part));
  }
  if (known.parts.size() == org_parts_in_force_.size()) {
    // Nothing known: said only when something kept was lost, not on a first
    // start that never had a policy.
    known.parts.clear();
    if (org_policy_lost_ || kept_org_policy_.HoldsAny()) known.status = "not_in_force";
    return known;
  }
  // The override sets this device's settings: not known, they are not the
  // organisation's.
  const char* settings = vantorell::OrgPolicyPartName(vantorell::kOrgAgentSettings);
  if (org_override_lost_ && !org_admitted_copy_used_ &&
      std::find(known.parts.begin(), known.parts.end(), settings) == known.parts.end()) {
    known.parts.push_back(settings);
  }
  if (!known.parts.empty()) {
    known.status = "partly_in_force";
  } else if (org_admitted_copy_used_) {
    known.status = "last_admitted";
  }
  return known;
}

void DiveroriDeduve::InitCachedPolicy() {
  vantorell::OrgPolicyCopy cached;
  bool lost = false;
  bool admitted = false;
  bool override_lost = false;
  {
    std::lock_guard<std::mutex> lock(org_kept_mutex_);
    cached = kept_org_policy_;
    lost = org_policy_lost_;
    admitted = org_admitted_copy_used_;
    override_lost = org_override_lost_;
  }
  newest_policy_applied_ = cached.version;
  const vantorell::OrgOverride device_override = cached.device_override.value_or(vantorell::OrgOverride{});
  override_version_.store(override_lost ? 0 : device_override.version);
  newest_override_applied_ = override_version_.load();
  if (!cached.HoldsAny()) {
    policy_version_.store(0);
    if (config_.edition == kEditionTeam && lost) {
      // The organisation's policy was kept and is lost: it is not known
      // again until the server sends it. Until then the local policy is
      // enforced rather than only recorded.
      std::lock_guard<std::mutex> lock(settings_mutex_);
      settings_.working_mode = 1;
      log_warnf("Warning: no organisation policy can be read back; its lists are not in force%s\n",
                org_policy_was_kept_ ? ", and the AI tools are locked down until the server sends it"
                                     : ", only the local policy is, enforcing until the server sends it");
    } else {
      // The mode the start stands in, said as it is: the personal edition
      // has no organisation policy to wait for.
      int32_t mode = 0;
      {
        std::lock_guard<std::mutex> lock(settings_mutex_);
        mode = settings_.working_mode;
      }
      log_printf("%s: no cached organisation policy, starting in %s mode\n",
                 config_.edition == kEditionTeam ? "First boot" : "Personal edition",
                 mode == 1 ? "enforcing" : "learning");
    }
    return;
  }

  // The organisation lists are in force from the start, backend or not
  // (the backend reads these same lists once enforcement starts). A part
  // held empty is one the organisation does not send: in force as none.
  bool whole = cached.HoldsAll();
  const auto& settings = cached.parts[vantorell::kOrgAgentSettings];
  bool settings_in_force = false;
  if (std::string error; settings && !settings->empty() && !LoadOrgAgentSettings(*settings, &error)) {
    log_warnf("Warning: failed to load agent_settings: %s; enforcing until the server sends settings that load\n",
               error.c_str());
    whole = false;
  } else if (settings && settings->empty()) {
    // Kept as none: the organisation's settings are not known, and the
    // server is asked for the whole policy again.
    log_warnf("Warning: the cached policy holds no agent_settings; enforcing until the server sends settings that "
              "load\n");
    whole = false;
  } else if (settings) {
    settings_in_force = true;
    NoteOrgPartInForce(vantorell::kOrgAgentSettings, true);
  }
  if (!settings_in_force && config_.edition == kEditionTeam) {
    // The organisation's mode is not known until the server sends settings
    // that load: the start's default (learning) would lift every deny in the
    // meantime, so the denies stand.
    std::lock_guard<std::mutex> lock(settings_mutex_);
    settings_.working_mode = 1;
  }
  std::string lists_unread;
  const auto load_list = [&](size_t part, bool (DiveroriDeduve::*load)(const std::string&)) {
    const auto& text = cached.parts[part];
    if (text && (text->empty() || (this->*load)(*text))) {
      NoteOrgPartInForce(part, true);
      return;
    }
    if (text) log_warnf("Warning: failed to load %s policy\n", vantorell::OrgPolicyPartName(part));
    whole = false;
    // No row, from an older version, is most often a list never sent: not
    // known, asked for again, and no lockdown.
    if (!text && org_rows_absent_[part]) return;
    lists_unread += std::string(lists_unread.empty() ? "" : ", ") + vantorell::OrgPolicyPartName(part);
  };
  load_list(vantorell::kOrgProcessAcl, &DiveroriDeduve::LoadOrgProcessAcl);
  load_list(vantorell::kOrgFileAcl, &DiveroriDeduve::LoadOrgFileAcl);
  if (!lists_unread.empty() && config_.edition == kEditionTeam) {
    // A list kept on this device that no copy reads back could deny
    // anything: taken as none, it would let the AI tools run or touch what
    // the organisation denied. They are locked down instead (once the local
    // policy is loaded) until the server sends the policy again.
    org_lists_unread_ = true;
    log_warnf("Warning: the organisation's %s kept on this device read%s back from no copy; the AI tools are locked "
              "down until the server sends the policy again\n",
              lists_unread.c_str(), lists_unread.find(',') == std::string::npos ? "s" : "");
  }
  log_printf("Loaded cached policy (version %d)\n", cached.version);
  if (whole && !admitted) {
    policy_version_.store(cached.version);
  } else {
    // A part not in force from the file itself: asking for version 0 has the
    // server send the whole policy again, rather than take the version as
    // applied and never resend what it holds.
    policy_version_.store(0);
    std::string missing;
    for (size_t part = 0; part < vantorell::kOrgPolicyPartCount; ++part) {
      if (!cached.parts[part]) missing += std::string(missing.empty() ? "" : ", ") + vantorell::OrgPolicyPartName(part);
    }
    log_warnf("Warning: cached policy version %d did not load whole%s%s; asking the server for it again "
               "(policy_version=0)\n",
               cached.version, missing.empty() ? "" : ": not known: ", missing.c_str());
  }
  // An older version may have cached lists past today's bound: they stay
  // in force (dropping them would open what the organisation closed), and
  // the status says so until the server sends lists within it.
  if (OrgPolicyCheck org = OrgListsStatus(); !org.status.empty()) {
    log_warnf("Warning: cached org policy loaded past its bound: %s\n", org.bound.c_str());
  }
  if (!override_lost && device_override.version >= 1) {
    bool applied = false;
    {
      std::lock_guard<std::mutex> lock(settings_mutex_);
      applied = settings_.LoadOverrideFromJSON(device_override.text.c_str());
    }
    if (applied) {
      log_printf("Loaded cached override (version %d)\n", device_override.version);
    } else {
      override_lost = true;
      std::lock_guard<std::mutex> lock(org_kept_mutex_);
      org_override_lost_ = true;
    }
  }
  if (override_lost && config_.edition == kEditionTeam) {
    // The organisation set this device's settings apart from its policy's,
    // and what it set is not known: the baseline's mode could be learning,
    // which lifts every deny, so the denies stand until the server sends the
    // override again. The whole policy is asked for too: a server that holds
    // no override for this device says so only by sending the policy without
    // one.
    override_version_.store(0);
    newest_override_applied_ = 0;
    policy_version_.store(0);
    {
      std::lock_guard<std::mutex> lock(settings_mutex_);
      settings_.working_mode = 1;
    }
    if (admitted) {
      log_warnf("Warning: the organisation's settings for this device come from the admitted copy, which may be "
                 "older than those in force; enforcing until the server sends the policy again "
                 "(policy_version=0, override_version=0)\n");
    } else {
      log_warnf("Warning: the organisation's override of this device's settings can't be read back; enforcing "
                 "until the server sends it (policy_version=0, override_version=0)\n");
    }
  }
}

void DiveroriDeduve::WithholdUnreadOrgNetworkPolicy(const std::string& why) {
  // Its denies could be anything (a well-formed one beside the member that
  // does not read among them): the AI tools' connections are blocked, never
  // let through as if it held no rule, until the server sends rules that read.
  deps_.applist->WithholdForUnreadableOrgNetworkPolicy();
  log_warnf("Warning: the organisation's network rules kept on this device do not read (%s); every connection of the "
            "AI tools is blocked until the server sends rules that read\n",
            why.c_str());
}

void DiveroriDeduve::ApplyCachedNetworkPolicy() {
  // Once the local policy is loaded: the cap is checked against its rules.
  // What an earlier build stored and enforced stays in force under bounds
  // added since (flagged in the status), never dropped.
  std::optional<std::string> network;
  bool lost_whole = false;
  bool network_unread = false;
  {
    std::lock_guard<std::mutex> lock(org_kept_mutex_);
    network = kept_org_policy_.parts[vantorell::kOrgNetworkAcl];
    network_unread = config_.edition == kEditionTeam && !network && kept_org_policy_.HoldsAny();
    lost_whole =
        config_.edition == kEditionTeam && org_policy_lost_ && org_policy_was_kept_ && !kept_org_policy_.HoldsAny();
  }
  if ((lost_whole || org_lists_unread_) && deps_.applist) {
    // No copy of the organisation's policy reads on a device that kept one
    // (its file noted in the event database, or a copy there that does not
    // read): its denies could be anything, so the AI tools are locked down,
    // as for a local policy with no copy, until the server sends it. A
    // device that only ran before (its token) may never have had one: its
    // local policy is enforced. A process or file list that no copy reads
    // back is locked down the same way.
    deps_.applist->SetOrgLockdown(true);
    org_lockdown_ = true;
  }
  if (!network) {
    if (network_unread && deps_.applist) {
      WithholdUnreadOrgNetworkPolicy("they read back from no copy kept");
      std::lock_guard<std::mutex> lock(org_policy_mutex_);
      NoteOrgNetworkRefusal("parse", "the network_acl kept on this device reads back from no copy");
    }
    return;
  }
  if (network->empty() || !deps_.applist) {
    NoteOrgPartInForce(vantorell::kOrgNetworkAcl, true);
    return;
  }
  std::lock_guard<std::mutex> lock(org_policy_mutex_);
  vantorell::IAppListWiring::OrgNetworkPolicyResult result =
      deps_.applist->ApplyOrgNetworkPolicy(*network, vantorell::IAppListWiring::OrgPolicyOrigin::kStored);
  if (result.accepted) {
    org_network_policy_text_ = *network;
    NoteOrgPartInForce(vantorell::kOrgNetworkAcl, true);
    return;
  }
  NoteOrgNetworkRefusal(result.code, result.detail);
  if (result.code == "parse") {
    // Not in force: the server is asked for the whole policy again, the
    // network part included. Its denies could be anything (a well-formed
    // one beside the member that does not read among them): the AI tools'
    // connections are blocked meanwhile, never let through as if it held
    // no rule.
    WithholdUnreadOrgNetworkPolicy(result.detail);
    policy_version_.store(0);
    log_printf("Cached network_acl does not load; asking the server for the policy again (policy_version=0)\n");
  } else {
    // Held, and refused for the local rules it would join: said by the
    // network policy's own status.
    NoteOrgPartInForce(vantorell::kOrgNetworkAcl, true);
  }
}
