/*
 * Runs the user's rule library operations in the background and turns their outcomes into state_,
 * note_ and the changed signal. fetch, setMode, add and both removal paths share mutate and differ
 * in the verb, label and Send they give it; reset has its own path, which ends in the policy
 * model. busy_ lets one operation run at a time. It is set at the start and cleared by finish or
 * by reset's `answer`, so every path through a reply handler must end in one of them, or the
 * actions stay disabled.
 */
#include "VantorellMenu/ViewModels/RuleLibraryViewModel.h"

#include <QPointer>

#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/Models/FailureSentences.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/PoolExchange.h"

namespace vantorell::menu {
namespace {

// What one job did off the GUI thread.
struct JobRun {
  bool cancelled = false;                  // the user dismissed the prompt
  std::optional<std::string> authFailure;  // obtaining the right failed otherwise, as a sentence
  // Set once the request was sent. The reply handler reads it only after ruling out `cancelled`
  // and `authFailure`, the two cases that leave it empty.
  std::optional<RuleLibraryResult<std::string>> reply;
  // Set only after an accepted reply, which is how the handler tells a polled job from a refusal.
  std::optional<RuleLibraryJob> job;
};

}  // namespace

RuleLibraryViewModel::RuleLibraryViewModel(std::shared_ptr<RuleLibraryClient> client, PolicyViewModel& policy,
                                           Authorize authorize, QObject* parent)
    : QObject(parent), client_(std::move(client)), policy_(policy), authorize_(std::move(authorize)) {
  if (!authorize_) authorize_ = [] { return liveAuthorize(DefaultAuthorizationServices()); };
  // One job and one read of the state may overlap.
  pool_.setMaxThreadCount(2);
  // actionsDisabled depends on the policy's unsaved changes, so a change there must reach this
  // model's listeners too.
  connect(&policy_, &PolicyViewModel::changed, this, &RuleLibraryViewModel::changed);
}

RuleLibraryViewModel::~RuleLibraryViewModel() {
  // The cancel ends the exchange and the poll in flight, so the wait below
  // is for a task that is already returning, never for a daemon's reply. A
  // job still waiting for its right is on UncancellablePool, never waited for.
  cancel_.cancel();
  pool_.clear();
  pool_.waitForDone();
}

RuleLibraryAuthToken RuleLibraryViewModel::liveAuthorize(const std::shared_ptr<AuthorizationServices>& services) {
  std::shared_ptr<PolicyWriteAuth> right = AuthorizationHelper::requestPolicyWriteRef(services);
  return RuleLibraryAuthToken{right->base64Encoded(), right};
}

bool RuleLibraryViewModel::actionsDisabled() const { return policy_.isDirty() || busy_; }

void RuleLibraryViewModel::setNote(std::string text, bool isError) {
  note_ = RuleLibraryCopy::Note{std::move(text), isError};
}

void RuleLibraryViewModel::finish(const std::function<void()>& done) {
  // Cleared before the signal and the callback, so listeners find the actions enabled again and
  // `done` may start the next operation.
  busy_ = false;
  emit changed();
  if (done) done();
}

void RuleLibraryViewModel::load(std::function<void()> done) {
  auto client = client_;
  // Neither checks nor sets busy_, because mutate and reset call it while they still hold the
  // flag.
  RunExchange<RuleLibraryResult<RuleLibraryState>>(
      pool_, this, [client, cancel = cancel_] { return client->get(std::nullopt, cancel); },
      [this, done = std::move(done)](ExchangeOutcome<RuleLibraryResult<RuleLibraryState>> outcome) {
        // A successful read leaves note_ alone, so the note of the job that led to it survives. A
        // failed read keeps the old state_ but replaces the note.
        if (outcome.value && outcome.value->value()) {
          state_ = *outcome.value->value();
        } else if (outcome.value && outcome.value->refusal()) {
          setNote(RuleLibraryCopy::reasonMessage(outcome.value->refusal()->code, std::nullopt, "this group"), true);
        } else {
          setNote(RuleLibraryCopy::kNoResult, true);
        }
        emit changed();
        if (done) done();
      });
}

void RuleLibraryViewModel::mutate(RuleLibraryVerb verb, std::string label, Send send, std::function<void()> done) {
  if (actionsDisabled()) {
    if (done) done();
    return;
  }
  busy_ = true;
  note_.reset();
  // Any job that starts ends a pending removal question.
  confirmRemove_.reset();
  emit changed();
  // The task works on copies and must not touch `this`: it runs on a pool the destructor does not
  // wait for, so it can outlive the model.
  auto client = client_;
  Authorize authorize = authorize_;
  CancellationToken cancel = cancel_;
  // Obtaining the right cannot be interrupted (the authority may be slow to
  // answer): the job runs where closing the sheet does not wait for it, and
  // the cancel ends its exchange and poll once the right has come.
  RunExchange<JobRun>(
      UncancellablePool(), this,
      [client, authorize, send, cancel] {
        JobRun run;
        // One id serves both the request and the poll, which ties the poll to the job just sent.
        const std::string requestId = RuleLibraryClient::newRequestId();
        {
          RuleLibraryAuthToken token;
          try {
            token = authorize();
          } catch (const AuthorizationError& e) {
            if (e.isUserCancelled()) {
              run.cancelled = true;
            } else {
              // The user reads a sentence; the status code goes to the log.
              AppLog("rule library: the policy-write right was refused: %s", e.what());
              run.authFailure = FailureSentence(e).value_or(e.what());
            }
            return run;
          }
          // A right that comes after the sheet closed is given back unused.
          if (cancel.isCancelled()) {
            run.cancelled = true;
            return run;
          }
          run.reply = send(*client, requestId, token.authRef, cancel);
        }  // the right is given back once the daemon has answered
        // Only an accepted request has a job to follow. The poll takes no right, just the request
        // id, so it can run after the right was released.
        if (run.reply->value()) run.job = client->pollJob(requestId, cancel);
        return run;
      },
      [this, verb, label = std::move(label), done = std::move(done)](ExchangeOutcome<JobRun> outcome) {
        if (!outcome.value) {
          setNote(RuleLibraryCopy::kNoResult, true);
          return finish(done);
        }
        JobRun& run = *outcome.value;
        // Dismissing the prompt was the user's own choice, so it leaves no note.
        if (run.cancelled) return finish(done);
        if (run.authFailure) {
          setNote(*run.authFailure, true);
          return finish(done);
        }
        const RuleLibraryResult<std::string>& reply = *run.reply;
        if (run.job) {
          // The outcome is shown at once, but busy_ stays set until the library and then the
          // policy have been read again, so no new operation starts from the old state.
          note_ = RuleLibraryCopy::jobMessage(*run.job, verb, label);
          emit changed();
          // The policy model outlives this one (the sheet may close before
          // it answers): its answer is for this model only while it lives.
          load([this, done] {
            policy_.refresh([self = QPointer<RuleLibraryViewModel>(this), done] {
              if (self) self->finish(done);
            });
          });
        } else if (const auto* refusal = reply.refusal()) {
          setNote(RuleLibraryCopy::reasonMessage(refusal->code, verb, label), true);
          emit changed();
          // Refusals such as "already_added" or "unknown_group" mean the list on screen is out of
          // date, so the library is read again; the policy is not.
          load([this, done] { finish(done); });
        } else if (const auto* auth = reply.authRefusal()) {
          setNote(RuleLibraryCopy::authFailed(auth->message), true);
          finish(done);
        } else {
          setNote(RuleLibraryCopy::kNoResult, true);
          finish(done);
        }
      });
}

void RuleLibraryViewModel::fetch(std::function<void()> done) {
  // The label is empty because a fetch concerns no single group.
  mutate(RuleLibraryVerb::fetch, "",
         [](const RuleLibraryClient& c, const std::string& id, const std::string& auth,
            const CancellationToken& cancel) { return c.fetch(id, auth, cancel); },
         std::move(done));
}

void RuleLibraryViewModel::setMode(RuleLibraryMode mode, std::function<void()> done) {
  mutate(RuleLibraryVerb::setMode, "",
         [mode](const RuleLibraryClient& c, const std::string& id, const std::string& auth,
                const CancellationToken& cancel) {
           return c.setMode(mode, id, auth, cancel);
         },
         std::move(done));
}

void RuleLibraryViewModel::add(const RuleLibraryGroup& group, std::function<void()> done) {
  // The key is captured by value because the request is sent later, on another thread, when the
  // caller's `group` may be gone.
  mutate(RuleLibraryVerb::add, group.label,
         [key = group.key](const RuleLibraryClient& c, const std::string& id, const std::string& auth,
                           const CancellationToken& cancel) {
           return c.add(key, id, auth, cancel);
         },
         std::move(done));
}

void RuleLibraryViewModel::requestRemove(const RuleLibraryGroup& group, std::function<void()> done) {
  // With edited rules nothing is sent yet: the group is only stored for the sheet to ask about,
  // and not even that while actions are disabled. Without them the removal goes out with false,
  // where the confirmed one passes true.
  if (!group.edited.empty()) {
    if (!actionsDisabled()) {
      note_.reset();
      confirmRemove_ = group;
      emit changed();
    }
    if (done) done();
    return;
  }
  mutate(RuleLibraryVerb::remove, group.label,
         [key = group.key](const RuleLibraryClient& c, const std::string& id, const std::string& auth,
                           const CancellationToken& cancel) {
           return c.remove(key, false, id, auth, cancel);
         },
         std::move(done));
}

void RuleLibraryViewModel::confirmRemoveTapped(std::function<void()> done) {
  if (!confirmRemove_) {
    if (done) done();
    return;
  }
  // A copy, because mutate clears confirmRemove_ as it starts. If actions are disabled, mutate
  // returns before that and the question stays open.
  const RuleLibraryGroup group = *confirmRemove_;
  mutate(RuleLibraryVerb::remove, group.label,
         [key = group.key](const RuleLibraryClient& c, const std::string& id, const std::string& auth,
                           const CancellationToken& cancel) {
           return c.remove(key, true, id, auth, cancel);
         },
         std::move(done));
}

void RuleLibraryViewModel::cancelRemove() {
  confirmRemove_.reset();
  emit changed();
}

void RuleLibraryViewModel::reset(const RuleLibraryGroup& group, std::function<void(bool)> done) {
  // Plays the part of finish for this operation, whose callback also needs to know whether the
  // reset was staged.
  auto answer = [this, done](bool staged) {
    busy_ = false;
    emit changed();
    if (done) done(staged);
  };
  if (actionsDisabled()) {
    // Calls `done` directly, because `answer` would clear the busy_ flag of the operation already
    // running.
    if (done) done(false);
    return;
  }
  busy_ = true;
  note_.reset();
  emit changed();
  auto client = client_;
  // Only reads a preview, so it asks for no right and can use pool_, where the destructor's cancel
  // and wait cover it.
  RunExchange<RuleLibraryResult<RuleLibraryResetPreview>>(
      pool_, this, [client, key = group.key, cancel = cancel_] { return client->resetPreview(key, cancel); },
      [this, answer, label = group.label](ExchangeOutcome<RuleLibraryResult<RuleLibraryResetPreview>> outcome) {
        if (!outcome.value) {
          setNote(RuleLibraryCopy::kNoResult, true);
          return answer(false);
        }
        const auto& result = *outcome.value;
        if (const RuleLibraryResetPreview* preview = result.value()) {
          switch (policy_.stageResetPreview(preview->rules, preview->version)) {
            case PolicyViewModel::StageOutcome::staged:
              return answer(true);
            case PolicyViewModel::StageOutcome::versionChanged:
              // Reads the current rules so that the next try starts from them; the answer does not
              // wait for this.
              policy_.refresh();
              setNote("Rules changed, try again.", true);
              return answer(false);
            case PolicyViewModel::StageOutcome::draftPending:
              setNote("Save or discard your rule changes first.", true);
              return answer(false);
            case PolicyViewModel::StageOutcome::notEditable:
              if (policy_.lastError()) {
                setNote(policy_.lastError()->message, true);
              } else {
                note_.reset();
              }
              return answer(false);
          }
        }
        if (const auto* refusal = result.refusal()) {
          // The group already matches, so the row on screen is out of date. The library is read
          // again without an error note for the refusal, and busy_ holds until that read ends.
          if (refusal->code == "not_differing") return load([answer] { answer(false); });
          // The daemon's detail is preferred when there is one, except for "over_capacity", which
          // keeps the sheet's own wording.
          if (refusal->code == "over_capacity" || refusal->detail.empty()) {
            setNote(RuleLibraryCopy::reasonMessage(refusal->code, std::nullopt, label), true);
          } else {
            setNote(refusal->detail, true);
          }
          return answer(false);
        }
        setNote(RuleLibraryCopy::kNoResult, true);
        answer(false);
      });
}

}  // namespace vantorell::menu
