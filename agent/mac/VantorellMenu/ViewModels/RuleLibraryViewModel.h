// The model behind the rule library sheet: the library state as last read,
// and the user's operations on it. Fetch, set mode, add and remove are
// daemon jobs: one policy-write authorisation each, a fresh request id, the
// job polled to its end and reported as one note, then the library and the
// policy read again. Reset is no job: the daemon's preview of the group's
// list is staged as unsaved changes of the policy editor.
//
// GUI thread; the authorisation, the exchanges and the polling run on the
// model's pool. An operation started while another runs, or while the
// policy has unsaved changes, does nothing.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/CtlClient/CancellationToken.h"
#include "VantorellMenu/CtlClient/RuleLibraryClient.h"
#include "VantorellMenu/ViewModels/RuleLibraryCopy.h"

namespace vantorell::menu {

class PolicyViewModel;

// The policy-write right for one request: `authRef` travels as "auth_ref";
// `keepAlive` holds the right until the daemon has answered.
struct RuleLibraryAuthToken {
  std::string authRef;
  std::shared_ptr<void> keepAlive;
};

class RuleLibraryViewModel : public QObject {
  Q_OBJECT

 public:
  // Runs off the GUI thread; throws AuthorizationError.
  using Authorize = std::function<RuleLibraryAuthToken()>;

  RuleLibraryViewModel(std::shared_ptr<RuleLibraryClient> client, PolicyViewModel& policy,
                       Authorize authorize = {}, QObject* parent = nullptr);
  ~RuleLibraryViewModel() override;

  const std::optional<RuleLibraryState>& state() const { return state_; }
  bool busy() const { return busy_; }
  const std::optional<RuleLibraryCopy::Note>& note() const { return note_; }
  const std::optional<RuleLibraryGroup>& confirmRemove() const { return confirmRemove_; }
  bool actionsDisabled() const;

  // Each `done` runs on the GUI thread once the operation and its re-reads
  // have finished (also when the operation was refused at once).
  void load(std::function<void()> done = {});
  void fetch(std::function<void()> done = {});
  void setMode(RuleLibraryMode mode, std::function<void()> done = {});
  void add(const RuleLibraryGroup& group, std::function<void()> done = {});
  // Removes at once, or asks for confirmation when the group has edited rules.
  void requestRemove(const RuleLibraryGroup& group, std::function<void()> done = {});
  void confirmRemoveTapped(std::function<void()> done = {});
  void cancelRemove();
  // `done(true)` when the reset was staged in the policy editor.
  void reset(const RuleLibraryGroup& group, std::function<void(bool)> done = {});

  // The policy-write right from `services`.
  static RuleLibraryAuthToken liveAuthorize(const std::shared_ptr<AuthorizationServices>& services);

 signals:
  void changed();

 private:
  using Send = std::function<RuleLibraryResult<std::string>(const RuleLibraryClient&, const std::string& requestId,
                                                            const std::string& authRef, const CancellationToken&)>;
  void mutate(RuleLibraryVerb verb, std::string label, Send send, std::function<void()> done);
  void finish(const std::function<void()>& done);
  void setNote(std::string text, bool isError);

  std::shared_ptr<RuleLibraryClient> client_;
  PolicyViewModel& policy_;
  Authorize authorize_;
  std::optional<RuleLibraryState> state_;
  bool busy_ = false;
  std::optional<RuleLibraryCopy::Note> note_;
  std::optional<RuleLibraryGroup> confirmRemove_;
  // Fired when the model goes (the sheet closed): ends the exchange in
  // flight and the job's poll at once instead of waiting for them.
  CancellationToken cancel_;
  QThreadPool pool_;
};

}  // namespace vantorell::menu
