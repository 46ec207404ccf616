// The policy editor's state and the only place where the application reads
// and writes the daemon's local policy: the policy it holds (not read yet,
// unreadable, or read with its version), the volume table, the user's one
// draft, the last error to show and whether a write is in flight. Every edit
// goes through mutateDraft() into the draft and is refused unless the saved
// policy has been read; a save sends it under the daemon's version check and
// the policy-write right.
//
// The model lives on the GUI thread and every field is written there. The
// socket exchanges and the authorisation (which may wait for the user) run
// on the executor, by default the model's own thread pool; their results
// come back as queued calls. While one waits, other operations run: a
// refresh may land in the middle of a save and edits are accepted. Every
// change of published state emits changed().
#pragma once

#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/AggregatedRow.h"
#include "VantorellMenu/Models/ExternalChangeAdvisory.h"
#include "VantorellMenu/Models/HeldPolicy.h"
#include "VantorellMenu/Models/JSONValue.h"
#include "VantorellMenu/Models/LocalPolicy.h"
#include "VantorellMenu/Models/PolicyError.h"
#include "VantorellMenu/Models/PolicyJSON.h"
#include "VantorellMenu/Models/PolicyTemplates.h"
#include "VantorellMenu/Models/RuleLibraryRules.h"
#include "VantorellMenu/Models/RuleListSelector.h"
#include "VantorellMenu/Models/UserRuleGroups.h"
#include "VantorellMenu/Models/VolumesResponse.h"
#include "VantorellMenu/ViewModels/PolicyDraft.h"

namespace vantorell::menu {

class PolicyWriteAuth;

class PolicyViewModel : public QObject {
  Q_OBJECT

 public:
  // Runs a blocking job away from the GUI thread.
  using Executor = std::function<void(std::function<void()> job)>;

  struct Options {
    std::string socketPath = CtlClient::defaultSocketPath();
    // Where the policy-write right comes from; none: the process-wide
    // implementation at the time of each request.
    std::shared_ptr<AuthorizationServices> authorization;
    // None: the model's own pool for exchanges with the daemon, and the
    // process-wide pool nothing waits for when asking for the right (which
    // cannot be stopped once asked); given: both run here.
    Executor executor;
    // After a read that got no answer about the policy (a busy daemon, one
    // out of reach): the waits before reading again, one after another,
    // until a read answers; past the last, the next reload reads it.
    std::vector<std::chrono::milliseconds> readRetryDelays{std::chrono::seconds(1), std::chrono::seconds(2),
                                                           std::chrono::seconds(4)};
  };

  // notEditable: the live policy cannot be edited (slot markers, not read or unreadable); the reason is the error.
  enum class StageOutcome { staged, versionChanged, draftPending, notEditable };

  static constexpr const char* kSlotMarkerMessage =
      "This policy uses advanced slot markers that aren't supported in this version. Editing is disabled.";
  static constexpr const char* kUnreadableMessage = HeldPolicy::kUnreadableMessage;
  static constexpr const char* kNotReadMessage = HeldPolicy::kNotReadMessage;
  // After a read that failed, with its reason before it.
  static constexpr const char* kReadAgainMessage = "Orvane reads your saved rules again as soon as it answers.";
  static constexpr const char* kUnreadableMovedMessage =
      "The saved rules changed while you were deciding. Nothing was replaced; look again and choose once more.";
  static constexpr const char* kChangedSinceOpenedMessage =
      "The policy changed since it was opened, so nothing was saved and your changes are kept. View the live "
      "changes, then discard yours, or choose Keep editing and save again to put yours in their place.";
  static constexpr const char* kChangedBeforeReplaceMessage =
      "The policy changed since it was opened, so nothing was replaced. The rules shown now are the saved ones; "
      "look at them before you replace them.";
  // A write refused for its version, and what is stored now not read.
  static constexpr const char* kConflictNotReadMessage =
      "The saved rules changed while this change was on its way, so nothing was changed. Orvane reads them again "
      "as soon as the Orvane service answers.";
  static constexpr const char* kChangedBeforeAgentAddMessage =
      "The policy changed since it was opened, so the AI tool was not added. The rules shown now are the saved "
      "ones; add the tool again.";
  static constexpr const char* kEditedRuleChangedMessage =
      "The rule you were editing was changed by a save made elsewhere while its dialog was open, so your edit was "
      "not applied. The list shows the rule as it is now; edit it again to change it.";
  static constexpr const char* kEditedRuleRemovedMessage =
      "The rule you were editing was removed by a save made elsewhere while its dialog was open, so your edit was "
      "not applied.";
  static constexpr const char* kGroupRefusalMessage =
      "The change could not be applied: the rule or group changed, or the name or rule ID is already in use. "
      "Nothing was changed.";

  explicit PolicyViewModel(QObject* parent = nullptr);
  explicit PolicyViewModel(Options options, QObject* parent = nullptr);
  ~PolicyViewModel() override;

  // Published state. What the application holds of the saved policy; the
  // rules and their version only once read.
  const HeldPolicy& held() const { return held_; }
  bool isRead() const { return held_.isRead(); }
  const LocalPolicy* localPolicy() const { return held_.rules(); }
  std::optional<int64_t> localPolicyVersion() const { return held_.version(); }
  bool standalone() const { return standalone_; }
  const VolumeTableReply& volumes() const { return volumes_; }
  // Whether the header shows the sentence of a read that got no answer
  // about the policy (no daemon, a busy one).
  bool failedReadShown() const;
  // Whether the header shows the sentence of a save that never reached the
  // service (no socket, no connection): nothing was sent, so once the
  // service answers again it is no longer true and goes.
  bool outOfReachSaveShown() const;
  const std::optional<PolicyError>& lastError() const { return lastError_; }
  bool pending() const { return pending_; }
  const std::optional<PolicyDraft>& draft() const { return draft_; }
  const std::optional<LocalPolicy>& liveCachedAtBaseline() const { return liveCachedAtBaseline_; }
  std::optional<int64_t> dismissedAdvisoryVersion() const { return dismissedAdvisoryVersion_; }
  // The daemon holds a saved policy it would not send (over a bound an older
  // version did not have, say): its refusal, with the stored version when it
  // named one. While present, no edit, import or save goes through, only
  // replaceUnreadable().
  std::optional<DaemonRefusal> unreadable() const {
    return held_.refusal() ? std::optional<DaemonRefusal>(*held_.refusal()) : std::nullopt;
  }

  // Computed on every read. What the editor shows: the draft over the read
  // policy; none until the saved policy is read, or while it is unreadable
  // (a draft kept from before is not shown over rules that can't be read).
  const LocalPolicy* displayed() const;
  bool isDirty() const { return draft_.has_value(); }
  int pendingChangeCount() const;
  bool canSave() const;
  // The first rule of the draft that can't be saved, named, with why.
  std::optional<std::string> draftRuleError() const;
  std::optional<ExternalChangeAdvisory> externalChangeAdvisory() const;

  // --- State, refresh and save. `done` runs on the GUI thread once the
  // outcome is published (at once for a refusal).
  void refresh(std::function<void()> done = {});
  void refreshVolumes(std::function<void()> done = {});
  // refresh() and, once it has answered, refreshVolumes(): the editor's
  // periodic reload, so the path test and shadowing see the mounts.
  void refreshWithVolumes(std::function<void()> done = {});
  // The daemon restarted: what was read from it before may no longer be what
  // it stores, so the policy held goes back to not read (a draft stays) and
  // reads still under way are dropped; the caller reads it again.
  void forgetReadPolicy();
  // True only when the daemon accepted the draft; otherwise the reason is in
  // lastError (a cancelled authorisation is not reported).
  void saveDraft(std::function<void(bool)> done = {});
  void discardDraft();
  // The user chose, knowingly, to replace the saved policy the daemon would
  // not send (stored at `version` in the file named `digest`, as the refusal
  // the user confirmed said) with `policy`: sent under that version and
  // digest and the policy-write right. Refused unless that very refusal is
  // still the one the model holds. A draft stays as it was.
  void replaceUnreadable(const LocalPolicy& policy, int64_t version, std::optional<std::string> digest,
                         std::function<void(bool)> done = {});
  bool importPolicy(const LocalPolicy& policy);
  // The daemon's starter policy for reconciling an import: present only when
  // the onboarding information says "ok"; any failure gives none, with its
  // cause as a sentence (nobody logged in at the screen, no starter file, the
  // service not answering...).
  void starterForImport(std::function<void(std::optional<LocalPolicy> starter, std::string whyNone)> done);
  void clearError();
  void surfaceImportError(const std::string& message);
  // A save the window could not start (no right to edit at this moment):
  // `why` stands as the error, the draft as it was.
  void refuseSave(const std::string& why);
  void dismissExternalChangeAdvisory();
  // The list ("process rules", "file rules", "network rules") that repeats an id first.
  static std::optional<std::string> firstDuplicateIdKind(const LocalPolicy& policy);

  // --- Rule edits. True when applied to the draft, false when refused: the
  // saved policy is not read, is unreadable, or has slot markers.
  bool addDenyFile(const FileRule& rule) { return appendRules(std::vector<FileRule>{rule}); }
  bool addDenyProcess(const ProcessRule& rule) { return appendRules(std::vector<ProcessRule>{rule}); }
  bool addDenyNetwork(const NetworkRule& rule) { return appendRules(std::vector<NetworkRule>{rule}); }
  bool addManyDeniesFile(const std::vector<FileRule>& rules) { return appendRules(rules); }
  bool deleteFile(const std::string& ruleId) { return deleteRules<FileRule>(ruleId); }
  bool deleteProcess(const std::string& ruleId) { return deleteRules<ProcessRule>(ruleId); }
  bool deleteNetwork(const std::string& ruleId) { return deleteRules<NetworkRule>(ruleId); }
  bool setEnabledFile(const std::string& ruleId, bool enabled) { return setEnabled<FileRule>(ruleId, enabled); }
  bool setEnabledProcess(const std::string& ruleId, bool enabled) { return setEnabled<ProcessRule>(ruleId, enabled); }
  bool setEnabledNetwork(const std::string& ruleId, bool enabled) { return setEnabled<NetworkRule>(ruleId, enabled); }
  // Row positions as the list shows them (a run is one row).
  bool moveFileRule(const std::set<size_t>& from, long to) { return moveRows<FileRule>(from, to); }
  bool moveProcessRule(const std::set<size_t>& from, long to) { return moveRows<ProcessRule>(from, to); }
  bool moveNetworkRule(const std::set<size_t>& from, long to) { return moveRows<NetworkRule>(from, to); }
  bool mutateFileRule(const std::string& id, const std::function<void(FileRule&)>& edit) {
    return mutateRule<FileRule>(id, edit);
  }
  bool mutateProcessRule(const std::string& id, const std::function<void(ProcessRule&)>& edit) {
    return mutateRule<ProcessRule>(id, edit);
  }
  bool mutateNetworkRule(const std::string& id, const std::function<void(NetworkRule&)>& edit) {
    return mutateRule<NetworkRule>(id, edit);
  }

  // --- AI tools in the local policy.
  bool setVendorTracking(const std::string& name, bool enabled);
  bool setUserAgentEnabled(const std::string& name, bool enabled);
  bool removeAgent(const std::string& name);
  bool renameAgent(const std::string& name, const std::optional<std::string>& displayName);
  // Sends the live policy with an agent addition; `added` is true when the
  // daemon accepted it. Refused while a draft is open or the live policy has
  // slot markers (sending it would drop them on the daemon). A refusal's
  // `reason` is the error it left, for the sheet to show; none after a
  // cancelled prompt or a selection the daemon could no longer capture (the
  // tool exited), which the sheet words itself.
  using AddAgentDone = std::function<void(bool added, std::optional<std::string> reason)>;
  void addLocalAgent(const JSONValue& selection, const std::optional<std::string>& displayName,
                     AddAgentDone done = {});
  // The daemon's candidates for a new AI tool; `error` is set (and the
  // reply absent) when the request or its decoding failed.
  void listPickableProcesses(std::function<void(std::optional<PickableProcessesResponse>, std::string error)> done);

  // --- Vendor packs and candidate edits.
  bool setEnabledVendorFile(const VendorRunRef& run, bool enabled) { return setEnabledVendor<FileRule>(run, enabled); }
  bool setEnabledVendorProcess(const VendorRunRef& run, bool enabled) {
    return setEnabledVendor<ProcessRule>(run, enabled);
  }
  bool setEnabledVendorNetwork(const VendorRunRef& run, bool enabled) {
    return setEnabledVendor<NetworkRule>(run, enabled);
  }
  bool cloneExpandVendorFile(const VendorRunRef& run) { return cloneExpandVendor<FileRule>(run); }
  bool cloneExpandVendorProcess(const VendorRunRef& run) { return cloneExpandVendor<ProcessRule>(run); }
  bool cloneExpandVendorNetwork(const VendorRunRef& run) { return cloneExpandVendor<NetworkRule>(run); }
  bool addAllowFile(const FileRule& rule, const std::optional<std::string>& insertBefore, bool atTop) {
    return addAllow<FileRule>(rule, insertBefore, atTop);
  }
  bool addAllowProcess(const ProcessRule& rule, const std::optional<std::string>& insertBefore, bool atTop) {
    return addAllow<ProcessRule>(rule, insertBefore, atTop);
  }
  bool addAllowNetwork(const NetworkRule& rule, const std::optional<std::string>& insertBefore, bool atTop) {
    return addAllow<NetworkRule>(rule, insertBefore, atTop);
  }
  bool injectTemplate(const Template& tpl);
  bool commitGroupCandidate(const std::optional<LocalPolicy>& candidate);
  StageOutcome stageResetPreview(const RuleLibraryRules& rules, int64_t savedVersion);

  template <class Rule>
  static std::optional<LocalPolicy> candidateForSetEnabledVendor(const VendorRunRef& run, bool enabled,
                                                                 const LocalPolicy& in);
  template <class Rule>
  static LocalPolicy candidateForCloneExpand(const VendorRunRef& run, const LocalPolicy& in,
                                             const UserRuleGroups::Draw& draw = UserRuleGroups::randomHex16);
  template <class Rule>
  static LocalPolicy candidateForAddAllow(const Rule& rule, const std::optional<std::string>& insertBefore,
                                          const LocalPolicy& in);
  static LocalPolicy candidateForTemplateInject(const Template& tpl, const LocalPolicy& into);
  static bool prefillAllowAtTop(const std::optional<std::string>& insertBefore) { return !insertBefore; }

  // --- Rule submission into user groups. The result is the key of the
  // user group that holds the rule afterwards, if any.
  std::optional<std::string> submitFileRule(const FileRule& rule, bool isEdit, const GroupChoice& group) {
    return submitRule<FileRule>(rule, isEdit, group);
  }
  std::optional<std::string> submitNetworkRule(const NetworkRule& rule, bool isEdit, const GroupChoice& group) {
    return submitRule<NetworkRule>(rule, isEdit, group);
  }
  std::optional<std::string> submitProcessRule(const ProcessRule& rule, bool isEdit, const GroupChoice& group) {
    return submitRule<ProcessRule>(rule, isEdit, group);
  }
  // An edit dialog's answer goes over its rule only while the rule is still
  // as the dialog was opened on it. When a save made elsewhere changed or
  // removed it meanwhile, false, and the header says the edit was not
  // applied: the dialog's old text never reverts the other save.
  template <class Rule>
  bool editStillCurrent(const Rule& openedOn);
  bool setUserGroupEnabled(RuleKind kind, const std::string& key, bool enabled);
  bool ungroupUserGroup(RuleKind kind, const std::string& key);
  bool renameUserGroup(RuleKind kind, const std::string& key, const std::string& name);
  bool deleteUserGroup(RuleKind kind, const std::string& key);
  // A delete confirmation's answer deletes the group only while its members
  // are the rules the confirmation asked about. When a save made elsewhere
  // added or removed one meanwhile, or the group went, nothing is deleted,
  // false, and the header says why.
  bool deleteUserGroupAsAsked(RuleKind kind, const UserGroupDeleteAsk& asked);

  struct GroupedCandidate {
    LocalPolicy policy;
    std::optional<std::string> key;
  };
  template <class Rule>
  static std::optional<GroupedCandidate> candidateForGroupedSubmit(
      const Rule& rule, bool isEdit, const GroupChoice& group, const LocalPolicy& in,
      const UserRuleGroups::Draw& draw = UserRuleGroups::randomHex16);
  static std::optional<LocalPolicy> candidateForGroupEdit(const UserGroupEdit& edit, RuleKind kind,
                                                          const LocalPolicy& in);

  // --- Smart optimise: silent allow rules in the "agent-self-noise" pack.
  struct NetworkNoiseKey {
    std::string host;
    int port = 0;
    NetProto proto = NetProto::tcp;
    friend bool operator==(const NetworkNoiseKey&, const NetworkNoiseKey&) = default;
  };
  static constexpr const char* kSelfNoiseGroup = "agent-self-noise";
  // The suggestions of "analyze_noise"; `error` is set when the request or
  // its decoding failed.
  void analyzeNoise(const std::string& domain,
                    std::function<void(std::optional<AnalyzeNoiseResponse>, std::string error)> done);
  // The daemon's effective policy ("get_merged_policy"); none when the
  // request fails or the reply carries no policy.
  void fetchMergedPolicy(std::function<void(std::optional<LocalPolicy>)> done);
  bool addSmartOptimizeRule(const std::string& globPath);
  bool addSmartOptimizeNetworkRule(const std::string& ipPortProto);
  bool addSmartOptimizeProcessRule(const std::string& binaryPath);
  static std::optional<NetworkNoiseKey> parseNetworkNoiseKey(std::string_view key);
  static std::optional<std::string> parseProcessNoiseKey(std::string_view key);

 signals:
  void changed();

 private:
  template <class R>
  struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;
    std::string message() const;
  };
  // Runs `work` on `on` (the executor when null) and `done` with its outcome
  // on the GUI thread, unless the model is gone by then.
  template <class R>
  void exchange(std::function<R()> work, std::function<void(Outcome<R>)> done, const Executor* on = nullptr);
  // The policy-write right, asked where closing the window never waits for it.
  void requestRight(std::function<void(Outcome<std::shared_ptr<PolicyWriteAuth>>)> done);

  // False, with the reason as the error, unless the saved policy is read and
  // editable.
  bool canMutateDraft();
  Executor rightExecutor_;
  void surfaceSlotMarkerError();
  void setError(std::optional<PolicyError> error);
  // The one entry of every edit: starts the draft from the live policy when
  // there is none and applies `edit` to its policy.
  bool mutateDraft(const std::function<void(LocalPolicy&)>& edit);
  bool commitCandidate(const std::optional<LocalPolicy>& candidate);
  // The acquired right, held until the daemon's reply has been handled.
  using AuthSlot = std::shared_ptr<std::shared_ptr<PolicyWriteAuth>>;
  void finishSave(const AuthSlot& auth, bool result, const std::function<void(bool)>& done);
  // What a write goes out under: the version to send against and, when
  // present, the rules the daemon must still store; absent, the daemon must
  // still refuse to send its saved policy at that version. Either is read
  // again just before sending: rules that differ, or rules it sends now,
  // are never replaced.
  struct SendBasis {
    int64_t version = 0;
    std::optional<LocalPolicy> stored;
    // For a replacement: the stored file the user chose to replace, as the
    // daemon named it.
    std::optional<std::string> digest;
  };
  // Decided once the right is granted: the basis, or why nothing is sent.
  using Basis = std::function<std::variant<PolicyError, SendBasis>()>;
  // Asks the right and sends `policy` on the basis. A refusal or failure
  // becomes the error; an acceptance runs `accepted` with the saved policy
  // and its version, which ends the save by calling its argument.
  using Accepted = std::function<void(LocalPolicy saved, int64_t newVersion, std::function<void()> finish)>;
  void writePolicy(LocalPolicy policy, Basis basis, Accepted accepted, std::function<void(bool)> done);
  // The basis of a save of a draft started from `base`: the rules held, if
  // they are the ones it started from or the user chose to keep editing over
  // them.
  std::variant<PolicyError, SendBasis> draftBasis(const LocalPolicy& base) const;
  // The basis of a replacement of saved rules the daemon would not send at
  // `version`: only while the policy held is still that refusal.
  std::variant<PolicyError, SendBasis> replacementBasis(int64_t version, const std::optional<std::string>& digest) const;
  // Holds `reply` as the saved policy read; true when it differs from what
  // was held. Rules that changed at the version the user chose to keep
  // editing over are news: that choice goes.
  bool holdRead(GetLocalPolicyResponse reply);
  // The stored rules moved away from what a write was built on: they are
  // held now, and the write says so.
  void heldMovedUnderWrite(GetLocalPolicyResponse stored, const char* message);
  // The daemon would not send the stored rules a write was to be checked
  // against: they are held as unreadable, and nothing was sent. `message`
  // says so; none: the daemon's own sentence does.
  void heldUnreadableUnderWrite(const DaemonRefusal& refusal, const char* message);
  // A write refused for its version: what the daemon stores now, read just
  // after, is held and the write says so (`movedMessage` over rules,
  // `unreadableMessage` over a refusal). The sentence goes at the next read.
  void heldAfterConflict(std::optional<GetLocalPolicyResponse> moved, const std::optional<DaemonRefusal>& unreadable,
                         const char* movedMessage, const char* unreadableMessage);
  // The right was not granted: a cancel stays silent, anything else is shown.
  void finishRefusedAuthorization(const std::exception_ptr& error, const std::string& message,
                                  const std::function<void(bool)>& done);
  void adoptSavedPolicy(LocalPolicy policy, int64_t newVersion, std::function<void()> done);
  void finishAddLocalAgent(const AuthSlot& auth, bool result, const std::function<void(bool)>& done);
  std::shared_ptr<AuthorizationServices> authorization() const;

  template <class Rule>
  bool appendRules(const std::vector<Rule>& rules);
  template <class Rule>
  bool deleteRules(const std::string& ruleId);
  template <class Rule>
  bool setEnabled(const std::string& ruleId, bool enabled);
  template <class Rule>
  bool moveRows(const std::set<size_t>& from, long to);
  template <class Rule>
  bool mutateRule(const std::string& id, const std::function<void(Rule&)>& edit);
  template <class Rule>
  bool setEnabledVendor(const VendorRunRef& run, bool enabled);
  template <class Rule>
  bool cloneExpandVendor(const VendorRunRef& run);
  template <class Rule>
  bool addAllow(const Rule& rule, const std::optional<std::string>& insertBefore, bool atTop);
  template <class Rule>
  std::optional<std::string> submitRule(const Rule& rule, bool isEdit, const GroupChoice& group);
  std::optional<std::string> commitGroupedSubmit(const std::optional<GroupedCandidate>& candidate);
  bool editUserGroup(const UserGroupEdit& edit, RuleKind kind);
  bool editAgents(const std::function<void(std::vector<LocalAgent>&)>& edit);

  Options options_;
  std::shared_ptr<CtlClient> client_;

  HeldPolicy held_;
  bool standalone_ = false;
  VolumeTableReply volumes_;
  std::optional<PolicyError> lastError_;
  bool pending_ = false;
  std::optional<PolicyDraft> draft_;
  std::optional<LocalPolicy> liveCachedAtBaseline_;
  std::optional<int64_t> dismissedAdvisoryVersion_;
  // Bumped when the daemon restarts: a read begun before is not taken.
  uint64_t readGeneration_ = 0;
  // The id of the error the last failed refresh published.
  std::optional<uuid::Bytes> refreshErrorID_;
  // The id of the error of the last read that got no answer about the
  // policy; whether it is still the one shown.
  std::optional<uuid::Bytes> failedReadErrorID_;
  // The id of the error of the last save that never reached the service.
  std::optional<uuid::Bytes> outOfReachSaveErrorID_;
  // The id of the error the last failed import published.
  std::optional<uuid::Bytes> importErrorID_;
  // Takes that error down while it is still the one shown.
  void clearImportError();
  // Reads again after the next of the retry waits, unless one is pending or
  // all were used; a read that answers starts them over.
  void readAgainSoon();
  QTimer readAgain_;
  size_t readRetries_ = 0;

  // Last member: destroyed first, after the destructor has waited for it.
  QThreadPool pool_;
};

}  // namespace vantorell::menu
