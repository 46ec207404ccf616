// Seams between the daemon object and the components other subsystems own.
//
// Each interface here is what the daemon's Init/Run/teardown call on a
// neighbour. The daemon is wired from one bundle (`DaemonDeps`,
// daemon_deps.h); every seam left empty there gets the least behaviour
// documented on it, so the daemon starts, runs and stops without the
// neighbour. An interface is implemented in its owner's folder or by an
// adapter over the owner's classes in the composition root (daemon/orvaned/),
// which plugs them all into the bundle in daemon_wiring.cc.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace vantorell {

class IEnforcementBackend;

// Whether the network filter enforces the network state the daemon
// published: what a filter that applies a state of a given digest is told.
// A state takes a moment to reach the filter (the application relays it,
// the filter polls for it), so one published within the delivery window
// may still be on its way.
struct FilterStateCheck {
  bool published = false;  // the daemon built a state since it started
  // The filter applies the state in force, or one published since the
  // state that was in force a delivery window ago. Never without a state
  // this run published to compare with.
  bool current = false;
  uint64_t version = 0;  // the version of the last state published
};

// Local policy, known AI tools, watched processes, volume table and hostname
// resolution (the policy and evaluator side of Init). Without it: no local
// policy store, no evaluator, nothing watched.
// The event store's key/value key, set once a local policy was admitted on
// this device (loaded or saved): the witness, beside the policy's own two
// copies, that rules were there to lose.
inline constexpr char kLocalPolicyAdmittedKey[] = "local_policy_admitted";
// Its value when a start only took a policy as admitted before, from a sign
// of an earlier run (what follows the prefix), and no policy loaded: later
// starts say a loss that may be, never one that was. "1": noted as admitted.
inline constexpr char kLocalPolicyAdmittedGuessPrefix[] = "guessed: ";
// The event store's key/value key, set once the kept list of watched
// processes was on disk: the witness, beside the list's own files, that a
// list was there to lose. A start cut short before the list's first write
// leaves none, so the next start does not take the list as lost.
inline constexpr char kWatchListWrittenKey[] = "watched_list_written";
// The event store's key/value key of the AI tools the last admitted local
// policy added (its enabled agent rows): what a start whose policy and
// admitted copy both fail to read still knows them by.
inline constexpr char kLocalPolicyAddedToolsKey[] = "local_policy_added_tools";

class IAppListWiring {
 public:
  virtual ~IAppListWiring() = default;
  // Seeds the local policy from the starter when absent and opens the store
  // on "<folder>/applist_local_policy.json". `admitted_before`: a policy was
  // admitted on this device (kLocalPolicyAdmittedKey), so a file missing
  // with its admitted copy was lost, not never made: nothing is seeded, and
  // the starter's deny rules or a lockdown stand in, said. `admitted_guess`:
  // not noted, only taken so from a sign of an earlier run (what the sign
  // is), so a loss is said as one that may be. True when a policy (the file
  // or its admitted copy) is now in force.
  virtual bool LoadLocalPolicy(const std::string& folder, const std::string& policy_path,
                               const std::string& starter_path, bool admitted_before = false,
                               const std::string& admitted_guess = std::string()) = 0;
  // The note under kLocalPolicyAddedToolsKey as read before LoadLocalPolicy
  // (`text` empty, with `why`, when it is not there or did not read), and
  // how the store writes it anew when a policy is admitted.
  struct AddedToolsNote {
    std::string text;
    std::string why;
    std::function<bool(const std::string&)> write;
  };
  virtual void UseAddedToolsNote(AddedToolsNote /*note*/) {}
  // Known AI tools = built-in list merged with the policy's valid agents.
  virtual void BuildKnownTools() = 0;
  // Subscribes the network-state republisher to the watched-process list.
  virtual void SubscribeWatchList(std::function<void()> republish) = 0;
  // The compiled network state with "\n" appended (a new version per call);
  // empty when there is no local policy store.
  virtual std::string BuildNetworkStatePayload() { return std::string(); }
  // Creates the resolvers and takes the host list; the lookups are left to
  // ResolveHostnamesNow, so start-up never waits on DNS.
  virtual void PrepareHostnameResolution() = 0;
  // Hands the resolver the host names of the rules now in force (a rule
  // change): the names it has not looked up are looked up at once, beside a
  // pass in flight, and the names no longer in the rules are dropped.
  virtual void TakeNetworkHosts() {}
  // One resolution pass (the daemon's hostname tick thread calls it).
  virtual void ResolveHostnamesNow() = 0;
  // Ends a pass in flight without waiting for its lookups and starts no more
  // (the daemon's stop; called while ResolveHostnamesNow may run).
  virtual void StopHostnameResolution() {}
  // Gives the backend the known tools, watched list and policy store.
  virtual void AttachToBackend(IEnforcementBackend& backend) = 0;
  // When the backend has an evaluator: root guard, recently-seen buffer,
  // volume table and its watcher. Returns false when there is no evaluator.
  virtual bool ConfigureEvaluator(IEnforcementBackend& backend, const std::string& own_team_id,
                                  std::optional<uint32_t> console_uid) = 0;
  // The console user changed while the daemon runs (none: nobody is logged
  // in at the console): the root guard takes the new one, and the tools its
  // processes run already go on the watched list.
  virtual void ConsoleUserChanged(IEnforcementBackend& backend, std::optional<uint32_t> console_uid) {
    (void)backend;
    (void)console_uid;
  }
  // Where the evaluator reads the console user again at the moment a known
  // tool would be refused as another user's.
  virtual void SetConsoleSource(IEnforcementBackend& backend, std::function<std::optional<uint32_t>()> source) {
    (void)backend;
    (void)source;
  }
  // Before enforcement subscribes: the processes kept from the previous run
  // and a first read of the live table go on the watched list, so that what
  // is answered before the boot reseed ends finds them watched.
  virtual void PrepareBootReseed(IEnforcementBackend& backend, const std::string& own_team_id,
                                 std::optional<uint32_t> console_uid) {
    (void)backend;
    (void)own_team_id;
    (void)console_uid;
  }
  // The daemon's stop asked for: the start's long steps (the kept list's
  // read, the reseed) look at it and end early, leaving the kept list as
  // it is on disk. Set once, before the start.
  virtual void SetStopCheck(std::function<bool()> stopping) { (void)stopping; }
  // Boot reseed once enforcement's subscriptions are in; 0 on success.
  virtual int RunBootReseed(IEnforcementBackend& backend, const std::string& own_team_id,
                            std::optional<uint32_t> console_uid) = 0;
  // Writes the watched processes for the next start (a restart's narrow
  // teardown; Shutdown does it too).
  virtual void KeepWatchedProcesses() {}
  // The files only a run of the daemon leaves in `folder` (the kept list of
  // watched processes, its previous copy and journal) and beside
  // `policy_path` (the local policy's admitted copy): any of them shows the
  // device ran before.
  virtual std::vector<std::string> FilesOfAnEarlierRun(const std::string& folder,
                                                       const std::string& policy_path) const {
    (void)folder;
    (void)policy_path;
    return {};
  }
  // What the daemon found at this start, before writing anything of its
  // own, that shows an earlier run (the event store there before it, the
  // witness of an admitted policy, the agent token), in words: with the
  // watched list and its journal gone, the list was lost, not never made.
  // Called before LoadLocalPolicy; empty: no such sign.
  virtual void NoteEarlierRun(const std::string& sign) { (void)sign; }
  // The kept list of watched processes was written whole at least once by
  // this run (callable from any thread).
  virtual bool WatchListWritten() const { return false; }
  // Stops the volume watcher and destroys the resolvers (daemon teardown).
  virtual void Shutdown() = 0;
  // Whether an organisation network policy is in force (read under the
  // network-state lock; callable from any thread).
  virtual bool OrgNetworkPolicyActive() { return false; }
  // `activated` runs each time an organisation network policy comes into
  // force where none was, outside the network-state lock.
  virtual void OnOrgNetworkPolicyActivated(std::function<void()> activated) { (void)activated; }
  // Puts the organisation network policy `text` (a network_acl document) in
  // force: parsed, merged with the local network rules and handed to the
  // network-state publisher. Empty text withdraws the policy in force. A
  // rejected text ("parse", "over_cap" or "too_large", with the reason in
  // `detail`) leaves the policy in force as it was. A policy an earlier
  // build stored (`kStored`) is held only to what that build checked: a
  // size bound added since flags it (`flagged`, named in `detail`) and it is
  // put in force all the same.
  enum class OrgPolicyOrigin { kSynced, kStored };
  // What a check read of an accepted text (the wiring's own).
  struct CheckedOrgNetworkPolicy;
  struct OrgNetworkPolicyResult {
    bool accepted = false;
    std::string code;
    std::string detail;
    bool flagged = false;
    // Set by CheckOrgNetworkPolicy on an accepted text: what it read, which
    // ApplyCheckedOrgNetworkPolicy puts in force without reading the text
    // again while the local rules it was checked against stay in force.
    std::shared_ptr<const CheckedOrgNetworkPolicy> checked = nullptr;
  };
  virtual OrgNetworkPolicyResult ApplyOrgNetworkPolicy(const std::string& text, OrgPolicyOrigin origin) {
    (void)origin;
    // Nothing to withdraw is always fine; a policy cannot be put in force.
    if (text.empty()) return {true, {}, {}};
    return {false, "parse", "network policy not built into this daemon"};
  }
  // What ApplyOrgNetworkPolicy would answer for `text`, nothing put in
  // force: a synced policy whose network part is refused is refused whole
  // before any of its parts is installed.
  virtual OrgNetworkPolicyResult CheckOrgNetworkPolicy(const std::string& text, OrgPolicyOrigin origin) {
    (void)origin;
    if (text.empty()) return {true, {}, {}};
    return {false, "parse", "network policy not built into this daemon"};
  }
  // ApplyOrgNetworkPolicy for the text `check` (CheckOrgNetworkPolicy's
  // result for `text` and `origin`) accepted: its reading is taken where the
  // local rules have not changed since, else the text is read again.
  virtual OrgNetworkPolicyResult ApplyCheckedOrgNetworkPolicy(const std::string& text, OrgPolicyOrigin origin,
                                                              const OrgNetworkPolicyResult& check) {
    (void)check;
    return ApplyOrgNetworkPolicy(text, origin);
  }
  // Whether a stored organisation network policy `text` parses, checked
  // without putting it in force; `why` in words when it does not.
  virtual bool OrgNetworkPolicyReads(const std::string& text, std::string* why) {
    (void)text, (void)why;
    return true;
  }
  // Whether any network rule is in effect: an organisation network policy,
  // or at least one enabled rule of the local policy.
  virtual bool NetworkRulesInEffect() { return false; }
  // The organisation's policy was kept and no copy of it is left (on), or
  // the server sent it again (off): the AI tools are locked down meanwhile.
  virtual void SetOrgLockdown(bool on) { (void)on; }
  // The organisation network policy kept on this device does not read: the
  // AI tools' connections are blocked until one that reads is put in force.
  virtual void WithholdForUnreadableOrgNetworkPolicy() {}
  virtual bool OrgNetworkPolicyWithheld() { return false; }
  // Whether a filter applying a state whose content has `digest` applies
  // what the daemon published. A version alone says nothing (the versions
  // start over at each start), so an empty digest never matches. Without a
  // publisher nothing was published.
  virtual FilterStateCheck CheckFilterState(const std::string& digest) {
    (void)digest;
    return {};
  }
};

// Update settings, the announcements feed and the self-updater.
struct UpdateSettings {
  bool update_check_enabled = true;
  bool usage_ping_enabled = true;
  bool update_check_managed = false;
  bool usage_ping_managed = false;
};

// Where the announcements feed comes from and is cached (the daemon
// configuration's values).
struct FeedSource {
  std::string url;
  std::string cache_path;
  std::string ca_file;          // extra CA bundle (PEM); empty: the system store
  std::string install_id_path;  // empty: no install id is ever offered
};

class IUpdateService {
 public:
  virtual ~IUpdateService() = default;
  virtual void LoadSettings(bool announcements_check_enabled, bool usage_ping_enabled) = 0;
  virtual UpdateSettings GetSettings() = 0;
  // Stores the user's two choices (a managed one stays as it is); false when
  // they could not be stored, the settings then unchanged.
  virtual bool SetSettings(bool update_check_enabled, bool usage_ping_enabled) {
    (void)update_check_enabled;
    (void)usage_ping_enabled;
    return false;
  }
  // Where PullFeed fetches from; given once at start-up, before any pull.
  virtual void ConfigureFeed(const FeedSource& source) { (void)source; }
  // Fetches and caches the announcements feed; false with a detail on failure.
  virtual bool PullFeed(const UpdateSettings& settings, std::string& detail) = 0;

  // --- the self-updater (team edition) --------------------------------------
  // Builds the updater: packages wait in `pending_dir` (made 0700), downloads
  // trust `ca_file` (tls_ca_file; empty = the system store), signatures are
  // checked against the keys pinned in `package_keys_dir` and must name
  // `expected_team_id`, and the roll-out delay is drawn from a generator
  // seeded by the device id.
  struct UpdaterSetup {
    std::string pending_dir;
    std::string device_uid;
    std::string ca_file;
    std::string package_keys_dir;
    std::string expected_team_id;
  };
  virtual void CreateUpdater(const UpdaterSetup& setup) = 0;
  // Hands the sync reply's `agent_update` to the updater: 0 accepted, 1 a
  // retry of the failed version, 2 ignored, 3 refused as an unsafe version
  // token, 4 refused for size 0. Without an updater: ignored.
  virtual int OnAnnouncement(const std::string& target_version, const std::string& download_url,
                             const std::string& sha256, uint64_t size_bytes, int jitter_seconds) {
    (void)target_version, (void)download_url, (void)sha256, (void)size_bytes, (void)jitter_seconds;
    return 2;
  }
  // Advances the updater's state machine (starts the download once the
  // roll-out delay has passed, joins a finished worker).
  virtual void PollUpdater() = 0;
  // What the updater holds now. `state`: 0 idle, 1 announced, 2 downloading,
  // 3 verifying, 4 verified and ready to install, 5 failed (`last_error`).
  // `stages`: bit n set for each state n entered during the current attempt
  // (a fast attempt may pass several between two polls).
  struct UpdaterStatus {
    int state = 0;
    uint32_t stages = 0;
    uint64_t attempts = 0;
    std::string target_version;
    std::string package_path;
    std::string sha256;
    std::string last_error;
  };
  virtual UpdaterStatus GetUpdaterStatus() { return {}; }
  // Forgets the version in hand (the installer helper could not start); the
  // back-off of failed versions stays.
  virtual void ResetUpdaterToIdle() {}
  virtual void StopUpdater() = 0;
};

// Intake of the network filter's event files.
class IFilterEventReader {
 public:
  virtual ~IFilterEventReader() = default;
  virtual int Start() = 0;
  virtual void Stop() = 0;
  // The filter's shared container (empty until Start found it); the filter's
  // heartbeat is "status/heartbeat.json" in it.
  virtual std::string ContainerPath() const { return {}; }
  // Stores the organisation-level "network filter unavailable" row that was
  // deferred while no organisation network policy was in force.
  virtual void EmitOrgUnavailableRowForCatchUp(const std::string& reason) {}
};

// What the daemon hands the filter-event reader when it builds it (the
// reader's factory brings its own store).
struct FilterEventReaderContext {
  // One stored row, as the event row JSON, to the live event stream.
  std::function<void(const std::string& row_json)> broadcast_row;
  // Whether the live event stream has a subscriber (unset: always); rows are
  // not serialised for nobody.
  std::function<bool()> broadcast_wanted;
  // Upload state (0 or 2) of a row with this source.
  std::function<int(const std::string& source)> upload_state;
  // Whether an organisation network policy is in force; empty: unknown.
  std::function<bool()> org_policy_active;
  // Remembers a reason whose organisation-level row is due later.
  std::function<void(const std::string& reason)> defer_org_row;
};

// The process-wide organisation access-control lists, the one copy of each:
// every organisation policy (synced or cached) is parsed into them once,
// whether or not an enforcement backend runs; the backend's handler, the
// enforce-query socket and get_org_policy all read them. Without it: no
// organisation list is installed.
class IOrgAccessLists {
 public:
  virtual ~IOrgAccessLists() = default;
  // Parses and installs a list's text; false when it is refused, the list
  // in force then unchanged.
  virtual bool LoadProcessAcl(const std::string& text) = 0;
  virtual bool LoadFileAcl(const std::string& text) = 0;
  // Whether a list's text would load, checked on a list of its own (the
  // one in force untouched).
  virtual bool ProcessAclReads(const std::string& text) const = 0;
  virtual bool FileAclReads(const std::string& text) const = 0;
};

// The enforce-query socket server.
class IEnforceQueryServer {
 public:
  virtual ~IEnforceQueryServer() = default;
  virtual int Start(const std::string& socket_path) = 0;
  virtual void Stop() = 0;
};

// The hourly AI-tools configuration scan.
class IAiToolScan {
 public:
  virtual ~IAiToolScan() = default;
  // Uploads one report body; the HTTP status (0: nothing sent or no
  // answer). The stop test ends a transfer early.
  using PostReport =
      std::function<int32_t(const std::string& body, const std::function<bool()>& stop, std::string* reply)>;
  // Starts the scan thread, which waits for the first NotifySynced; false
  // when it could not start.
  virtual bool Start(const std::string& instance_id, std::function<bool()> reporting_allowed,
                     std::function<bool()> scanning_enabled, PostReport post,
                     std::function<void(const std::string&)> log) = 0;
  virtual void NotifySynced() = 0;
  virtual void Stop() = 0;
};

}  // namespace vantorell
