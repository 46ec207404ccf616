#include "daemon/orvaned/applist_wiring.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "daemon/applist/app_list_evaluator.h"
#include "daemon/applist/boot_reseed.h"
#include "daemon/applist/child_process_dns_resolver.h"
#include "daemon/applist/kept_address_sets.h"
#include "daemon/applist/kept_watch_list.h"
#include "daemon/applist/live_processes.h"
#include "daemon/applist/local_policy_stand_in.h"
#include "daemon/applist/lost_watch_list.h"
#include "daemon/core/base/enforcement_backend.h"
#include "daemon/core/base/logger.h"
#include "daemon/core/base/sha256.h"
#include "platform/codesign/signing_identity.h"
#include "platform/process/process_facts.h"
#include "platform/sysinfo/sysinfo.h"
#include "shared/protocol/network_state_limits.h"

namespace vantorell::applist {

AppListWiring::AppListWiring() : AppListWiring(Options{}) {}

AppListWiring::AppListWiring(Options options) : options_(std::move(options)) {
  // No store until Init opens the one on the configured folder: a store
  // loaded here, on the built-in path and without its starter or admitted
  // copy, would log what it stands in for a file the daemon never enforces
  // (a lockdown that is not so), and every reader holds "no store" as
  // nothing to serve yet.
}

AppListWiring::~AppListWiring() { Shutdown(); }

namespace {
constexpr char kKeptWatchListName[] = "watched_processes.json";
constexpr char kKeptWatchJournalName[] = "watched_processes.journal";
}  // namespace

std::vector<std::string> AppListWiring::FilesOfAnEarlierRun(const std::string& folder,
                                                            const std::string& policy_path) const {
  const std::string list = folder + "/" + kKeptWatchListName;
  return {list, list + ".previous", folder + "/" + kKeptWatchJournalName, AdmittedCopyPath(policy_path)};
}

bool AppListWiring::LoadLocalPolicy(const std::string& folder, const std::string& policy_path,
                                    const std::string& starter_path, bool admitted_before,
                                    const std::string& admitted_guess) {
  starter_path_ = starter_path;
  kept_path_ = folder + "/" + kKeptWatchListName;
  addresses_path_ = folder + "/resolved_addresses.json";
  if (!earlier_run_looked_for_) {
    // Before this start writes any: the journal (made at the list's first
    // write, never removed), the local policy's admitted copy, a copy of
    // the list or journal set aside, or what the daemon noted (the event
    // store, the witness of an admitted policy, the agent token). Any of
    // them shows a run that kept a list.
    earlier_run_looked_for_ = true;
    std::vector<std::string> signs{folder + "/" + kKeptWatchJournalName, AdmittedCopyPath(policy_path)};
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("watched_processes.", 0) == 0) signs.push_back(entry.path().string());
    }
    for (const std::string& sign : signs) {
      struct stat st {};
      if (::lstat(sign.c_str(), &st) != 0) continue;
      earlier_run_sign_ = sign + " is there";
      break;
    }
    if (earlier_run_sign_.empty()) earlier_run_sign_ = earlier_run_noted_;
  }
  // The user's last admitted rules come back before any starter is seeded
  // over a policy file that went missing.
  std::string why;
  const AdmittedCopyRestore restored = RestoreAdmittedCopyIfAbsent(policy_path, why);
  if (restored == AdmittedCopyRestore::kRestored) {
    log_printf("local policy: the policy file was missing; the last admitted policy was written back from %s\n",
               AdmittedCopyPath(policy_path).c_str());
  }
  // An admitted copy that is there shows that a policy was: the starter is
  // not seeded in its place (the store stands in for it, and says so). So
  // does a device where a policy was admitted before, with both copies gone.
  const bool lost = restored == AdmittedCopyRestore::kNoCopy && admitted_before;
  if (restored != AdmittedCopyRestore::kCopyUnreadable && restored != AdmittedCopyRestore::kWriteFailed && !lost) {
    const SeedResult seeded = SeedLocalPolicyIfAbsent(policy_path, starter_path);
    if (seeded != SeedResult::kNotAbsent && seeded != SeedResult::kNoStarter) {
      std::fprintf(stderr, "vantorell: local policy was missing; re-seed from the starter: %s\n",
                   SeedResultName(seeded));
    }
  }
  // The publisher reads through the store pointer and is rebuilt with it.
  // A load while the daemon runs (the host refresh thread may be reading
  // through the old pair) retires the old store and publisher rather than
  // freeing them under that reader.
  LocalPolicyStore::Options options;
  options.keep_admitted_copy = true;
  options.starter_path = starter_path;
  options.admitted_before = admitted_before;
  options.admitted_guess = admitted_guess;
  options.added_tools_note = added_tools_note_.text;
  options.added_tools_note_why = added_tools_note_.why;
  options.write_added_tools_note = added_tools_note_.write;
  if (store_) retired_stores_.push_back(std::move(store_));
  store_ = std::make_unique<LocalPolicyStore>(policy_path, std::move(options));
  ReplacePublisher();
  const LocalPolicyStore::StandIn in_force = store_->InForceInstead();
  return store_->LastLoadFailure() != LocalPolicyStore::LoadFailure::kMissing ||
         in_force == LocalPolicyStore::StandIn::kLastAdmitted;
}

namespace {

// The host names the enabled deny rules among `rules` name.
std::set<std::string> DeniedHosts(const std::vector<NetworkRule>& rules) {
  std::vector<NetworkRule> denies;
  for (const NetworkRule& rule : rules) {
    if (rule.enabled && rule.action == RuleAction::kDeny) denies.push_back(rule);
  }
  return ExtractHostsFromRules(denies);
}

// A line at warning level (log_printf writes at INFO).
// The names by which the known tools' executables are matched (as
// InitAppList::Match does): the filter catches a tool's process by them
// where the watch list does not hold it, and remembers them for a start
// without a state it can read.
std::vector<std::string> MatchedToolNames(const InitAppList& tools) {
  std::vector<std::string> names;
  for (const AppListEntry& e : tools.entries) {
    if (e.enabled && e.macos) names.push_back(e.name);
  }
  return names;
}

}  // namespace

void AppListWiring::ReplacePublisher() {
  auto fresh = std::make_unique<NetworkStatePublisher>(store_.get(), &watch_list_);
  fresh->SetToolNames(MatchedToolNames(init_app_list_));
  std::lock_guard<std::mutex> lock(publisher_mutex_);
  // An organisation policy already in force stays in force (no activation).
  if (publisher_) fresh->SetOrgPolicy(publisher_->org_policy());
  fresh->SetOrgPolicyActivatedHook(org_activated_);
  if (publisher_) retired_publishers_.push_back(std::move(publisher_));
  publisher_ = std::move(fresh);
}

NetworkStatePublisher& AppListWiring::EnsurePublisher() {
  if (!publisher_) ReplacePublisher();
  return *publisher_;
}

bool AppListWiring::OrgNetworkPolicyActive() {
  std::lock_guard<std::mutex> lock(publisher_mutex_);
  return publisher_ && publisher_->org_policy() != nullptr;
}

void AppListWiring::OnOrgNetworkPolicyActivated(std::function<void()> activated) {
  std::lock_guard<std::mutex> lock(publisher_mutex_);
  org_activated_ = std::move(activated);
  if (publisher_) publisher_->SetOrgPolicyActivatedHook(org_activated_);
}

bool AppListWiring::OrgNetworkPolicyReads(const std::string& text, std::string* why) {
  OrgNetworkPolicy org;
  std::string error;
  std::string over_bound;  // a stored policy past a bound added since still reads
  if (ParseOrgNetworkPolicy(text, org, error, &over_bound)) return true;
  if (why) *why = std::move(error);
  return false;
}

}  // namespace vantorell::applist

// A check's reading of an accepted organisation network policy, with what
// it was read from and checked against.
struct vantorell::IAppListWiring::CheckedOrgNetworkPolicy {
  std::string text;
  OrgPolicyOrigin origin = OrgPolicyOrigin::kSynced;
  std::shared_ptr<const applist::LocalPolicy> local;
  std::shared_ptr<const applist::OrgNetworkPolicy> org;
  std::string over_bound;
  std::string unreadable;
};

namespace vantorell::applist {

IAppListWiring::OrgNetworkPolicyResult AppListWiring::ReadOrgNetworkPolicy(
    const std::string& text, OrgPolicyOrigin origin, const std::shared_ptr<const LocalPolicy>& local,
    OrgNetworkPolicy& org, std::string& over_bound, std::string& unreadable) {
  const bool stored = origin == OrgPolicyOrigin::kStored;
  std::string error;
  if (!ParseOrgNetworkPolicy(text, org, error, stored ? &over_bound : nullptr, stored ? &unreadable : nullptr)) {
    return {false, "parse", error};
  }
  // Checked against the local rules now in force: a policy that cannot be
  // merged under the cap is refused whole rather than cut.
  static const PolicyDocument kEmpty;
  MergedNetworkRules merged = MergeNetworkRules(&org, local ? static_cast<const PolicyDocument&>(*local) : kEmpty);
  if (!merged.ok) return {false, "over_cap", merged.error};
  // The bounds the compiled state is sized from. A new policy over one is
  // refused and the one in force stays; one an earlier build stored and
  // enforced stays in force, flagged, since dropping it would open what its
  // rules (and its default) close.
  for (std::string size_error : {CheckOrgNetworkRulesSize(org), CheckOrgHostNames(org)}) {
    if (size_error.empty()) continue;
    if (!stored) return {false, "too_large", size_error};
    if (over_bound.empty()) over_bound = std::move(size_error);
  }
  OrgNetworkPolicyResult result{true, {}, {}};
  result.flagged = !over_bound.empty() || !unreadable.empty();
  result.detail = !unreadable.empty() ? unreadable : over_bound;
  return result;
}

IAppListWiring::OrgNetworkPolicyResult AppListWiring::CheckOrgNetworkPolicy(const std::string& text,
                                                                            OrgPolicyOrigin origin) {
  if (text.empty()) return {true, {}, {}};
  auto checked = std::make_shared<CheckedOrgNetworkPolicy>();
  checked->text = text;
  checked->origin = origin;
  checked->local = store_ ? store_->GetSnapshot() : nullptr;
  auto org = std::make_shared<OrgNetworkPolicy>();
  OrgNetworkPolicyResult result =
      ReadOrgNetworkPolicy(text, origin, checked->local, *org, checked->over_bound, checked->unreadable);
  if (result.accepted) {
    checked->org = std::move(org);
    result.checked = std::move(checked);
  }
  return result;
}

IAppListWiring::OrgNetworkPolicyResult AppListWiring::ApplyCheckedOrgNetworkPolicy(
    const std::string& text, OrgPolicyOrigin origin, const OrgNetworkPolicyResult& check) {
  const CheckedOrgNetworkPolicy* checked = check.checked.get();
  // The local rules are immutable snapshots: the same one in force is the
  // one the policy was checked against.
  if (!checked || checked->text != text || checked->origin != origin ||
      checked->local != (store_ ? store_->GetSnapshot() : nullptr)) {
    return ApplyOrgNetworkPolicy(text, origin);
  }
  OrgNetworkPolicyResult result = check;
  result.checked.reset();
  return InstallOrgNetworkPolicy(checked->org, std::move(result), checked->over_bound, checked->unreadable);
}

IAppListWiring::OrgNetworkPolicyResult AppListWiring::ApplyOrgNetworkPolicy(const std::string& text,
                                                                            OrgPolicyOrigin origin) {
  NetworkStatePublisher& publisher = EnsurePublisher();
  if (text.empty()) {
    publisher.SetOrgPolicy(nullptr);
    SetOrgOverBound(std::string());
    return {true, {}, {}};
  }
  auto org = std::make_shared<OrgNetworkPolicy>();
  std::string over_bound;
  std::string unreadable;
  OrgNetworkPolicyResult result =
      ReadOrgNetworkPolicy(text, origin, store_ ? store_->GetSnapshot() : nullptr, *org, over_bound, unreadable);
  if (!result.accepted) return result;
  return InstallOrgNetworkPolicy(std::move(org), std::move(result), over_bound, unreadable);
}

IAppListWiring::OrgNetworkPolicyResult AppListWiring::InstallOrgNetworkPolicy(
    std::shared_ptr<const OrgNetworkPolicy> org, OrgNetworkPolicyResult result, const std::string& over_bound,
    const std::string& unreadable) {
  NetworkStatePublisher& publisher = EnsurePublisher();
  if (!over_bound.empty()) {
    log_printf("org network_acl: the stored policy passes a bound added since it was stored; kept in force: %s\n",
               over_bound.c_str());
  }
  if (!unreadable.empty()) {
    log_warnf("Warning: org network_acl: the stored policy holds a destination that does not read; kept in force, "
              "a deny of it closing every address on its ports and an allow of it opening nothing: %s\n",
              unreadable.c_str());
  }
  // Activation (the filter-unavailable catch-up) runs inside, after the
  // publisher's lock is released.
  publisher.SetOrgPolicy(std::move(org));
  SetOrgOverBound(over_bound, unreadable);
  return result;
}

void AppListWiring::SetOrgOverBound(std::string why, std::string unreadable_destination) {
  std::lock_guard<std::mutex> lock(publisher_mutex_);
  org_over_bound_ = std::move(why);
  org_unreadable_destination_ = std::move(unreadable_destination);
}

std::string AppListWiring::OrgNetworkPolicyUnreadableDestination() const {
  std::lock_guard<std::mutex> lock(publisher_mutex_);
  return org_unreadable_destination_;
}

std::string AppListWiring::OrgNetworkPolicyOverBound() const {
  std::lock_guard<std::mutex> lock(publisher_mutex_);
  return org_over_bound_;
}

void AppListWiring::SetOrgLockdown(bool on) {
  if (store_) store_->SetOrgLockdown(on);
}

void AppListWiring::WithholdForUnreadableOrgNetworkPolicy() { EnsurePublisher().WithholdForUnreadableOrgPolicy(); }

bool AppListWiring::OrgNetworkPolicyWithheld() {
  std::lock_guard<std::mutex> lock(publisher_mutex_);
  return publisher_ && publisher_->org_policy_unreadable();
}

bool AppListWiring::NetworkRulesInEffect() {
  if (OrgNetworkPolicyActive() || OrgNetworkPolicyWithheld()) return true;
  // The lockdown blocks the AI tools' connections through the filter.
  if (store_ && (store_->InForceInstead() == LocalPolicyStore::StandIn::kLockdown || store_->OrgLockdown())) return true;
  std::shared_ptr<const LocalPolicy> local = store_ ? store_->GetSnapshot() : nullptr;
  if (!local) return false;
  for (const auto& element : local->network_rules) {
    const auto* rule = std::get_if<NetworkRule>(&element);
    if (rule && rule->enabled) return true;
  }
  return false;
}

FilterStateCheck AppListWiring::CheckFilterState(const std::string& digest) {
  std::lock_guard<std::mutex> lock(publisher_mutex_);
  return publisher_ ? publisher_->CheckFilterState(digest) : FilterStateCheck{};
}

void AppListWiring::BuildKnownTools() {
  const auto snapshot = store_ ? store_->GetSnapshot() : std::make_shared<const LocalPolicy>();
  init_app_list_ = InitAppList(MergeBundledWithDelta(GetBundledInitAppList(), ValidatedLocalAgents(*snapshot, false)));
  EnsurePublisher().SetToolNames(MatchedToolNames(init_app_list_));
}

void AppListWiring::SubscribeWatchList(std::function<void()> republish) {
  republish_ = std::move(republish);
  watch_subscription_ = watch_list_.Subscribe([this](uint64_t) {
    if (republish_) republish_();
  });
}

std::string AppListWiring::BuildNetworkStatePayload() {
  // No rules are known before the store is opened: nothing is published.
  if (!store_) return std::string();
  return EnsurePublisher().BuildPayload();
}

void AppListWiring::PrepareHostnameResolution() {
  EnsurePublisher();
  dns_ = options_.make_dns_resolver ? options_.make_dns_resolver() : nullptr;
  if (!dns_) dns_ = std::make_shared<ChildProcessDnsResolver>();
  {
    std::lock_guard<std::mutex> lock(resolver_mutex_);
    resolver_ = std::make_unique<HostnameResolver>(dns_, options_.resolver_clock);
  }
  // Called as each answer is taken: the sets and the cut it brings reach
  // the publisher together, and the kept file at once. A set that grew never
  // goes out under the cut that made it small, nor a set cut smaller before
  // the cut that names it.
  resolver_->OnChange([this](const std::vector<std::pair<std::string, std::vector<Ip>>>& changes,
                             const HostnameResolver::AddressCut& cut) {
    publisher_->StoreResolved(changes, cut.hosts);
    if (republish_) republish_();
    // On the thread of the pass, which keeps them at its end too.
    KeepResolvedAddresses(resolver_->Lists(), cut);
  });
  resolver_->OnHostnameResolutionFailed([](const std::string& host, int32_t failures) {
    log_printf("hostname resolution failed: host=%s failures=%d\n", host.c_str(), failures);
  });
  // The first lookups are the host refresh thread's first pass: start-up and
  // the control socket never wait on DNS.
  resolver_->SetHosts(ExtractHostsFromRules(publisher_->Merge().rules));
  RestoreResolvedAddresses();
}

void AppListWiring::RestoreResolvedAddresses() {
  if (addresses_path_.empty()) return;
  addresses_file_ = std::make_unique<fs::KeptFile>(addresses_path_, KeptAddressSetsFileOptions());
  KeptAddressSetsRead read = ReadKeptAddressSets(*addresses_file_);
  if (!read.file.clean()) {
    log_warn_line("resolved addresses: " + read.file.Describe(addresses_path_) +
               (read.parse.ok || read.file.missing ? ""
                                                   : "; every denied host name counts as cut until it resolves again"));
  }
  if (!read.parse.ok && read.file.missing) return;  // a first start: nothing was kept
  if (!read.parse.ok) {
    // A file that was there and does not read may have held any denied
    // name's addresses: each stands as a name whose kept addresses did not
    // read (cut, every tool connection blocked), never as one not resolved
    // yet, whose old addresses would be open.
    read.parse = AddressSetsParse{};
    read.parse.ok = true;
    read.parse.left_out_absent = false;
    for (const std::string& host : DeniedHosts(publisher_->Merge().rules)) {
      read.parse.sets[host];
      read.parse.left_out[host] = 1;
      read.parse.unread[host] = 1;
    }
  }
  if (read.parse.skipped > 0) {
    log_printf("resolved addresses: %s has %zu entries that do not read as an address of a kept name; they are "
               "left out\n",
               addresses_path_.c_str(), read.parse.skipped);
  }
  Logger& log = Logger::Instance();
  if (!read.parse.unread.empty()) {
    size_t entries = 0;
    std::vector<std::string> names;
    for (const auto& [host, count] : read.parse.unread) {
      entries += count;
      names.push_back(host);
    }
    if (log.level() >= LogLevel::kWarn) {
      log.Emit(LogLevel::kWarn,
               "resolved addresses: %s has %zu kept %s of %s that did not read (a member of the wrong type, or no "
               "address); %s as cut until %s again",
               addresses_path_.c_str(), entries, entries == 1 ? "address" : "addresses", SomeNames(names).c_str(),
               names.size() == 1 ? "that name counts" : "those names count",
               names.size() == 1 ? "it answers" : "they answer");
    }
    std::lock_guard<std::mutex> lock(resolver_mutex_);
    for (auto& name : names) kept_unread_.insert(std::move(name));
  }
  if (!read.parse.unread_before.empty()) {
    std::vector<std::string> names;
    for (const auto& [host, count] : read.parse.unread_before) names.push_back(host);
    if (log.level() >= LogLevel::kWarn) {
      log.Emit(LogLevel::kWarn,
               "resolved addresses: the kept addresses of %s did not read at an earlier start, and %s not "
               "resolved since; %s as cut until %s",
               SomeNames(names).c_str(), names.size() == 1 ? "it has" : "they have",
               names.size() == 1 ? "that name counts" : "those names count",
               names.size() == 1 ? "it answers" : "they answer");
    }
    std::lock_guard<std::mutex> lock(resolver_mutex_);
    for (auto& name : names) kept_unread_.insert(std::move(name));
  }
  if (read.parse.left_out_unreadable > 0 && log.level() >= LogLevel::kWarn) {
    log.Emit(LogLevel::kWarn,
             "resolved addresses: %s has %zu counts of left-out addresses that cannot be read; those names count "
             "as cut until they answer again",
             addresses_path_.c_str(), read.parse.left_out_unreadable);
  }
  // An earlier version kept only what the state carried: sets that fill the
  // whole budget were cut, by how much it did not say. Its names count as
  // cut until they answer again.
  // Entries that did not read count as what the file held.
  size_t kept_total = 0;
  for (const auto& [host, ips] : read.parse.sets) kept_total += ips.size();
  for (const auto& [host, count] : read.parse.left_out) kept_total += count;
  if (read.parse.left_out_absent && kept_total >= orvane::protocol::kMaxResolvedAddresses) {
    for (const auto& [host, ips] : read.parse.sets) {
      size_t& count = read.parse.left_out[host];
      count = std::max<size_t>(count, 1);
    }
    if (log.level() >= LogLevel::kWarn) {
      log.Emit(LogLevel::kWarn,
               "resolved addresses: %s, from an earlier version, fills the whole address budget and does not say "
               "what it left out; its names count as cut until they answer again",
               addresses_path_.c_str());
    }
  }
  // What stood in for a file that did not read whole (set aside now) is
  // written afresh by the first pass; a file that read is written again
  // only when the sets change.
  if (read.file.clean()) {
    kept_addresses_ = read.parse.sets;
    kept_left_out_ = read.parse.left_out;
    for (const auto& [host, count] : read.parse.unread_before) kept_unread_written_.push_back(host);
  }
  std::vector<std::pair<std::string, std::vector<Ip>>> restored;
  for (auto& [host, ips] : resolver_->Restore(read.parse.sets, read.parse.left_out)) {
    if (!ips.empty()) restored.emplace_back(host, std::move(ips));
  }
  const size_t hosts = restored.size();
  // What an earlier run left out is still left out: the first state knows it.
  publisher_->StoreResolved(restored, resolver_->Cut().hosts);
  log_printf("resolved addresses: %zu host names start with the addresses they last resolved to\n", hosts);
  // A file that did not read whole was set aside: what stands in for it is
  // written now, not at the first change (a name that goes on failing
  // changes nothing), or the next start would find none of it.
  if (!read.file.clean()) KeepResolvedAddresses(resolver_->Lists(), resolver_->Cut());
}

void AppListWiring::KeepResolvedAddresses(const std::map<std::string, std::vector<Ip>>& lists,
                                          const HostnameResolver::AddressCut& cut) {
  // A kept file that was not read and could not be set aside is left as it
  // is (the write is refused): writing over it would lose what it holds.
  if (!addresses_file_) return;
  std::map<std::string, std::vector<Ip>> carried;
  for (const auto& [host, ips] : lists) {
    if (!ips.empty()) carried.emplace(host, ips);
  }
  // A name cut of every address (its kept ones did not read, and it has not
  // answered since) is kept as such: left out of the file, the next start
  // would take it for a name not resolved yet and its deny would be open.
  LeftOutCounts left_out;
  for (size_t i = 0; i < cut.hosts.size() && i < cut.lost.size(); ++i) {
    if (cut.lost[i] == 0) continue;
    carried[cut.hosts[i]];
    left_out[cut.hosts[i]] = cut.lost[i];
  }
  // Names still cut since their kept addresses did not read: said again at
  // the next start, until they resolve anew.
  std::vector<std::string> unread;
  {
    std::lock_guard<std::mutex> lock(resolver_mutex_);
    for (const std::string& host : cut.hosts) {
      if (kept_unread_.count(host) > 0) unread.push_back(host);
    }
    // One that is no longer cut has answered: not said again.
    kept_unread_ = std::set<std::string>(unread.begin(), unread.end());
  }
  if (carried == kept_addresses_ && left_out == kept_left_out_ && unread == kept_unread_written_ &&
      !addresses_write_failed_) {
    return;
  }
  std::string error;
  const bool written = WriteKeptAddressSets(*addresses_file_, carried, left_out, unread, error);
  if (!written && !addresses_write_failed_) {
    log_warn_line("resolved addresses: " + addresses_path_ + " could not be written (" + error +
               "); after a restart host names are open until they resolve");
  } else if (written && addresses_write_failed_) {
    log_printf("resolved addresses: %s is written again\n", addresses_path_.c_str());
  }
  addresses_write_failed_ = !written;
  if (written) {
    kept_addresses_ = std::move(carried);
    kept_left_out_ = std::move(left_out);
    kept_unread_written_ = std::move(unread);
  }
}

void AppListWiring::TakeNetworkHosts() {
  if (!resolver_) return;
  NetworkStatePublisher* publisher = nullptr;
  {
    std::lock_guard<std::mutex> lock(publisher_mutex_);
    publisher = publisher_.get();
  }
  if (publisher) resolver_->SetHosts(ExtractHostsFromRules(publisher->Merge().rules));
}

void AppListWiring::ResolveHostnamesNow() {
  if (!resolver_) return;
  // Rules may have changed since the last pass.
  TakeNetworkHosts();
  std::map<std::string, std::vector<Ip>> lists = resolver_->ResolveNow();
  KeepResolvedAddresses(lists, resolver_->Cut());
}

std::vector<std::string> AppListWiring::KeptAddressesUnread(const std::vector<std::string>& cut) const {
  std::lock_guard<std::mutex> lock(resolver_mutex_);
  std::vector<std::string> unread;
  for (const std::string& host : cut) {
    if (kept_unread_.count(host) > 0) unread.push_back(host);
  }
  return unread;
}

std::vector<std::string> AppListWiring::UnresolvedHosts() const {
  std::lock_guard<std::mutex> lock(resolver_mutex_);
  return resolver_ ? resolver_->Unresolved() : std::vector<std::string>{};
}

HostnameResolver::AddressCut AppListWiring::ResolvedAddressesCut() const {
  std::lock_guard<std::mutex> lock(resolver_mutex_);
  return resolver_ ? resolver_->Cut() : HostnameResolver::AddressCut{};
}

void AppListWiring::StopHostnameResolution() {
  if (resolver_) resolver_->Stop();
}

void AppListWiring::AttachToBackend(IEnforcementBackend& backend) {
  backend.SetAppListDependencies(&init_app_list_, &watch_list_, store_.get());
}

bool AppListWiring::ConfigureEvaluator(IEnforcementBackend& backend, const std::string& own_team_id,
                                       std::optional<uint32_t> console_uid) {
  AppListEvaluator* evaluator = backend.GetAppListEvaluator();
  if (!evaluator) return false;
  evaluator->SetRootGuard(RootGuardConfig{own_team_id, console_uid.value_or(0), console_uid.has_value()});
  recently_seen_ = std::make_unique<RecentlySeenBuffer>(RecentlySeenBuffer::kDefaultCapacity,
                                                        RecentlySeenBuffer::kDefaultWindowNs);
  evaluator->SetRecentlySeen(recently_seen_.get());
  if (!volume_table_) {
    volume_table_ = std::make_unique<VolumeTable>();
    auto lister = options_.make_mount_lister ? options_.make_mount_lister() : nullptr;
    volume_watcher_ = std::make_unique<mac::VolumeWatcher>(*volume_table_, std::move(lister),
                                                           mac::VolumeWatcher::Options{}, options_.make_mount_queue);
    volume_watcher_->Start();
    get_volumes_ = mac::MakeGetVolumesHandler(*volume_table_, *volume_watcher_);
  }
  backend.SetVolumeTable(volume_table_.get());
  evaluator->SetVolumeTable(volume_table_.get());
  // An orphan is reached at the next start only through the kept list: it
  // is on disk before its tool's exit shows, so a crash right after the
  // exit loses no watch.
  // Fork, exec or exit messages lost: what runs beneath the watched
  // processes is read from the table, as the boot reseed reads it.
  evaluator->SetListResync([this, evaluator] {
    const uint64_t read_began = watch_list_.BeginTableRead();
    return applist::AddWhatTheListMisses(ReadLiveTable(), init_app_list_, watch_list_, evaluator->root_guard(),
                                         read_began);
  });
  evaluator->SetOrphansHook([this] {
    if (keeping_.load(std::memory_order_acquire)) WriteWatchList(true);
  });
  return true;
}

void AppListWiring::ConsoleUserChanged(IEnforcementBackend& backend, std::optional<uint32_t> console_uid) {
  AppListEvaluator* evaluator = backend.GetAppListEvaluator();
  if (!evaluator || !evaluator->SetConsoleUid(console_uid)) return;
  // A tool the new console user started before the switch was refused as
  // another user's, and muted: the live table read again puts it on the list
  // with what runs beneath it, and the mutes are lifted.
  evaluator->ResyncWithLiveTable();
}

void AppListWiring::SetConsoleSource(IEnforcementBackend& backend, std::function<std::optional<uint32_t>()> source) {
  if (AppListEvaluator* evaluator = backend.GetAppListEvaluator()) evaluator->SetConsoleSource(std::move(source));
}

BootReseedConfig AppListWiring::ReseedConfig(IEnforcementBackend& backend, const std::string& own_team_id,
                                             std::optional<uint32_t> console_uid) {
  BootReseedConfig config;
  config.es_message_version = static_cast<uint32_t>(backend.GetEsMessageVersion());
  config.mute_callback = [&backend](const AuditToken& token) { backend.MuteAuditToken(token); };
  config.root_guard = RootGuardConfig{own_team_id, console_uid.value_or(0), console_uid.has_value()};
  config.stopping = stopping_;
  return config;
}

std::vector<ProcEntry> AppListWiring::ReadLiveTable() {
  std::shared_ptr<mac::SigningIdentityRegistry> signing = mac::LoadDefaultSigningRegistry();
  mac::LinuxProcessTable table;
  return EnumerateLivePids(table, signing.get());
}

void AppListWiring::PrepareBootReseed(IEnforcementBackend& backend, const std::string& own_team_id,
                                      std::optional<uint32_t> console_uid) {
  if (!backend.GetAppListEvaluator()) return;
  BootReseedConfig config = ReseedConfig(backend, own_team_id, console_uid);
  config.kept_entries = [this, guard = config.root_guard](const std::vector<ProcEntry>& live) {
    return KeptEntries(live, guard);
  };
  // Read once: the list's writer reads it from its own thread.
  if (!keeper_) boot_id_ = mac::BootSessionId().value_or("");
  const BootReseedResult result =
      applist::PrepareBootReseed(init_app_list_, watch_list_, config, [this] { return ReadLiveTable(); });
  if (result.status == BootReseedResult::kDone) {
    log_printf("boot reseed: before subscribing, %u roots, %u descendants, %u kept from before (%llu ms)\n",
               result.roots, result.descendants, result.kept, static_cast<unsigned long long>(result.elapsed_ms));
  }
}

int AppListWiring::RunBootReseed(IEnforcementBackend& backend, const std::string& own_team_id,
                                 std::optional<uint32_t> console_uid) {
  AppListEvaluator* evaluator = backend.GetAppListEvaluator();
  if (!evaluator) return 0;
  const BootReseedConfig config = ReseedConfig(backend, own_team_id, console_uid);
  BootReseedResult result = applist::RunBootReseed(*evaluator, init_app_list_, watch_list_, config,
                                                   [this] { return ReadLiveTable(); });
  if (result.status == BootReseedResult::kDone) {
    log_printf("boot reseed: %u still running, %u roots and %u descendants since; %u refused (%llu ms)\n",
               result.kept, result.roots, result.descendants, result.refused,
               static_cast<unsigned long long>(result.elapsed_ms));
    if (result.unjournaled > 0) {
      log_printf("boot reseed: %zu process starts during the reseed were not written down; the process table was "
                 "read again for them\n",
                 result.unjournaled);
    }
    StartKeepingWatchList();
  }
  return static_cast<int>(result.status);
}

ToolList AppListWiring::KnownToolList() const {
  return store_ && store_->HoldsUsersPolicy() ? ToolList::kKnown : ToolList::kNotKnown;
}

std::vector<WatchAppEntry> AppListWiring::KeptEntries(const std::vector<ProcEntry>& table,
                                                      const RootGuardConfig& guard) {
  // While the user's tool list is not known (their policy is not in force),
  // no process goes for its tool: it stays watched, and written down, until
  // a policy they saved, or restored, is in force.
  const ToolList tool_list = KnownToolList();
  if (keeper_) {
    // A second reseed of this run: the list in force is what was watched.
    KeptWatchList kept;
    kept.boot_id = boot_id_;
    const auto snapshot = watch_list_.GetSnapshot();  // held for the walk
    for (const auto& [key, e] : *snapshot) {
      (void)key;
      kept.entries.push_back({e, Sha256Hex(e.process_path), true});
    }
    return std::move(KeepLiveEntries(kept, boot_id_, table, init_app_list_, tool_list).entries);
  }
  std::vector<KeptWatchList> lists;
  if (!ReadKeptWatchList(lists)) return {};
  size_t held = 0;
  LiveKeptEntries live = KeepLiveEntries(lists, boot_id_, table, init_app_list_, tool_list, &held, stopping_);
  if (live.stopped) return {};  // the reseed sees the stop too and puts nothing on the list
  // Counted before what a lost list holds joins them: those were not kept.
  const size_t kept_live = live.entries.size();
  if (static_cast<KeptListAtStart>(kept_at_start_.load(std::memory_order_acquire)) == KeptListAtStart::kUnreadable ||
      part_lost_.load(std::memory_order_acquire)) {
    // Lost, or lost in part: whatever ran before and is not watched anyway
    // may be what an AI tool left running.
    const BootSnapshot anyway = ComputeBootSnapshot(table, init_app_list_, guard, live.entries);
    std::vector<WatchAppEntry> held = HeldFromALostList(table, anyway.entries, guard,
                                                        static_cast<uint32_t>(::getpid()), WallClockNs());
    if (held.empty()) {
      log_warnf("watched processes: the list was lost; nothing that ran before the restart is left to watch\n");
    } else {
      log_warnf("watched processes: the list was lost; %zu processes that ran before the restart are watched as an "
                "AI tool's until they exit (`status` says \"lost\" while any runs)\n",
                held.size());
    }
    for (WatchAppEntry& e : held) live.entries.push_back(std::move(e));
  }
  // A starter never saved over is no cause for a warning while it keeps
  // nothing it could have dropped.
  if (tool_list == ToolList::kNotKnown && live.tool_not_known > 0) {
    log_warnf("watched processes: %zu of %zu kept from before (%zu no longer running); %zu kept for a tool list not "
              "known: the user's local policy is not in force, so no process goes for its tool until a policy is saved "
              "or restored\n",
              kept_live, held, live.gone, live.tool_not_known);
  } else {
    log_printf("watched processes: %zu of %zu kept from before (%zu no longer running, %zu of tools no longer "
               "listed)\n",
               kept_live, held, live.gone, live.unlisted);
  }
  return std::move(live.entries);
}

bool AppListWiring::ReadKeptWatchList(std::vector<KeptWatchList>& lists) {
  if (kept_file_ || kept_path_.empty()) return true;
  using Source = fs::KeptFileRead::Source;
  using fs::KeptTextVerdict;
  kept_file_ = std::make_unique<fs::KeptFile>(kept_path_, KeptWatchListFileOptions());
  bool stopped = false;
  fs::KeptValueRead<KeptWatchList> kept = fs::ReadKeptValue<KeptWatchList>(
      *kept_file_, [&](const std::string& text, std::string& why, KeptWatchList& list) {
        if (stopped) return KeptTextVerdict::kWhole;
        KeptWatchListParse parsed = ParseKeptWatchList(text, stopping_);
        // A parse the stop cut short says nothing of the text: it is taken
        // for whole so that nothing is set aside, and the read is dropped
        // below; the file stays as it is for the next start.
        if (parsed.stopped) {
          stopped = true;
          return KeptTextVerdict::kWhole;
        }
        why = std::move(parsed.error);
        list = std::move(parsed.list);
        return parsed.verdict;
      });
  if (stopped) {
    kept_file_.reset();  // never written over from this read
    log_printf("watched processes: the kept list was not read to its end: the daemon is stopping\n");
    return false;
  }
  const fs::KeptFileRead& read = kept.read;
  if (read.source != Source::kNone) lists.push_back(std::move(kept.value));
  // A list read in part is joined with its previous copy.
  if (kept.previous_value) lists.push_back(std::move(*kept.previous_value));

  journal_ = std::make_unique<KeptWatchJournal>(
      std::filesystem::path(kept_path_).replace_filename(kKeptWatchJournalName).string());
  const size_t lists_before_journal = lists.size();
  const fs::KeptFileRead journal = journal_->Read(lists);
  // A journal that still opens with the first start's line, whole and with
  // no line after it: no list written from it held a process. A first start
  // killed during the list's first write leaves it so, and nothing to lose.
  bool journal_holds_nothing = journal.source == Source::kFile && journal.clean() &&
                               lists.size() > lists_before_journal && lists[lists_before_journal].no_list_before;
  for (size_t i = lists_before_journal; journal_holds_nothing && i < lists.size(); ++i) {
    journal_holds_nothing = lists[i].entries.empty() && lists[i].unwatched_from_before.empty();
  }

  // What an earlier start of this boot found running unwatched, when its
  // list was lost, is still looked out for.
  for (const KeptWatchList& list : lists) {
    if (boot_id_.empty() || list.boot_id != boot_id_) continue;
    carried_unwatched_.insert(carried_unwatched_.end(), list.unwatched_from_before.begin(),
                              list.unwatched_from_before.end());
  }
  // A device that ran before has a list: with both generations gone it is
  // lost, not a first start.
  const bool missing = read.source == Source::kNone && read.missing;
  const bool lost = missing && !earlier_run_sign_.empty() && !journal_holds_nothing;
  // No list was ever on disk here: the journal this start makes says so.
  first_start_ = missing && (earlier_run_sign_.empty() || journal_holds_nothing);
  if (missing && !earlier_run_sign_.empty() && journal_holds_nothing) {
    log_printf("watched processes: a first start ended before its first write of the list (%s); its journal shows "
               "no process was watched, so no list was lost\n",
               earlier_run_sign_.c_str());
  }
  for (const KeptWatchList& list : lists) {
    for (const KeptWatchEntry& k : list.entries) on_disk_keys_.insert(WatchKey(k.entry.pid, k.entry.task_cookie));
  }
  KeptListAtStart at_start = KeptListAtStart::kRead;
  if ((read.source == Source::kNone && !read.missing) || lost) {
    at_start = KeptListAtStart::kUnreadable;
  } else if (read.verdict == KeptTextVerdict::kPart || !journal.clean()) {
    at_start = KeptListAtStart::kPartlyRead;
  } else if (read.source == Source::kPrevious) {
    at_start = KeptListAtStart::kPreviousCopy;
  }
  kept_at_start_.store(static_cast<int>(at_start), std::memory_order_release);
  // A list cut short whose previous copy does not read whole either: what
  // the cut took is in neither, so the list is lost for what it may have
  // held: its whole entries are kept and what ran before is held as well.
  const bool part_lost = at_start == KeptListAtStart::kPartlyRead && read.source == Source::kFile &&
                         read.verdict == KeptTextVerdict::kPart && !read.previous_error.empty();
  part_lost_.store(part_lost, std::memory_order_release);
  if (lost) {
    log_warn_line("watched processes: this device ran before (" + earlier_run_sign_ + "), yet neither " + kept_path_ +
                  " nor its previous copy is there; the list is taken as lost: every process that ran before the "
                  "restart and may be one an AI tool left is watched until it exits");
  }
  if (!read.clean()) {
    log_warn_line("watched processes: " + read.Describe(kept_path_) +
               (at_start == KeptListAtStart::kUnreadable
                    ? "; the list is taken as lost: every process that ran before the restart and may be one an AI "
                      "tool left is watched until it exits"
                : part_lost
                    ? "; each entry read is checked against the running processes, and the list is taken as lost "
                      "for what the cut took: every process that ran before the restart and may be one an AI tool "
                      "left is watched until it exits"
                    : "; each entry is checked against the running processes"));
  }
  if (!journal.clean()) {
    log_warn_line("watched processes: " + journal.Describe(journal_->path()) +
               "; processes watched just before the stop may not be watched");
  }
  return true;
}

void AppListWiring::StartKeepingWatchList() {
  if (keeper_ || kept_path_.empty()) return;
  // The file is never written before it was read: what it holds is kept or
  // set aside first.
  if (!kept_file_) {
    std::vector<KeptWatchList> unused;
    if (!ReadKeptWatchList(unused)) return;
  }
  // Spaced so that a burst of process starts costs one write; a change is
  // on disk a fraction of a second after it is made, and in the journal
  // before that.
  NoteUnwatchedFromBefore();
  // What this start watches beside the lists it read (what the reseed found
  // itself, what was held from a lost list, what forked meanwhile) is in
  // the journal before the list's first write: a kill during that write
  // loses none of it. From here on each process watched is appended as it
  // is.
  journal_->Open(boot_id_, first_start_);
  journal_observer_ = [this](const WatchAppEntry& entry) { JournalAdded(entry); };
  watch_list_.SetAddedObserver(&journal_observer_);
  {
    const std::shared_ptr<const WatchAppListSnapshot> found = watch_list_.GetSnapshot();
    for (const auto& [key, entry] : *found) {
      if (on_disk_keys_.count(key) == 0) JournalAdded(entry);
    }
  }
  on_disk_keys_.clear();
  WriteWatchList(true);
  keeper_ = std::make_unique<CoalescedTask>([this] { WriteWatchList(); }, std::chrono::milliseconds(200));
  keeper_threaded_ = keeper_->Start();
  if (!keeper_threaded_) log_printf("watched processes: no writer thread; the list is written inline\n");
  keep_subscription_ = watch_list_.Subscribe([this](uint64_t) { keeper_->Request(); });
  keeping_.store(true, std::memory_order_release);
  // The list as this start found it is on disk before the daemon answers
  // anyone: no write of it is still under way once it does.
  WriteWatchList(true);
}

void AppListWiring::JournalAdded(const WatchAppEntry& entry) {
  std::string error;
  if (journal_->Append(entry, &error)) {
    if (journal_failed_.exchange(false, std::memory_order_acq_rel)) {
      log_printf("watched processes: %s is written again\n", journal_->path().c_str());
    }
    return;
  }
  if (error.empty() || journal_failed_.exchange(true, std::memory_order_acq_rel)) return;
  log_warn_line("watched processes: " + journal_->path() + " could not be appended to (" + error +
             "); a process watched now is on disk only with the next write of the list");
}

void AppListWiring::NoteUnwatchedFromBefore() {
  // A list lost at this start leaves nothing unwatched that may be an AI
  // tool's (what ran before is held as watched); a list an older daemon
  // lost earlier in this boot noted the processes it left unwatched.
  std::vector<KeptProcessKey> keys;
  if (!carried_unwatched_.empty()) {
    const std::vector<ProcEntry> table = ReadLiveTable();
    const std::shared_ptr<const WatchAppListSnapshot> watched = watch_list_.GetSnapshot();
    // The daemon and what started it are none an AI tool left running; nor
    // is a process with no program (a kernel thread, one that has ended).
    std::unordered_map<uint32_t, uint32_t> parent_of;
    for (const ProcEntry& rec : table) parent_of.emplace(rec.pid, rec.ppid);
    std::unordered_set<uint32_t> own_line;
    for (uint32_t pid = static_cast<uint32_t>(::getpid()); pid != 0 && own_line.insert(pid).second;) {
      const auto up = parent_of.find(pid);
      pid = up == parent_of.end() ? 0 : up->second;
    }
    std::unordered_map<uint32_t, uint32_t> cookie_of;
    for (const ProcEntry& rec : table) {
      if (rec.exe_path.empty() || own_line.count(rec.pid) != 0) continue;
      if (watched->Find(WatchKey(rec.pid, rec.task_cookie)) != nullptr) continue;
      cookie_of.emplace(rec.pid, rec.task_cookie);
    }
    for (const KeptProcessKey& key : carried_unwatched_) {
      const auto live = cookie_of.find(key.pid);
      if (live != cookie_of.end() && live->second == key.cookie) keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end(),
              [](const KeptProcessKey& a, const KeptProcessKey& b) { return a.pid < b.pid; });
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.size() > kMaxKeptWatchEntries) keys.resize(kMaxKeptWatchEntries);
  }
  carried_unwatched_.clear();
  if (!keys.empty()) {
    log_warnf("watched processes: %zu processes that ran before the restart run unwatched, and the list that "
              "said which of them AI tools started is lost; `status` says so until none of them runs or the "
              "machine restarts\n",
              keys.size());
  }
  std::lock_guard<std::mutex> lock(unwatched_mutex_);
  unwatched_from_before_ = std::move(keys);
  unwatched_checked_ = std::chrono::steady_clock::now();
  unwatched_noted_ = true;
}

bool AppListWiring::UnwatchedFromBeforeRuns() const {
  std::lock_guard<std::mutex> lock(unwatched_mutex_);
  if (!unwatched_noted_ || unwatched_from_before_.empty()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - unwatched_checked_ < kUnwatchedCheckSpacing) return true;
  unwatched_checked_ = now;
  const std::shared_ptr<const WatchAppListSnapshot> watched = watch_list_.GetSnapshot();
  std::erase_if(unwatched_from_before_, [&](const KeptProcessKey& key) {
    const std::optional<mac::ProcessFacts> facts = mac::ReadProcessFacts(static_cast<int32_t>(key.pid));
    return !facts || facts->task_cookie != key.cookie || facts->exe_path.empty() ||
           watched->Find(WatchKey(key.pid, key.cookie)) != nullptr;
  });
  if (unwatched_from_before_.empty()) {
    log_printf("watched processes: no process that ran before the restart runs unwatched any more\n");
    return false;
  }
  return true;
}

std::vector<KeptProcessKey> AppListWiring::UnwatchedFromBefore() const {
  std::lock_guard<std::mutex> lock(unwatched_mutex_);
  return unwatched_from_before_;
}

std::vector<const char*> AppListWiring::KeptWatchListStates() const {
  const auto at_start = static_cast<KeptListAtStart>(kept_at_start_.load(std::memory_order_acquire));
  std::vector<const char*> states;
  // A list lost at this start, or at an earlier one of this boot, is said
  // while a process held from before it runs (from the start's read on).
  bool noted = false;
  {
    std::lock_guard<std::mutex> lock(unwatched_mutex_);
    noted = unwatched_noted_;
  }
  if ((!noted && at_start == KeptListAtStart::kUnreadable) ||
      HoldsProcessesFromALostList(*watch_list_.GetSnapshot())) {
    states.push_back("lost");
  }
  // An older daemon's lost list: said while a process it found running
  // unwatched still does.
  if (UnwatchedFromBeforeRuns()) states.push_back("unreadable");
  if (at_start == KeptListAtStart::kPartlyRead) states.push_back("partly_read");
  if (part_lost_.load(std::memory_order_acquire)) states.push_back("previous_copy_unreadable");
  if (KeptWatchListWriteFailed()) states.push_back("write_failed");
  if (at_start == KeptListAtStart::kPreviousCopy) states.push_back("previous_copy");
  return states;
}

void AppListWiring::WriteWatchList(bool at_once) {
  std::lock_guard<std::mutex> lock(keep_write_mutex_);
  const bool failed_before = keep_write_failed_.load(std::memory_order_relaxed);
  const auto now = std::chrono::steady_clock::now();
  bool retry = false;
  {
    if (failed_before && !at_once && now - keep_last_failure_ < kKeepRetrySpacing) {
      retry = true;  // too soon after the last failure: the keeper comes back
    } else {
      // The snapshot is taken under the lock: of two writers, the later
      // one writes the later list. Every journal line before the mark is
      // of a process this snapshot holds (or that has ended).
      std::shared_ptr<const WatchAppListSnapshot> snapshot;
      const size_t mark = journal_->Mark([&] { snapshot = watch_list_.GetSnapshot(); });
      const std::vector<KeptProcessKey> unwatched = UnwatchedFromBefore();
      KeptWatchListText kept = SerializeKeptWatchList(*snapshot, boot_id_, unwatched);
      std::string error;
      const bool written = kept_file_->Write(kept.text, &error);
      if (!written && !failed_before) {
        log_warn_line("watched processes: " + kept_path_ + " could not be written (" + error +
                   "); the list is held in memory and written again until it succeeds");
      } else if (written && failed_before) {
        log_printf("watched processes: %s is written again\n", kept_path_.c_str());
      }
      keep_write_failed_.store(!written, std::memory_order_release);
      if (!written) keep_last_failure_ = now;
      retry = !written;
      if (written && kept.left_out != keep_left_out_ && kept.left_out > 0) {
        log_printf("Error: watched processes: %zu entries past the file's bounds were not written\n",
                   kept.left_out);
      }
      if (written) keep_left_out_ = kept.left_out;
      if (written) keep_written_.store(true, std::memory_order_release);
      if (written && !journal_->Fold(mark, &error)) {
        log_warn_line("watched processes: " + journal_->path() + " could not be folded into the list (" + error +
                   "); it is kept whole and read with the list at the next start");
      }
      if (written && (!snapshot->empty() || !unwatched.empty())) journal_->ListHeldAProcess();
    }
  }
  // Only a keeper on its own thread comes back (an inline one would run
  // here, inside this write); a request never waits for the run.
  if (retry && keeper_threaded_ && keeping_.load(std::memory_order_acquire)) keeper_->Request();
}

void AppListWiring::KeepWatchedProcesses() {
  if (!keeper_) return;
  watch_list_.SetAddedObserver(nullptr);
  keeping_.store(false, std::memory_order_release);
  keep_subscription_.Unsubscribe();
  keeper_->Stop();
  std::unique_ptr<CoalescedTask> stopped;
  {
    std::lock_guard<std::mutex> lock(keep_write_mutex_);
    stopped = std::move(keeper_);
    keeper_threaded_ = false;
  }
  WriteWatchList(true);
  journal_->Close();
}

void AppListWiring::Shutdown() {
  KeepWatchedProcesses();
  if (volume_watcher_) volume_watcher_->Stop();
  watch_subscription_.Unsubscribe();
  {
    std::lock_guard<std::mutex> lock(resolver_mutex_);
    resolver_.reset();
  }
  dns_.reset();
}

std::unique_ptr<AppListWiring> MakeAppListWiring(AppListWiring::Options options) {
  return std::make_unique<AppListWiring>(std::move(options));
}

}  // namespace vantorell::applist
