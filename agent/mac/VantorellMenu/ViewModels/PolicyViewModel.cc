#include "VantorellMenu/ViewModels/PolicyViewModel.h"

#include <QMetaObject>

#include <set>

#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/CtlClient/WatchAppListClient.h"
#include "VantorellMenu/Models/FailureSentences.h"
#include "VantorellMenu/Models/RuleRefusalWords.h"
#include "VantorellMenu/Models/PolicyJSON.h"
#include "VantorellMenu/Models/PolicyValidation.h"
#include "VantorellMenu/Utilities/VisibleText.h"
#include "VantorellMenu/Models/StoredPolicyMatch.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/PoolExchange.h"

namespace vantorell::menu {

PolicyViewModel::PolicyViewModel(QObject* parent) : PolicyViewModel(Options{}, parent) {}

PolicyViewModel::PolicyViewModel(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), client_(std::make_shared<CtlClient>(options_.socketPath)) {
  pool_.setMaxThreadCount(4);
  readAgain_.setSingleShot(true);
  connect(&readAgain_, &QTimer::timeout, this, [this] { refresh(); });
  if (options_.executor) {
    rightExecutor_ = options_.executor;
  } else {
    options_.executor = [this](std::function<void()> job) { pool_.start(std::move(job)); };
    rightExecutor_ = [](std::function<void()> job) { UncancellablePool().start(std::move(job)); };
  }
}

PolicyViewModel::~PolicyViewModel() {
  // Jobs in flight hold `this` only as the target of their queued result,
  // which is dropped with the object.
  pool_.clear();
  pool_.waitForDone();
}

template <class R>
std::string PolicyViewModel::Outcome<R>::message() const {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
  return {};
}

template <class R>
void PolicyViewModel::exchange(std::function<R()> work, std::function<void(Outcome<R>)> done, const Executor* on) {
  auto target = detail::WatchOwner(this);
  (on ? *on : options_.executor)([target, work = std::move(work), done = std::move(done)]() mutable {
    auto outcome = std::make_shared<Outcome<R>>();
    try {
      outcome->value = work();
    } catch (...) {
      outcome->error = std::current_exception();
    }
    detail::PostToOwner(target, [outcome, done = std::move(done)] { done(std::move(*outcome)); });
  });
}

void PolicyViewModel::requestRight(std::function<void(Outcome<std::shared_ptr<PolicyWriteAuth>>)> done) {
  auto services = authorization();
  exchange<std::shared_ptr<PolicyWriteAuth>>(
      [services] { return std::shared_ptr<PolicyWriteAuth>(AuthorizationHelper::requestPolicyWriteRef(services)); },
      std::move(done), &rightExecutor_);
}

namespace {

// Why the daemon gave no starter rules: the starter file's state when it
// answered, else its refusal, each as the cause in the user's words.
std::string NoStarterWhy(const std::string& starterStatus, const std::exception_ptr& error) {
  if (starterStatus == "missing") return "The starter rules file isn't installed with the Orvane service.";
  if (starterStatus == "invalid") return "The starter rules file installed with the Orvane service can't be read.";
  if (!starterStatus.empty()) return "The Orvane service didn't give the starter rules.";
  try {
    if (error) std::rethrow_exception(error);
  } catch (const CtlError& e) {
    const std::string code = e.refusal() ? e.refusal()->code : std::string();
    if (code == "E_NO_CONSOLE_USER") {
      return "Nobody is logged in at this Mac's screen, and the Orvane service gives the starter rules only for "
             "the user logged in there. Log in at the screen, then try again.";
    }
    if (code == "E_NO_HOME") {
      return "The Orvane service found no home folder for your account, which it needs to give the starter rules.";
    }
    if (code == "E_NOT_PERSONAL") {
      return "Starter rules come with the personal edition only; on this Mac your organisation sets the rules.";
    }
  } catch (...) {
  }
  return FailureSentenceOf(error, FailedAttempt::read).value_or("The Orvane service didn't give the starter rules.");
}

// A read that failed, as the sentence a sheet shows.
std::string ReadFailure(const std::exception_ptr& error) {
  return FailureSentenceOf(error, FailedAttempt::read).value_or("The Orvane service's answer could not be read.");
}

std::string DuplicateIdMessage(const std::string& list) {
  return "Cannot save: draft has duplicate rule ids in " + list +
         ". Each rule needs a unique id; remove or rename the duplicates to continue.";
}

// The daemon's refusal to send the policy it stores (with that policy's
// version when it named one); none for any other failure (no daemon, a busy
// one, an account it does not serve, a reply not understood), which leaves
// what is held as it was.
std::optional<DaemonRefusal> StoredPolicyRefusal(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const CtlError& e) {
    if (e.refusal() && RefusesStoredPolicy(*e.refusal())) return e.refusal();
  } catch (...) {
  }
  return std::nullopt;
}

// What a write's exchange found: the stored rules moved away from its basis
// (nothing sent), the daemon would not send them (nothing sent), or the
// daemon's answer to the write; after a version conflict, what it stores
// then (moved or unreadable) beside that answer.
struct WriteExchange {
  std::optional<GetLocalPolicyResponse> moved;
  std::optional<DaemonRefusal> unreadable;
  SetLocalPolicyResponse reply;
};

bool VersionConflict(const SetLocalPolicyResponse& reply) {
  return !reply.ok && PolicyError::kindForDaemonCode(reply.code) == PolicyErrorKind::conflict;
}

// The daemon's own sentence of a refused write; none when it gave only a
// code, or a token in the sentence's place.
// A rule the daemon refused is named, with what to do, from the rules sent.
std::optional<std::string> OwnWords(const SetLocalPolicyResponse& reply, const LocalPolicy* sent = nullptr) {
  if (!reply.error) return std::nullopt;
  if (sent) {
    if (std::optional<std::string> rule = RuleRefusalSentence(*reply.error, *sent)) return rule;
  }
  const DaemonRefusal refusal{reply.code.value_or(""), *reply.error, std::nullopt, std::nullopt, std::nullopt};
  std::optional<std::string> words = RefusalWords(refusal);
  // The daemon's own sentence quotes the rules sent (an id, a name): what it
  // left invisible is shown visible.
  if (words && *words == refusal.sentence) return VisibleSentence(*words).toStdString();
  return words;
}

// What a write is sent under: the version and the digest of the stored file
// its check read found (none from a daemon that names none), so that the
// daemon refuses it should another file be stored by the time it lands (a
// restart between the read and the write).
struct SendUnder {
  int64_t version = 0;
  std::optional<std::string> digest;
};

// Reads the stored policy for a write on `stored`; what to send under when
// the rules are still those, else what the exchange found. A failed read (a
// busy daemon among them) throws: nothing is sent.
std::variant<SendUnder, WriteExchange> StillStored(CtlClient& client, const LocalPolicy& stored) {
  GetLocalPolicyResponse now;
  try {
    now = client.getLocalPolicy();
  } catch (const CtlError& e) {
    if (!e.refusal() || !RefusesStoredPolicy(*e.refusal())) throw;
    return WriteExchange{std::nullopt, e.refusal(), {}};
  }
  // Only rules can be lost: a version moved over the same rules is sent
  // against, and the daemon's own check covers what lands after this read.
  if (!SameStoredRules(stored, now.policy)) return WriteExchange{std::move(now), std::nullopt, {}};
  return SendUnder{now.version, std::move(now.policyDigest)};
}

// Reads the stored policy for a replacement of saved rules the daemon would
// not send at `version`, in the file named `digest`: those when it still
// will not, else what the exchange found (rules it now sends, or a refusal
// of another file or at another version).
std::variant<SendUnder, WriteExchange> StillUnreadable(CtlClient& client, int64_t version,
                                                       const std::optional<std::string>& digest) {
  try {
    return WriteExchange{client.getLocalPolicy(), std::nullopt, {}};
  } catch (const CtlError& e) {
    if (!e.refusal() || !RefusesStoredPolicy(*e.refusal())) throw;
    if (e.refusal()->version != version || (digest && e.refusal()->policyDigest != digest)) {
      return WriteExchange{std::nullopt, e.refusal(), {}};
    }
  }
  return SendUnder{version, digest};
}

// What the daemon stores after it refused a write for its version: the
// rules, or its refusal to send them; nothing when that read failed too.
WriteExchange StoredAfterConflict(CtlClient& client, SetLocalPolicyResponse reply) {
  WriteExchange out{std::nullopt, std::nullopt, std::move(reply)};
  try {
    out.moved = client.getLocalPolicy();
  } catch (const CtlError& e) {
    if (e.refusal() && RefusesStoredPolicy(*e.refusal())) out.unreadable = e.refusal();
  } catch (...) {
  }
  return out;
}

}  // namespace

std::shared_ptr<AuthorizationServices> PolicyViewModel::authorization() const {
  return options_.authorization ? options_.authorization : DefaultAuthorizationServices();
}

void PolicyViewModel::setError(std::optional<PolicyError> error) {
  lastError_ = std::move(error);
  emit changed();
}

const LocalPolicy* PolicyViewModel::displayed() const {
  if (!held_.isRead()) return nullptr;
  return draft_ ? &draft_->policy : held_.rules();
}

bool PolicyViewModel::canMutateDraft() {
  // Without the saved policy there is nothing to edit: an edit of anything
  // else, saved, would replace rules the user never saw.
  const LocalPolicy* saved = held_.rules();
  if (!saved) {
    setError(PolicyError(PolicyErrorKind::business, held_.whyNoRules()));
    return false;
  }
  if (saved->hadSlotMarkers) {
    surfaceSlotMarkerError();
    return false;
  }
  return true;
}

void PolicyViewModel::surfaceSlotMarkerError() { setError(PolicyError(PolicyErrorKind::business, kSlotMarkerMessage)); }

int PolicyViewModel::pendingChangeCount() const {
  if (!draft_) return 0;
  // While the saved policy can't be read the draft is measured against
  // what it was started from.
  const LocalPolicy* live = held_.rules();
  if (!live && liveCachedAtBaseline_) live = &*liveCachedAtBaseline_;
  if (!live) return 0;
  // A rule that can't be saved yet is still a change the draft holds (an
  // import counts it as added): the footer counts it and says why it can't
  // be saved, never "0 unsaved changes" beside it.
  return draft_->pendingChangeCount(
      *live, [](const ProcessRule&) { return false; }, [](const FileRule&) { return false; },
      [](const NetworkRule&) { return false; });
}

bool PolicyViewModel::canSave() const { return draft_ && !pending_ && !draftRuleError(); }

std::optional<std::string> PolicyViewModel::draftRuleError() const {
  if (!draft_) return std::nullopt;
  const auto named = [](const char* kind, const std::string& id, const std::string& why) {
    return std::string(kind) + " \u201C" + VisibleText(id).toStdString() + "\u201D can't be saved: " + why +
           ". Edit or delete it to save.";
  };
  for (const ProcessRule& r : draft_->policy.processRules) {
    if (auto why = PolicyValidation::validationError(r)) return named("Process rule", r.id, *why);
  }
  for (const FileRule& r : draft_->policy.fileRules) {
    if (auto why = PolicyValidation::validationError(r)) return named("File rule", r.id, *why);
  }
  for (const NetworkRule& r : draft_->policy.networkRules) {
    if (auto why = PolicyValidation::saveError(r)) return named("Network rule", r.id, *why);
  }
  return std::nullopt;
}

std::optional<ExternalChangeAdvisory> PolicyViewModel::externalChangeAdvisory() const {
  const LocalPolicy* live = held_.rules();
  if (!draft_ || !live) return std::nullopt;
  const int64_t liveVersion = *held_.version();
  const LocalPolicy& base = liveCachedAtBaseline_ ? *liveCachedAtBaseline_ : *live;
  // Other rules at the same version (a file replaced while the daemon was
  // down) are a change as much as a newer version is.
  if (draft_->baselineVersion >= liveVersion && SameStoredRules(base, *live)) return std::nullopt;
  if (dismissedAdvisoryVersion_ == liveVersion) return std::nullopt;
  PolicyJSON::Diff d = PolicyJSON::diff(base, *live);
  return ExternalChangeAdvisory{draft_->baselineVersion, liveVersion, d.added + d.removed + d.changed};
}

bool PolicyViewModel::holdRead(GetLocalPolicyResponse reply) {
  const LocalPolicy* was = held_.rules();
  const bool sameRules = was && SameStoredRules(*was, reply.policy);
  const bool samePolicy = sameRules && was->version == reply.policy.version;
  const bool differs = !samePolicy || held_.version() != reply.version || standalone_ != reply.standalone;
  if (!sameRules && dismissedAdvisoryVersion_ == reply.version) dismissedAdvisoryVersion_.reset();
  // The same policy keeps its destinations' identities.
  if (samePolicy) {
    if (held_.version() != reply.version || held_.digest() != reply.policyDigest)
      held_ = HeldPolicy::read(*was, reply.version, std::move(reply.policyDigest));
  } else {
    held_ = HeldPolicy::read(std::move(reply.policy), reply.version, std::move(reply.policyDigest));
  }
  standalone_ = reply.standalone;
  return differs;
}

void PolicyViewModel::forgetReadPolicy() {
  ++readGeneration_;
  if (held_.state() == PolicyReadState::notRead) return;
  held_ = HeldPolicy();
  emit changed();
}

void PolicyViewModel::refresh(std::function<void()> done) {
  auto client = client_;
  const uint64_t generation = readGeneration_;
  exchange<GetLocalPolicyResponse>(
      [client] { return client->getLocalPolicy(); },
      [this, generation, done = std::move(done)](Outcome<GetLocalPolicyResponse> outcome) {
        // Asked of a daemon that has restarted since: what it said is not
        // what the one running now stores.
        if (generation != readGeneration_) {
          if (done) done();
          return;
        }
        // The 30-s reload brings the same policy back almost always: the
        // views render (and analyse the rules) only when something differs.
        bool differs = true;
        if (outcome.value) {
          const bool hadError = lastError_.has_value();
          differs = holdRead(std::move(*outcome.value));
          readRetries_ = 0;
          readAgain_.stop();
          if (refreshErrorID_ && lastError_ && lastError_->id == *refreshErrorID_) lastError_.reset();
          refreshErrorID_.reset();
          differs = differs || hadError != lastError_.has_value();
        } else if (std::optional<DaemonRefusal> refusal = StoredPolicyRefusal(outcome.error)) {
          // The daemon holds a policy it would not send: nothing held before
          // is taken for it any more. The same refusal again at the next
          // reload is no news, unless a failed read's sentence stands for it.
          readRetries_ = 0;
          readAgain_.stop();
          differs = !held_.refusal() || *held_.refusal() != *refusal || failedReadShown();
          if (differs) {
            AppLog("PolicyViewModel: the saved policy is not sent: code=%s version=%lld", refusal->code.c_str(),
                   static_cast<long long>(refusal->version.value_or(-1)));
            held_ = HeldPolicy::unreadable(*refusal);
            lastError_ = PolicyError(PolicyError::kindForDaemonCode(refusal->code), held_.refusalSentence());
            refreshErrorID_ = lastError_->id;
          }
        } else {
          // No answer about the policy (no daemon, a busy one, one that does
          // not serve this account): what is held stays as it was, and it is
          // read again shortly rather than at the next reload.
          AppLog("PolicyViewModel: the saved policy could not be read: %s", outcome.message().c_str());
          lastError_ = PolicyError(PolicyErrorKind::transport,
                                   FailureSentenceOf(outcome.error, FailedAttempt::read).value_or(outcome.message()) +
                                       " " + kReadAgainMessage);
          refreshErrorID_ = failedReadErrorID_ = lastError_->id;
          readAgainSoon();
        }
        if (differs) emit changed();
        if (done) done();
      });
}

bool PolicyViewModel::failedReadShown() const {
  return failedReadErrorID_ && lastError_ && lastError_->id == *failedReadErrorID_;
}

bool PolicyViewModel::outOfReachSaveShown() const {
  return outOfReachSaveErrorID_ && lastError_ && lastError_->id == *outOfReachSaveErrorID_;
}

void PolicyViewModel::readAgainSoon() {
  if (readAgain_.isActive() || readRetries_ >= options_.readRetryDelays.size()) return;
  readAgain_.start(options_.readRetryDelays[readRetries_++]);
}

void PolicyViewModel::refreshVolumes(std::function<void()> done) {
  auto client = client_;
  exchange<VolumesResponse>([client] { return VolumesClient(*client).fetch(); },
                            [this, done = std::move(done)](Outcome<VolumesResponse> outcome) {
                              VolumeTableReply next;
                              if (outcome.value) {
                                next = VolumeTableReply::fromTable(std::move(*outcome.value));
                              } else {
                                bool unavailable = false;
                                try {
                                  std::rethrow_exception(outcome.error);
                                } catch (const TableClientError& e) {
                                  unavailable = e.errorCase() == TableClientError::Case::tableUnavailable;
                                } catch (...) {
                                }
                                next = unavailable ? VolumeTableReply::unavailableReply() : VolumeTableReply();
                              }
                              // The 30-s reload brings the same table back almost
                              // always; the window was just drawn for the policy.
                              if (!(next == volumes_)) {
                                volumes_ = std::move(next);
                                emit changed();
                              }
                              if (done) done();
                            });
}

void PolicyViewModel::refreshWithVolumes(std::function<void()> done) {
  // refresh() calls back only while this model lives.
  refresh([this, done = std::move(done)]() mutable { refreshVolumes(std::move(done)); });
}

std::optional<std::string> PolicyViewModel::firstDuplicateIdKind(const LocalPolicy& policy) {
  auto repeats = [](const auto& rules) {
    std::set<std::string> seen;
    for (const auto& r : rules) {
      if (!seen.insert(r.id).second) return true;
    }
    return false;
  };
  if (repeats(policy.processRules)) return "process rules";
  if (repeats(policy.fileRules)) return "file rules";
  if (repeats(policy.networkRules)) return "network rules";
  return std::nullopt;
}

void PolicyViewModel::saveDraft(std::function<void(bool)> done) {
  auto refuse = [&done] {
    if (done) done(false);
  };
  if (pending_ || !draft_) return refuse();
  // The draft read here is the one that is sent.
  PolicyDraft sent = *draft_;
  if (!canMutateDraft()) return refuse();
  if (auto list = firstDuplicateIdKind(sent.policy)) {
    setError(PolicyError(PolicyErrorKind::business, DuplicateIdMessage(*list)));
    return refuse();
  }
  // What the draft was started from: the rules it may go over unasked.
  LocalPolicy base = liveCachedAtBaseline_ ? *liveCachedAtBaseline_ : *held_.rules();
  // Edits made while the save is in flight are not sent: they stay,
  // measured against what was saved.
  writePolicy(sent.policy, [this, base = std::move(base)] { return draftBasis(base); },
              [this, sent](LocalPolicy saved, int64_t newVersion, std::function<void()> finish) {
                if (draft_ == sent) {
                  draft_.reset();
                  liveCachedAtBaseline_.reset();
                } else if (draft_) {
                  draft_->baselineVersion = newVersion;
                  liveCachedAtBaseline_ = saved;
                }
                dismissedAdvisoryVersion_.reset();
                adoptSavedPolicy(std::move(saved), newVersion, std::move(finish));
              },
              std::move(done));
}

void PolicyViewModel::replaceUnreadable(const LocalPolicy& policy, int64_t version, std::optional<std::string> digest,
                                        std::function<void(bool)> done) {
  auto refuse = [&done] {
    if (done) done(false);
  };
  if (pending_) return refuse();
  if (!held_.refusal() || held_.refusal()->version != version || held_.refusal()->policyDigest != digest) {
    setError(PolicyError(PolicyErrorKind::conflict, kUnreadableMovedMessage));
    return refuse();
  }
  if (policy.hadSlotMarkers) {
    surfaceSlotMarkerError();
    return refuse();
  }
  if (auto list = firstDuplicateIdKind(policy)) {
    setError(PolicyError(PolicyErrorKind::business, DuplicateIdMessage(*list)));
    return refuse();
  }
  // A draft the user kept is left alone: once the replacement is live it
  // shows as changed underneath, like any change made elsewhere.
  // The daemon would not send the rules to compare: the replacement goes
  // only while it still will not, at the version the user confirmed.
  writePolicy(
      policy, [this, version, digest] { return replacementBasis(version, digest); },
      [this](LocalPolicy saved, int64_t newVersion, std::function<void()> finish) {
        adoptSavedPolicy(std::move(saved), newVersion, std::move(finish));
      },
      std::move(done));
}

std::variant<PolicyError, PolicyViewModel::SendBasis> PolicyViewModel::replacementBasis(
    int64_t version, const std::optional<std::string>& digest) const {
  // Rules read while the user answered (the daemon started again on a
  // readable policy) are rules the user never chose to replace: they are
  // shown instead.
  if (held_.isRead()) return PolicyError(PolicyErrorKind::conflict, kChangedBeforeReplaceMessage);
  const DaemonRefusal* refusal = held_.refusal();
  if (!refusal) return PolicyError(PolicyErrorKind::business, held_.whyNoRules());
  // Another damaged file than the one the user confirmed is not replaced
  // unasked: the replacement goes under the confirmed file's digest only.
  if (refusal->version != version || refusal->policyDigest != digest) {
    return PolicyError(PolicyErrorKind::conflict, kUnreadableMovedMessage);
  }
  return SendBasis{version, std::nullopt, digest};
}

std::variant<PolicyError, PolicyViewModel::SendBasis> PolicyViewModel::draftBasis(const LocalPolicy& base) const {
  // A reload that found the saved policy unreadable meanwhile, or a daemon
  // restarted and not read yet, leaves nothing to send against.
  const LocalPolicy* held = held_.rules();
  if (!held) return PolicyError(PolicyErrorKind::business, held_.whyNoRules());
  // Rules read since the draft began, other than those it began from, go
  // only once the user chose to keep editing over them.
  if (!SameStoredRules(base, *held) && dismissedAdvisoryVersion_ != held_.version()) {
    return PolicyError(PolicyErrorKind::conflict, kChangedSinceOpenedMessage);
  }
  // Sent under the digest of the file its check read finds these rules in.
  return SendBasis{*held_.version(), *held, std::nullopt};
}

void PolicyViewModel::heldMovedUnderWrite(GetLocalPolicyResponse stored, const char* message) {
  holdRead(std::move(stored));
  if (refreshErrorID_ && lastError_ && lastError_->id == *refreshErrorID_) refreshErrorID_.reset();
  lastError_ = PolicyError(PolicyErrorKind::conflict, message);
}

void PolicyViewModel::heldUnreadableUnderWrite(const DaemonRefusal& refusal, const char* message) {
  held_ = HeldPolicy::unreadable(refusal);
  lastError_ = message ? PolicyError(PolicyErrorKind::conflict, message)
                       : PolicyError(PolicyError::kindForDaemonCode(refusal.code), held_.refusalSentence());
}

void PolicyViewModel::heldAfterConflict(std::optional<GetLocalPolicyResponse> moved,
                                        const std::optional<DaemonRefusal>& unreadable, const char* movedMessage,
                                        const char* unreadableMessage) {
  if (moved) {
    heldMovedUnderWrite(std::move(*moved), movedMessage);
  } else if (unreadable) {
    heldUnreadableUnderWrite(*unreadable, unreadableMessage);
  } else {
    // What it stores now did not come back either: read again shortly.
    lastError_ = PolicyError(PolicyErrorKind::conflict, kConflictNotReadMessage);
    readAgainSoon();
  }
  // True of the rules as read just now: the next read says what is true then.
  refreshErrorID_ = lastError_->id;
}

void PolicyViewModel::writePolicy(LocalPolicy policy, Basis basis, Accepted accepted, std::function<void(bool)> done) {
  pending_ = true;
  lastError_.reset();
  emit changed();

  requestRight([this, policy = std::move(policy), basis = std::move(basis), accepted = std::move(accepted),
                done = std::move(done)](Outcome<std::shared_ptr<PolicyWriteAuth>> authOutcome) {
    if (!authOutcome.value) {
      finishRefusedAuthorization(authOutcome.error, authOutcome.message(), done);
      return;
    }
    // The one owner of the right, so that finishing frees it for good.
    auto auth = std::make_shared<std::shared_ptr<PolicyWriteAuth>>(std::move(*authOutcome.value));
    std::string authRef = (*auth)->base64Encoded();
    // Decided after the authorisation, on what is held by then.
    std::variant<PolicyError, SendBasis> decided = basis();
    if (PolicyError* refused = std::get_if<PolicyError>(&decided)) {
      lastError_ = std::move(*refused);
      return finishSave(auth, false, done);
    }
    auto sendBasis = std::make_shared<SendBasis>(std::move(std::get<SendBasis>(decided)));
    auto client = client_;
    auto sentUnder = std::make_shared<int64_t>(sendBasis->version);
    exchange<WriteExchange>(
        [client, policy, sendBasis, sentUnder, authRef] {
          std::variant<SendUnder, WriteExchange> still =
              sendBasis->stored ? StillStored(*client, *sendBasis->stored)
                                : StillUnreadable(*client, sendBasis->version, sendBasis->digest);
          if (WriteExchange* found = std::get_if<WriteExchange>(&still)) return std::move(*found);
          const SendUnder& under = std::get<SendUnder>(still);
          *sentUnder = under.version;
          SetLocalPolicyResponse reply = client->setLocalPolicy(policy, under.version, true, authRef, under.digest);
          if (VersionConflict(reply)) return StoredAfterConflict(*client, std::move(reply));
          return WriteExchange{std::nullopt, std::nullopt, std::move(reply)};
        },
        [this, policy, sendBasis, sentUnder, auth, accepted, done](Outcome<WriteExchange> outcome) {
          if (!outcome.value) {
            AppLog("PolicyViewModel: the save failed: %s", outcome.message().c_str());
            lastError_ = PolicyError(PolicyErrorKind::transport,
                                     FailureSentenceOf(outcome.error).value_or(outcome.message()));
            if (NeverReached(outcome.error)) outOfReachSaveErrorID_ = lastError_->id;
            return finishSave(auth, false, done);
          }
          // A replacement of rules the daemon would not send, or a draft
          // over rules read.
          const bool replacing = !sendBasis->stored;
          const char* moved = replacing ? kChangedBeforeReplaceMessage : kChangedSinceOpenedMessage;
          const char* unreadable = replacing ? kUnreadableMovedMessage : nullptr;
          const SetLocalPolicyResponse& reply = outcome.value->reply;
          if (VersionConflict(reply)) {
            AppLog("PolicyViewModel: the save was refused for its version: %s", reply.error.value_or("").c_str());
            heldAfterConflict(std::move(outcome.value->moved), outcome.value->unreadable, moved, unreadable);
            return finishSave(auth, false, done);
          }
          if (outcome.value->moved) {
            heldMovedUnderWrite(std::move(*outcome.value->moved), moved);
            return finishSave(auth, false, done);
          }
          if (outcome.value->unreadable) {
            heldUnreadableUnderWrite(*outcome.value->unreadable, unreadable);
            return finishSave(auth, false, done);
          }
          const int64_t expected = *sentUnder;
          if (!reply.ok) {
            PolicyErrorKind kind = PolicyError::kindForDaemonCode(reply.code);
            AppLog("PolicyViewModel: the save was refused: code=%s error=%s", reply.code.value_or("").c_str(),
                   reply.error.value_or("").c_str());
            std::string message;
            if (std::optional<std::string> own = OwnWords(reply, &policy)) {
              message = std::move(*own);
            } else if (kind == PolicyErrorKind::auth) {
              message = "Authorization required";
            } else {
              message = "The Orvane service refused the save without saying why. Nothing was changed.";
            }
            lastError_ = PolicyError(kind, std::move(message));
            return finishSave(auth, false, done);
          }
          int64_t newVersion = reply.version.value_or(expected + 1);
          LocalPolicy saved = policy;
          saved.version = newVersion;
          accepted(std::move(saved), newVersion, [this, auth, done] { finishSave(auth, true, done); });
        });
  });
}

void PolicyViewModel::finishRefusedAuthorization(const std::exception_ptr& error, const std::string& message,
                                                 const std::function<void(bool)>& done) {
  // A cancelled password prompt is the user's choice, not an error to show;
  // anything else reads as a sentence, its codes left to the log.
  std::optional<std::string> sentence = FailureSentenceOf(error);
  if (sentence) {
    AppLog("PolicyViewModel: the policy-write right was refused: %s", message.c_str());
    lastError_ = PolicyError(PolicyErrorKind::auth, std::move(*sentence));
  }
  pending_ = false;
  emit changed();
  if (done) done(false);
}

void PolicyViewModel::finishSave(const AuthSlot& auth, bool result, const std::function<void(bool)>& done) {
  auth->reset();  // frees the authorisation before the flag drops
  pending_ = false;
  emit changed();
  if (done) done(result);
}

void PolicyViewModel::adoptSavedPolicy(LocalPolicy policy, int64_t newVersion, std::function<void()> done) {
  // Told once, when the save ends (`done`): each report redraws every view
  // of the policy, and the re-fetch follows at once.
  held_ = HeldPolicy::read(std::move(policy), newVersion);
  // What the last read said (the saved rules unreadable, the daemon out of
  // reach) is no longer so: the daemon has just stored these rules.
  if (refreshErrorID_ && lastError_ && lastError_->id == *refreshErrorID_) lastError_.reset();
  refreshErrorID_.reset();
  clearImportError();
  auto client = client_;
  exchange<GetLocalPolicyResponse>([client] { return client->getLocalPolicy(); },
                                   [this, done = std::move(done)](Outcome<GetLocalPolicyResponse> outcome) {
                                     if (outcome.value) {
                                       // An edit made during the save goes on from what the
                                       // daemon stored of it, as read, not from the copy sent.
                                       if (draft_ && liveCachedAtBaseline_ &&
                                           draft_->baselineVersion == outcome.value->version) {
                                         liveCachedAtBaseline_ = outcome.value->policy;
                                       }
                                       held_ = HeldPolicy::read(std::move(outcome.value->policy),
                                                                outcome.value->version,
                                                                std::move(outcome.value->policyDigest));
                                     } else {
                                       AppLog("VantorellMenu: post-save policy re-fetch failed: %s",
                                              outcome.message().c_str());
                                     }
                                     done();
                                   });
}

void PolicyViewModel::discardDraft() {
  draft_.reset();
  liveCachedAtBaseline_.reset();
  dismissedAdvisoryVersion_.reset();
  lastError_.reset();
  emit changed();
}

bool PolicyViewModel::importPolicy(const LocalPolicy& policy) {
  if (!canMutateDraft()) return false;
  if (policy.hadSlotMarkers) {
    surfaceSlotMarkerError();
    return false;
  }
  int64_t baseline = draft_ ? draft_->baselineVersion : *held_.version();
  if (!liveCachedAtBaseline_) liveCachedAtBaseline_ = *held_.rules();
  draft_ = PolicyDraft{policy, baseline};
  // A file identical in effect to the saved rules (their order too) leaves
  // nothing to save: no draft, so no save is offered for no change.
  if (const LocalPolicy* live = held_.rules();
      live && PolicyJSON::diff(*live, policy) == PolicyJSON::Diff{} && pendingChangeCount() == 0) {
    draft_.reset();
    liveCachedAtBaseline_.reset();
  }
  // An earlier import's failure is no longer the news.
  clearImportError();
  emit changed();
  return true;
}

void PolicyViewModel::starterForImport(std::function<void(std::optional<LocalPolicy>, std::string)> done) {
  auto client = client_;
  exchange<OnboardingInfo>([client] { return client->getOnboardingInfo(); },
                           [done = std::move(done)](Outcome<OnboardingInfo> outcome) {
                             if (outcome.value && outcome.value->starterStatus == "ok") {
                               done(std::move(outcome.value->starter), std::string());
                               return;
                             }
                             const std::string why = NoStarterWhy(
                                 outcome.value ? outcome.value->starterStatus : std::string(), outcome.error);
                             AppLog("PolicyViewModel: no starter rules: %s", why.c_str());
                             done(std::nullopt, why);
                           });
}

void PolicyViewModel::clearError() { setError(std::nullopt); }

void PolicyViewModel::surfaceImportError(const std::string& message) {
  setError(PolicyError(PolicyErrorKind::business, message));
  importErrorID_ = lastError_ ? std::optional<uuid::Bytes>(lastError_->id) : std::nullopt;
}

void PolicyViewModel::clearImportError() {
  if (importErrorID_ && lastError_ && lastError_->id == *importErrorID_) lastError_.reset();
  importErrorID_.reset();
}

void PolicyViewModel::refuseSave(const std::string& why) { setError(PolicyError(PolicyErrorKind::business, why)); }

void PolicyViewModel::dismissExternalChangeAdvisory() {
  dismissedAdvisoryVersion_ = held_.version();
  emit changed();
}

// --- Agents -----------------------------------------------------------------

void PolicyViewModel::analyzeNoise(const std::string& domain,
                                   std::function<void(std::optional<AnalyzeNoiseResponse>, std::string)> done) {
  auto client = client_;
  exchange<AnalyzeNoiseResponse>([client, domain] { return client->analyzeNoise(domain); },
                                 [done = std::move(done)](Outcome<AnalyzeNoiseResponse> outcome) {
                                   std::string error = outcome.value ? std::string() : ReadFailure(outcome.error);
                                   done(std::move(outcome.value), std::move(error));
                                 });
}

void PolicyViewModel::fetchMergedPolicy(std::function<void(std::optional<LocalPolicy>)> done) {
  auto client = client_;
  exchange<GetMergedPolicyResponse>([client] { return client->getMergedPolicy(); },
                                    [done = std::move(done)](Outcome<GetMergedPolicyResponse> outcome) {
                                      done(outcome.value ? std::move(outcome.value->merged) : std::nullopt);
                                    });
}

void PolicyViewModel::listPickableProcesses(
    std::function<void(std::optional<PickableProcessesResponse>, std::string)> done) {
  auto client = client_;
  exchange<PickableProcessesResponse>([client] { return client->listPickableProcesses(); },
                                      [done = std::move(done)](Outcome<PickableProcessesResponse> outcome) {
                                        std::string error = outcome.value ? std::string() : ReadFailure(outcome.error);
                                        done(std::move(outcome.value), std::move(error));
                                      });
}

void PolicyViewModel::addLocalAgent(const JSONValue& selection, const std::optional<std::string>& displayName,
                                    AddAgentDone reply) {
  if (pending_) {
    if (reply) reply(false, std::nullopt);
    return;
  }
  auto staleSelection = std::make_shared<bool>(false);
  std::function<void(bool)> done = [this, staleSelection, reply = std::move(reply)](bool added) {
    if (!reply) return;
    std::optional<std::string> reason;
    if (!added && lastError_ && !*staleSelection) reason = lastError_->message;
    reply(added, std::move(reason));
  };
  auto refuse = [&done] { done(false); };
  if (draft_) {
    setError(PolicyError(PolicyErrorKind::business, "Save or discard your changes first."));
    return refuse();
  }
  // The live policy goes out as the document to store: one read with slot
  // markers would lose them on the daemon, so refuse it like any edit, and
  // before the user is asked for the right.
  if (!canMutateDraft()) return refuse();
  pending_ = true;
  lastError_.reset();
  emit changed();

  requestRight(
      [this, selection, displayName, staleSelection,
       done = std::move(done)](Outcome<std::shared_ptr<PolicyWriteAuth>> authOutcome) {
        if (!authOutcome.value) {
          finishRefusedAuthorization(authOutcome.error, authOutcome.message(), done);
          return;
        }
        auto auth = std::make_shared<std::shared_ptr<PolicyWriteAuth>>(std::move(*authOutcome.value));
        // The saved policy goes out as the document to store: a reload that
        // found it unreadable meanwhile leaves none to send.
        if (!held_.isRead()) {
          lastError_ = PolicyError(PolicyErrorKind::business, held_.whyNoRules());
          return finishAddLocalAgent(auth, false, done);
        }
        auto client = client_;
        LocalPolicy policy = *held_.rules();
        std::string authRef = (*auth)->base64Encoded();
        // The held rules go out as the document: only while the daemon still
        // stores them, read again just before.
        exchange<WriteExchange>(
            [client, policy, authRef, selection, displayName] {
              std::variant<SendUnder, WriteExchange> still = StillStored(*client, policy);
              if (WriteExchange* found = std::get_if<WriteExchange>(&still)) return std::move(*found);
              const SendUnder& under = std::get<SendUnder>(still);
              SetLocalPolicyResponse reply =
                  client->addLocalAgent(policy, under.version, true, authRef, selection, displayName, under.digest);
              if (VersionConflict(reply)) return StoredAfterConflict(*client, std::move(reply));
              return WriteExchange{std::nullopt, std::nullopt, std::move(reply)};
            },
            [this, auth, staleSelection, done](Outcome<WriteExchange> outcome) {
              if (!outcome.value) {
                AppLog("PolicyViewModel: adding the AI tool failed: %s", outcome.message().c_str());
                lastError_ = PolicyError(PolicyErrorKind::transport,
                                         FailureSentenceOf(outcome.error).value_or(outcome.message()));
                return finishAddLocalAgent(auth, false, done);
              }
              const SetLocalPolicyResponse& reply = outcome.value->reply;
              if (VersionConflict(reply)) {
                AppLog("PolicyViewModel: adding the AI tool was refused for its version: %s",
                       reply.error.value_or("").c_str());
                heldAfterConflict(std::move(outcome.value->moved), outcome.value->unreadable,
                                  kChangedBeforeAgentAddMessage, nullptr);
                return finishAddLocalAgent(auth, false, done);
              }
              if (outcome.value->moved) {
                heldMovedUnderWrite(std::move(*outcome.value->moved), kChangedBeforeAgentAddMessage);
                return finishAddLocalAgent(auth, false, done);
              }
              if (outcome.value->unreadable) {
                heldUnreadableUnderWrite(*outcome.value->unreadable, nullptr);
                return finishAddLocalAgent(auth, false, done);
              }
              if (!reply.ok) {
                *staleSelection = reply.code == "E_AGENT_SELECTION_STALE";
                AppLog("PolicyViewModel: adding the AI tool was refused: code=%s", reply.code.value_or("").c_str());
                lastError_ = PolicyError(PolicyError::kindForDaemonCode(reply.code),
                                         OwnWords(reply).value_or("Couldn't add the AI tool."));
                return finishAddLocalAgent(auth, false, done);
              }
              auto client = client_;
              exchange<GetLocalPolicyResponse>([client] { return client->getLocalPolicy(); },
                                               [this, auth, done](Outcome<GetLocalPolicyResponse> reload) {
                                                 if (reload.value) holdRead(std::move(*reload.value));
                                                 finishAddLocalAgent(auth, true, done);
                                               });
            });
      });
}

void PolicyViewModel::finishAddLocalAgent(const AuthSlot& auth, bool result,
                                          const std::function<void(bool)>& done) {
  auth->reset();
  pending_ = false;
  emit changed();
  if (done) done(result);
}

}  // namespace vantorell::menu
