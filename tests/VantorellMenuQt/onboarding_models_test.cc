// The onboarding models: the setup checklist as a table, a row's grant, the
// first-run wizard model against a scripted data source and saver, and the
// coordinator that opens the wizard by itself.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/CtlClient/CtlError.h"
#include "VantorellMenu/Onboarding/OnboardingCoordinator.h"
#include "VantorellMenu/Onboarding/OnboardingWizardModel.h"
#include "VantorellMenu/Onboarding/SetupGrant.h"
#include "VantorellMenu/Onboarding/SetupState.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "support/DaemonScene.h"
#include "tests/support/files.h"

namespace vantorell::menu {
namespace {

using testing::WaitFor;
using S = SetupStep::Status;
using SE = SystemExtensionState::Status::Kind;
using NF = FirstRunUiState::Kind;
using PK = ProtectionState::Kind;

// Puts the text in error.description whatever the kind is. The tests here pass one only with the
// failed kind, where the extension step shows it as its note.
SystemExtensionState::Status Extension(SE kind, std::string description = {}) {
  SystemExtensionState::Status s;
  s.kind = kind;
  s.error.description = std::move(description);
  return s;
}

// An empty setupState is a case of its own: with notProtected and no reason given, the
// enforcement_unavailable step has no note.
ProtectionState Protection(PK kind, std::optional<std::string> setupState = std::nullopt) {
  return ProtectionState{kind, std::move(setupState)};
}

// Reads visibleSteps(), while the status checks walk set.steps. Comparing both against lists of
// equal length also catches a step that is computed but not shown.
std::vector<std::string> Ids(const SetupStepSet& set) {
  std::vector<std::string> out;
  for (const SetupStep& s : set.visibleSteps()) out.push_back(s.id);
  return out;
}

// Fixes the edition to personal and leaves the filter's own reason text empty. A test that needs
// that text has to call SetupState::compute itself, as the filter reason test below does.
SetupStepSet Compute(SE se, ProtectionState protection, NF netfilter, std::optional<std::string> reason = std::nullopt,
                     bool reboot = false, std::string seError = {}) {
  return SetupState::compute(Extension(se, std::move(seError)), reboot, protection, FirstRunUiState{netfilter, {}},
                             reason, Edition::personal);
}

// --- Setup checklist.

TEST(SetupState, TheEnforcementStepSaysAWorkingModeThatDoesNotBlock) {
  // 1 blocks, so it needs no note; 0 records only; 7 stands for a mode the code doesn't know,
  // which must warn rather than pass as blocking.
  struct Row {
    int64_t mode;
    std::optional<std::string> note;
  };
  const Row rows[] = {
      {1, std::nullopt},
      {0, "Learning mode: what your rules deny is recorded, not blocked."},
      {7, "The working mode isn\u2019t known, so what your rules deny may not be blocked."},
  };
  // SayWorkingMode changes the set in place, so each row computes a new one. With a shared set, a
  // note from one row could hide a missing note in the next.
  for (const Row& row : rows) {
    DaemonStatus status;
    status.workingMode = row.mode;
    SetupStepSet set = Compute(SE::activated, Protection(PK::protectedNow), NF::ready);
    SetupState::SayWorkingMode(set, status);
    // The step stays satisfied in all three modes: a mode that doesn't block is told in the note
    // and doesn't turn the step into something to act on.
    EXPECT_EQ(set.step("enforcement")->status, S::satisfied) << row.mode;
    EXPECT_EQ(set.step("enforcement")->note, row.note) << row.mode;
  }
  // No status read: nothing is said of a mode.
  SetupStepSet set = Compute(SE::activated, Protection(PK::protectedNow), NF::ready);
  SetupState::SayWorkingMode(set, std::nullopt);
  EXPECT_EQ(set.step("enforcement")->note, std::nullopt);
}

// With the extension not activated, the three later steps depend on something that isn't there
// yet. They are still listed, but as notApplicable and without a button, so only one action is
// offered.
TEST(SetupState, FreshMacOffersOnlyTheExtensionGrant) {
  SetupStepSet set = Compute(SE::notActivated, Protection(PK::undetermined), NF::notStarted);
  EXPECT_EQ(Ids(set), (std::vector<std::string>{"se", "fda", "enforcement", "netfilter"}));
  std::vector<std::string> titles;
  for (const SetupStep& s : set.steps) titles.push_back(s.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Approve the Security Extension", "Grant Full Disk Access",
                                               "Protection running", "Approve the Network Filter"}));
  EXPECT_EQ(set.steps[0].status, S::needsAction);
  EXPECT_EQ(set.steps[0].actionLabel, "Grant");
  // The step holds both a grant and a pane URL. Performing it uses both: it submits the activation
  // and opens the pane where the user approves it, as the SetupGrant test checks.
  EXPECT_EQ(set.steps[0].grant, GrantKind::submitSEActivation());
  EXPECT_EQ(set.steps[0].actionURL, "x-apple.systempreferences:com.apple.preference.security");
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(set.steps[i].status, S::notApplicable) << set.steps[i].id;
    EXPECT_FALSE(set.steps[i].actionLabel) << set.steps[i].id;
  }
  EXPECT_FALSE(set.gateOpen);
}

// Each row runs one combination of extension, protection and filter state through compute. Of
// these rows only "all met" opens the gate; one step short of satisfied, even an extension being
// removed while the rest is fine, keeps it shut.
TEST(SetupState, StatusesLabelsNotesAndGateByCase) {
  struct Case {
    const char* name;
    SetupStepSet set;
    std::vector<std::string> ids;
    std::vector<S> statuses;
    bool gateOpen;
  };
  // The usual list. A missing disk access grant is shown by the fda step itself, so that case
  // needs no extra step.
  const std::vector<std::string> four = {"se", "fda", "enforcement", "netfilter"};
  // The extra step stands before enforcement when protection is off for a reason other than
  // exactly "needs_full_disk_access". The match is case-sensitive: "Needs_Full_Disk_Access" gives
  // these five ids and leaves fda notApplicable.
  const std::vector<std::string> five = {"se", "fda", "enforcement_unavailable", "enforcement", "netfilter"};
  Case cases[] = {
      {"all met", Compute(SE::activated, Protection(PK::protectedNow), NF::ready), four,
       {S::satisfied, S::satisfied, S::satisfied, S::satisfied}, true},
      {"needs FDA", Compute(SE::activated, Protection(PK::notProtected, "needs_full_disk_access"), NF::notStarted), four,
       {S::satisfied, S::needsAction, S::inProgress, S::notApplicable}, false},
      {"FDA text in another case",
       Compute(SE::activated, Protection(PK::notProtected, "Needs_Full_Disk_Access"), NF::notStarted), five,
       {S::satisfied, S::notApplicable, S::needsAction, S::inProgress, S::notApplicable}, false},
      {"unavailable", Compute(SE::activated, Protection(PK::notProtected, "enforcement_unavailable"), NF::ready, "boom"),
       five, {S::satisfied, S::notApplicable, S::needsAction, S::inProgress, S::satisfied}, false},
      {"undetermined, activated", Compute(SE::activated, Protection(PK::undetermined), NF::notStarted), four,
       {S::satisfied, S::inProgress, S::inProgress, S::notApplicable}, false},
      {"filter denied", Compute(SE::activated, Protection(PK::protectedNow), NF::activationDenied), four,
       {S::satisfied, S::satisfied, S::satisfied, S::needsAction}, false},
      {"filter running", Compute(SE::activated, Protection(PK::protectedNow), NF::inProgress), four,
       {S::satisfied, S::satisfied, S::satisfied, S::inProgress}, false},
      {"uninstalling", Compute(SE::uninstalling, Protection(PK::protectedNow), NF::ready), four,
       {S::inProgress, S::satisfied, S::satisfied, S::satisfied}, false},
      {"pending", Compute(SE::activationPending, Protection(PK::undetermined), NF::notStarted, {}, true), four,
       {S::inProgress, S::notApplicable, S::notApplicable, S::notApplicable}, false},
  };
  // The sets were computed while the table was built, so this loop only compares. The row's name
  // is printed on failure, since the statuses alone don't tell which row broke.
  for (const Case& c : cases) {
    EXPECT_EQ(Ids(c.set), c.ids) << c.name;
    std::vector<S> statuses;
    for (const SetupStep& s : c.set.steps) statuses.push_back(s.status);
    EXPECT_EQ(statuses, c.statuses) << c.name;
    EXPECT_EQ(c.set.gateOpen, c.gateOpen) << c.name;
  }

  // Kept in a named variable because step() gives a pointer into the set; taken from a temporary,
  // it would dangle after this statement.
  const SetupStepSet needsFda =
      Compute(SE::activated, Protection(PK::notProtected, "needs_full_disk_access"), NF::notStarted);
  const SetupStep* fda = needsFda.step("fda");
  ASSERT_TRUE(fda);
  EXPECT_EQ(fda->actionLabel, "Open Full Disk Access");
  // This pane differs from the one for the extension: the part after the question mark leads to
  // the Full Disk Access list.
  EXPECT_EQ(fda->grant, GrantKind::openPane("x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"));

  // Takes the set by value and returns the note by value, so the result outlives the set that
  // step() points into.
  auto note = [](SetupStepSet set, const char* id) { return set.step(id)->note; };
  // The note's order of choice: the separate reason wins ("reason" over "state"), then
  // protection's own setupState, then no note at all.
  EXPECT_EQ(note(Compute(SE::activated, Protection(PK::notProtected, "state"), NF::ready, "reason"),
                 "enforcement_unavailable"), "reason");
  EXPECT_EQ(note(Compute(SE::activated, Protection(PK::notProtected, "state"), NF::ready), "enforcement_unavailable"),
            "state");
  EXPECT_EQ(note(Compute(SE::activated, Protection(PK::notProtected), NF::ready), "enforcement_unavailable"),
            std::nullopt);
  // The reboot flag decides this text. The extension is still only pending, so the step stays
  // inProgress and offers a hint in place of an error.
  EXPECT_EQ(note(Compute(SE::activationPending, Protection(PK::undetermined), NF::notStarted, {}, true), "se"),
            "Restart to finish");
  EXPECT_EQ(note(Compute(SE::uninstalling, Protection(PK::protectedNow), NF::ready), "se"), "Removing\u2026");
  // A failed activation stays open to another try: the label changes from "Grant" to "Retry", and
  // the system's error text becomes the note.
  SetupStepSet failed = Compute(SE::failed, Protection(PK::undetermined), NF::notStarted, {}, false, "Denied by MDM");
  EXPECT_EQ(failed.step("se")->actionLabel, "Retry");
  EXPECT_EQ(failed.step("se")->note, "Denied by MDM");
  const SetupStepSet timedOut = Compute(SE::activated, Protection(PK::protectedNow), NF::activationTimeout);
  const SetupStep* retry = timedOut.step("netfilter");
  EXPECT_EQ(retry->actionLabel, "Retry");
  EXPECT_EQ(retry->grant, GrantKind::activateNetfilter());
  EXPECT_EQ(retry->note, std::optional<std::string>(kActivationTimedOutReason));  // a reason, as enableFailed gives
  // The same step before a first attempt says "Grant"; "Retry" is kept for a filter that was
  // already tried.
  EXPECT_EQ(Compute(SE::activated, Protection(PK::protectedNow), NF::notStarted).step("netfilter")->actionLabel,
            "Grant");
}

// A filter that is set up but whose rules stopped reaching it keeps the
// setup complete and says so with the relay's reason and a Retry, not as a
// filter still to approve; a filter that failed to come up says why.
TEST(SetupState, TheFiltersStepCarriesItsReason) {
  // Passes the filter state through whole, reason included, which the shared Compute helper would
  // drop.
  auto compute = [](const FirstRunUiState& netfilter) {
    return SetupState::compute(Extension(SE::activated), false, Protection(PK::protectedNow), netfilter, std::nullopt,
                               Edition::personal);
  };
  const SetupStepSet relay = compute(FirstRunUiState::relayFailed("Response too large (300000 bytes)"));
  // The gate is open although the step below needs action. An open gate therefore doesn't mean
  // that each step is satisfied, and code that treats the two as equal would shut a completed
  // setup again.
  EXPECT_TRUE(relay.gateOpen);
  const SetupStep* rules = relay.step("netfilter");
  ASSERT_TRUE(rules);
  EXPECT_EQ(rules->title, "Deliver the Network Rules");
  EXPECT_EQ(rules->status, S::needsAction);
  EXPECT_EQ(rules->actionLabel, "Retry");
  // Retry uses the same grant as the first approval, so delivering the rules again goes through
  // the filter's activation.
  EXPECT_EQ(rules->grant, GrantKind::activateNetfilter());
  EXPECT_EQ(rules->note, "Response too large (300000 bytes)");

  const SetupStepSet failed =
      compute(FirstRunUiState::enableFailed("The Mac must restart before the filter can turn on."));
  // Unlike a failed relay, a filter that never came up leaves the setup incomplete: the gate shuts
  // and the approval title stays.
  EXPECT_FALSE(failed.gateOpen);
  EXPECT_EQ(failed.step("netfilter")->title, "Approve the Network Filter");
  EXPECT_EQ(failed.step("netfilter")->note, "The Mac must restart before the filter can turn on.");
}

// Runs the grants with counting callbacks in place of the real services, so that what a button
// press sets off can be counted.
TEST(SetupGrant, GrantSubmitsOneActivationAndOpensTheExtensionsPane) {
  int activations = 0, firstRuns = 0;
  std::vector<std::string> opened;
  // In order: submit the extension's activation, start the filter's first run, open a URL. The
  // opener answers false here, and that must not lead to a second activation or another URL.
  SetupGrantServices services{[&] { ++activations; }, [&] { ++firstRuns; },
                              [&](const std::string& url) {
                                opened.push_back(url);
                                return false;
                              }};
  SetupStepSet fresh = Compute(SE::notActivated, Protection(PK::undetermined), NF::notStarted);
  // Performs all four steps, not just the first. The three without a grant must do nothing, so the
  // totals stay at one activation and one opened pane.
  for (const SetupStep& step : fresh.steps) PerformSetupGrant(step, services);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(firstRuns, 0);
  EXPECT_EQ(opened, (std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security"}));

  SetupStepSet filter = Compute(SE::activated, Protection(PK::protectedNow), NF::notStarted);
  PerformSetupGrant(*filter.step("netfilter"), services);
  EXPECT_EQ(firstRuns, 1);
  // Still 1 from the loop above: the filter's grant goes to the first-run callback and leaves the
  // extension alone.
  EXPECT_EQ(activations, 1);
}

// --- Wizard model.

class ScriptedSource : public OnboardingDataSource {
 public:
  OnboardingInfo info;
  GetLocalPolicyResponse policy;
  std::optional<CtlError> error;
  // Answers from the fields at the moment of the call, so a test can change them after the scene
  // is built, as long as it does so before load().
  OnboardingInfo getOnboardingInfo(const CancellationToken&) override {
    if (error) throw *error;
    return info;
  }
  GetLocalPolicyResponse getLocalPolicy(const CancellationToken&) override { return policy; }
};

// Plays the editor's part in memory and calls back before returning, so a model step that needs
// only the saver is over when the call returns. The draft's life is importPolicy, then saveDraft
// or discardDraft; saveDraft reads `imported`, so a draft must have been imported first.
class ScriptedSaver : public WizardPolicySaving {
 public:
  bool dirty = false;
  std::optional<PolicyError> error;
  LocalPolicy saved;
  // The answer of canSave(). It is scripted and doesn't look at the imported rules, so a test that
  // wants a refusal for a bad rule has to set it too.
  bool validates = true;
  // What the next save does: saved, or the error it leaves.
  std::optional<PolicyError> saveFailure;
  std::optional<LocalPolicy> imported;
  int refreshes = 0, saves = 0, discards = 0;

  bool isDirty() const override { return dirty; }
  std::optional<PolicyError> lastError() const override { return error; }
  // Saved rules as held: `saved` as read, unless the test holds them unread.
  std::optional<HeldPolicy> unread;
  // held() is const and returns a reference, so the value needs a home that outlives the call.
  // Each call overwrites it, and an earlier reference then shows the newer value.
  mutable HeldPolicy heldNow;
  // Built anew on each call, so a save that changed `saved` shows up in the next read.
  const HeldPolicy& held() const override {
    return heldNow = unread ? *unread : HeldPolicy::read(saved, saved.version);
  }
  bool canSave() const override { return validates; }
  std::function<void()> onRefresh;
  void refresh(std::function<void()> done) override {
    ++refreshes;
    // Runs before done, so a test can leave an error here just as a failing reload would, in time
    // for the model's callback to find it.
    if (onRefresh) onRefresh();
    done();
  }
  // Leaves the saver dirty, as an open draft does. Every path that doesn't save must discard it,
  // or the next Finish would be refused for unsaved changes.
  bool importPolicy(const LocalPolicy& policy) override {
    imported = policy;
    dirty = true;
    return true;
  }
  void saveDraft(std::function<void(bool)> done) override {
    ++saves;
    // A failed save keeps the draft and stays dirty; only the error is new. Cleaning up is left to
    // the caller, which is why the conflict test expects one discard.
    if (saveFailure) {
      error = saveFailure;
      return done(false);
    }
    saved = *imported;
    // The saved version moves one past the imported one, so later reads see a new version.
    ++saved.version;
    dirty = false;
    done(true);
  }
  // Clears the error along with the draft, but keeps `imported`, so a test can still look at what
  // was built.
  void discardDraft() override {
    ++discards;
    dirty = false;
    error.reset();
  }
};

// Makes a deny rule. The sensitive group is what makes a rule part of the wizard's catalog:
// "other", made without it, is in the starter policy but isn't counted among the catalog's rules.
FileRule Rule(std::string id, std::string path, bool sensitive = true, bool enabled = true) {
  FileRule r;
  r.id = std::move(id);
  r.path = std::move(path);
  r.action = RuleAction::deny;
  r.enabled = enabled;
  if (sensitive) r.vendorGroup = kSensitiveGroup;
  return r;
}

// A made-up home folder with a model on top. The model is declared after the source, saver and
// preferences it works with, so it is destroyed before them.
struct WizardScene {
  testsupport::TempDir dir;
  std::string home;
  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
  ScriptedSaver saver;
  PreferencesStore prefs{dir / "prefs.plist"};
  std::unique_ptr<OnboardingWizardModel> model;
  int closes = 0;

  WizardScene() {
    // A temporary folder can lie behind a link (on macOS /var leads to /private/var). Paths are
    // compared as text below, so the home must be the resolved one. With a null buffer realpath
    // allocates the result, hence the free.
    char* real = ::realpath(dir.path().c_str(), nullptr);
    home = std::string(real) + "/home";
    std::free(real);
    ::mkdir(home.c_str(), 0700);
    // .aws is left out on purpose, to match its "not present" flag below. /Library/x exists so
    // that its refusal rests on where it lies and not on its absence.
    for (const char* d : {"/src", "/.ssh", "/Library", "/Library/x", "/code"}) ::mkdir((home + d).c_str(), 0700);
    source->info.ok = true;
    source->info.home = home;
    source->info.starterStatus = "ok";
    LocalPolicy starter;
    starter.fileRules = {Rule("deny-ssh", "/Users/*/.ssh/**"), Rule("deny-aws", "/Users/*/.aws/**"),
                         Rule("deny-chrome-profile", "/Users/*/Library/Application Support/Google/Chrome/**"),
                         Rule("other", "/private/etc/other", false)};
    source->info.starter = starter;
    // The browser profile rule has no entry at all; the model must treat that like false, as not
    // present.
    source->info.catalogPresent = {{"deny-ssh", true}, {"deny-aws", false}};
    source->info.suggestionsPresent = {{"src", true}, {"code", true}, {"gone", false}};
    source->policy.ok = true;
    makeModel();
  }
  // Kept apart from load() so that a test can adjust the source, saver or files between the two.
  void makeModel() {
    model = std::make_unique<OnboardingWizardModel>(source, saver, prefs);
    model->setOnClose([this] { ++closes; });
  }
  // Waits for the callback, since the reply is handled after load() returns. A failed ASSERT
  // leaves only this helper, and the test that called it goes on.
  void load() {
    bool done = false;
    model->load([&] { done = true; });
    ASSERT_TRUE(WaitFor([&] { return done; }));
  }
  void finish() {
    bool done = false;
    model->finish([&] { done = true; });
    ASSERT_TRUE(WaitFor([&] { return done; }));
  }
};

using Phase = OnboardingWizardModel::Phase;

TEST(OnboardingWizardModel, NoDaemonSocketBlocksWithTheClientsError) {
  testsupport::TempDir dir;
  ScriptedSaver saver;
  PreferencesStore prefs(dir / "prefs.plist");
  // A real client pointed at a socket path that doesn't exist, so the text checked is the client's
  // own, with the wizard's words in front.
  OnboardingWizardModel model(std::make_shared<CtlClient>(dir / "missing.sock"), saver, prefs);
  EXPECT_EQ(model.phase().kind, Phase::Kind::loading);
  bool done = false;
  model.load([&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  EXPECT_EQ(model.phase(), Phase::blocked("Orvane couldn't load the setup information: The Orvane service is out of "
                                          "reach (its socket isn't there)."));
  // Nothing was read, so both stay empty. A block found after a successful read keeps info(), as
  // the slot marker test shows.
  EXPECT_FALSE(model.info());
  EXPECT_FALSE(model.current());
}

// Closing the wizard while the daemon holds the load's reply ends the read
// at once: nothing waits for the client's time-out, and nothing lands.
TEST(OnboardingWizardModel, ClosingWhileTheDaemonHoldsTheLoadDoesNotWaitForIt) {
  testsupport::TempDir dir;
  ScriptedSaver saver;
  PreferencesStore prefs(dir / "prefs.plist");
  testing::FakeDaemon daemon;
  // The daemon takes the request and never answers; its side ends only when the client hangs up.
  daemon.setDefault(testing::FakeDaemonScript().readRequest().waitForPeerClose());
  CtlClient::Timeouts patient;
  // An hour is far beyond the ten-second waits below, so the connection can't end in time through
  // the client's own time-out.
  patient.receive = std::chrono::hours(1);
  bool done = false;
  {
    // The inner scope destroys the model while its load is under way, which is what closing the
    // wizard does. `done` lies outside it, so a late callback would still be seen.
    OnboardingWizardModel model(std::make_shared<CtlClient>(daemon.socketPath(), patient), saver, prefs);
    model.load([&] { done = true; });
    // Without this wait the model could be gone before its request was sent, and the test would
    // pass without a read to interrupt.
    ASSERT_TRUE(daemon.waitForRequests(1, std::chrono::seconds(10)));
  }
  EXPECT_TRUE(daemon.waitForFinishedConnections(1, std::chrono::seconds(10)));
  // Runs whatever is already queued, so that a callback posted late shows up here instead of being
  // missed.
  QCoreApplication::processEvents();
  EXPECT_FALSE(done);
}

// Once a policy has been saved (version 3 here), its flags win over the starter's; a rule the
// saved policy lacks, such as deny-ssh, keeps the starter's flag.
TEST(OnboardingWizardModel, LoadSeedsChoicesAndDerivesThePages) {
  WizardScene scene;
  scene.source->policy.version = 3;
  scene.source->policy.policy.version = 3;
  scene.source->policy.policy.fileRules = {Rule("deny-aws", "/Users/*/.aws/**", true, false)};
  scene.load();
  OnboardingWizardModel& m = *scene.model;
  EXPECT_EQ(m.phase().kind, Phase::Kind::ready);
  EXPECT_EQ(m.resolvedHome(), scene.home);
  EXPECT_FALSE(m.isCatalogOn("deny-aws"));  // as saved
  EXPECT_TRUE(m.isCatalogOn("deny-ssh"));   // the starter's flag
  EXPECT_FALSE(m.isCatalogOn("unknown"));
  ASSERT_EQ(m.presentCatalog().size(), 1u);
  EXPECT_EQ(m.presentCatalog()[0].id, "deny-ssh");
  EXPECT_EQ(m.protectedInAdvanceCount(), 1);  // deny-chrome-profile: on, not present
  EXPECT_EQ(m.protectedPaths(), (std::vector<std::string>{scene.home + "/.ssh", scene.home + "/.aws"}));
  // In order of name, not in the order the scene gives them, and without "gone", which is flagged
  // as not present.
  EXPECT_EQ(m.presentSuggestions(), (std::vector<std::string>{scene.home + "/code", scene.home + "/src"}));
  // 100 file rules at most, less the starter's 4. The saved policy's own deny-aws isn't counted
  // again.
  EXPECT_EQ(m.roomLeft(), 96);
  EXPECT_TRUE(m.showsReplaceWarning());
  EXPECT_FALSE(m.starterMissing());
  EXPECT_FALSE(m.showsBlockDemo());  // no known_hosts

  // Version 0: the starter's flags show.
  WizardScene fresh;
  fresh.source->policy.policy.fileRules = {Rule("deny-aws", "/Users/*/.aws/**", true, false)};
  // Written before load(), so that the file is there when the model looks for it. Together with
  // the .ssh folder the scene makes, it is what lets the block demo show.
  testsupport::WriteFileText(fresh.home + "/.ssh/known_hosts", "x");
  fresh.load();
  EXPECT_TRUE(fresh.model->isCatalogOn("deny-aws"));
  EXPECT_TRUE(fresh.model->showsBlockDemo());
}

TEST(OnboardingWizardModel, BlockedBySlotMarkersOrAnOpenDraft) {
  WizardScene markers;
  markers.source->policy.policy.hadSlotMarkers = true;
  markers.load();
  EXPECT_EQ(markers.model->phase(), Phase::blocked(OnboardingWizardModel::kSlotMarkersBlocked));
  // Blocked, yet the read itself worked, so what was read is kept.
  EXPECT_TRUE(markers.model->info());

  WizardScene dirty;
  dirty.saver.dirty = true;
  dirty.load();
  EXPECT_EQ(dirty.model->phase(),
            Phase::blocked("You have unsaved changes in the main window. Save or discard them first, then open the "
                           "setup wizard again."));
  // Skip works from a blocked wizard too: it records onboarding as done and closes, so the user
  // isn't held there.
  dirty.model->skip();
  EXPECT_TRUE(dirty.prefs.onboardingDone());
  EXPECT_EQ(dirty.closes, 1);
}

TEST(OnboardingWizardModel, PicksAreRefusedByNameAndTheListCap) {
  WizardScene scene;
  scene.load();
  OnboardingWizardModel& m = *scene.model;
  // Each refused pick gives one line of text; an empty answer means that all were taken or already
  // held.
  EXPECT_EQ(m.addDenies({"/"}), (std::vector<std::string>{"/: The whole disk can't be chosen."}));
  testsupport::WriteFileText(scene.home + "/key.pem", "k");
  // Three picks, two entries: the repeated file is kept once without a complaint. The trailing
  // slash marks new-folder as a folder, though nothing exists there yet.
  EXPECT_TRUE(m.addDenies({scene.home + "/key.pem", scene.home + "/key.pem", scene.home + "/new-folder/"}).empty());
  ASSERT_EQ(m.choices().addedDenies.size(), 2u);
  EXPECT_FALSE(m.choices().addedDenies[0].isFolder);
  EXPECT_TRUE(m.choices().addedDenies[1].isFolder);

  // A name that is not text can't be held by a rule: neither its bytes
  // (how a drop names it) nor the dialog's reading with "\uFFFD" (a place
  // that is not there) is taken, and the folder to deny instead is named.
  const std::string notText = scene.home + "/k\xFF" "eys";
  // The name above is split into two literals because "e" is a hex digit and would otherwise be
  // read as part of the \xFF escape. The folder is created so that the raw name leads to a real
  // place.
  std::filesystem::create_directories(notText);
  const std::string why = "\u201Ck\uFFFDeys\u201D was not added: its name holds bytes that are not text (shown as "
                          "\u201C\uFFFD\u201D), and a rule holds only text, so no rule can name it. To protect it, "
                          "deny the folder it lies in, " + scene.home + ".";
  // Both spellings give the same text, so the user sees one explanation whether the folder was
  // dropped or picked in the dialog.
  EXPECT_EQ(m.addDenies({notText, scene.home + "/k\uFFFDeys"}), (std::vector<std::string>{why, why}));
  // "id" itself is plain text; the trouble is the folder above it. The message therefore names
  // that folder, and the advice goes one level higher, to the home.
  EXPECT_EQ(m.addDenies({notText + "/id"}),
            (std::vector<std::string>{"\u201Cid\u201D was not added: the name of the folder \u201Ck\uFFFDeys\u201D on "
                                      "its way holds bytes that are not text (shown as \u201C\uFFFD\u201D), and a rule "
                                      "holds only text, so no rule can name it. To protect it, deny the folder that one "
                                      "lies in, " + scene.home + "."}));
  // Project folders pass the same check with the same words, although their list is a different
  // one.
  EXPECT_EQ(m.addProjectFolders({notText + "/"}), (std::vector<std::string>{why}));
  EXPECT_EQ(m.choices().addedDenies.size(), 2u);

  EXPECT_EQ(m.addProjectFolders({scene.home + "/Library/x"}),
            (std::vector<std::string>{"x: Folders in Library hold app data, not projects."}));
  // The catalog's .ssh rule covers this path. Taken as a project folder, it would stand against a
  // deny rule in the same policy.
  EXPECT_EQ(m.addProjectFolders({scene.home + "/.ssh/keys"}),
            (std::vector<std::string>{"keys: It overlaps a location Orvane blocks (" + scene.home + "/.ssh)."}));
  EXPECT_TRUE(m.addSuggestedFolder(scene.home + "/src").empty());
  // The double slash, the upper case and the trailing slash are all evened out before comparing,
  // so this is the src folder added just above.
  EXPECT_TRUE(m.addProjectFolders({scene.home + "//SRC/"}).empty());  // same place: kept once
  EXPECT_EQ(m.choices().projectFolders.size(), 1u);
  EXPECT_TRUE(m.hasProjectFolder(scene.home + "/src/"));
  // 100 less 4 starter rules, 2 denies and 1 project folder. Denies and folders draw on the same
  // room.
  EXPECT_EQ(m.roomLeft(), 93);

  // Room for 93 more: the 94th pick is refused and the rest of the batch
  // is not looked at.
  std::vector<std::string> many;
  // Two more than fit, so that one message per refused pick would give two lines and fail the
  // check below.
  for (int i = 0; i < 95; ++i) many.push_back(scene.home + "/f" + std::to_string(i) + "/");
  std::vector<std::string> refusals = m.addDenies(many);
  EXPECT_EQ(refusals, (std::vector<std::string>{"The rule list is full (100 file rules)."}));
  EXPECT_EQ(m.roomLeft(), 0);
  EXPECT_EQ(m.addProjectFolders({scene.home + "/code"}),
            (std::vector<std::string>{"The rule list is full (100 file rules)."}));
  // Removal compares places in the same way as adding, so the upper-case spelling finds the entry.
  m.removeProjectFolder(scene.home + "/SRC");
  EXPECT_TRUE(m.choices().projectFolders.empty());
}

TEST(OnboardingWizardModel, FinishSavesThroughTheEditorAndMarksOnboardingDone) {
  WizardScene scene;
  scene.saver.saved.version = 0;
  scene.load();
  OnboardingWizardModel& m = *scene.model;
  // Switching a rule off keeps it in the policy as disabled, so it still takes a place in the list
  // and shows below as rules[1].
  m.setCatalogEnabled("deny-aws", false);
  ASSERT_TRUE(m.addSuggestedFolder(scene.home + "/src").empty());
  scene.finish();
  EXPECT_EQ(m.phase().kind, Phase::Kind::finished);
  // Finish reloads first and then saves once, so the new policy is built on the rules as they
  // stand now and not as they were at load().
  EXPECT_EQ(scene.saver.refreshes, 1);
  EXPECT_EQ(scene.saver.saves, 1);
  ASSERT_TRUE(scene.saver.imported);
  const std::vector<FileRule>& rules = scene.saver.imported->fileRules;
  ASSERT_EQ(rules.size(), 5u);
  EXPECT_FALSE(rules[1].enabled);
  EXPECT_EQ(rules.back().path, scene.home + "/src/**");
  EXPECT_EQ(rules.back().vendorGroupLabel, "Project folders");
  EXPECT_TRUE(scene.prefs.onboardingDone());
  EXPECT_EQ(scene.closes, 1);
}

TEST(OnboardingWizardModel, FinishFailuresKeepTheChoices) {
  // A conflict: draft discarded, Finish may be pressed again.
  WizardScene conflict;
  conflict.load();
  conflict.saver.saveFailure = PolicyError(PolicyErrorKind::conflict, "version conflict");
  conflict.finish();
  EXPECT_EQ(conflict.model->phase().kind, Phase::Kind::conflict);
  // The failed save left its draft behind. Without the discard, the second Finish below would find
  // the saver dirty and refuse.
  EXPECT_EQ(conflict.saver.discards, 1);
  EXPECT_FALSE(conflict.prefs.onboardingDone());
  EXPECT_EQ(std::string(OnboardingWizardModel::kConflictText), "Your rules changed meanwhile \u2014 press Finish again.");
  conflict.saver.saveFailure.reset();
  conflict.finish();
  EXPECT_EQ(conflict.model->phase().kind, Phase::Kind::finished);
  // One reload for each Finish. The second is what picks up the version the first one lost to.
  EXPECT_EQ(conflict.saver.refreshes, 2);

  // An open draft in the main window: nothing reaches the daemon.
  WizardScene dirty;
  dirty.load();
  // Set only after load(), which would otherwise have blocked the wizard at once. This is a draft
  // begun while the wizard was open.
  dirty.saver.dirty = true;
  dirty.finish();
  EXPECT_EQ(dirty.model->phase(), Phase::failed(OnboardingWizardModel::kDirtyAtFinish));
  EXPECT_EQ(dirty.saver.refreshes, 0);

  // The reload fails with a new transport error; an old one does not count.
  WizardScene offline;
  offline.load();
  // Present before the reload, so on its own it says nothing about it.
  offline.saver.error = PolicyError(PolicyErrorKind::transport, "old");
  offline.saver.onRefresh = [&] {
    offline.saver.error = PolicyError(PolicyErrorKind::transport, "Couldn't reach the Orvane service. Is it running?");
  };
  offline.finish();
  EXPECT_EQ(offline.model->phase(), Phase::failed("Couldn't reach the Orvane service. Is it running?"));
  EXPECT_EQ(offline.saver.saves, 0);
  // The saver still holds the error from the failed try, and the reload now adds none. Finish has
  // to succeed all the same, which shows that a leftover error isn't taken for a new one.
  offline.saver.onRefresh = {};
  offline.finish();
  EXPECT_EQ(offline.model->phase().kind, Phase::Kind::finished);

  // The editor holds no saved rules (never read, or the daemon would not
  // send them): nothing is built on an empty policy, nothing is saved.
  for (const HeldPolicy& unread : {HeldPolicy(), HeldPolicy::unreadable(DaemonRefusal{"E_POLICY_TOO_LARGE", "too big", 5, {}, {}})}) {
    WizardScene blind;
    blind.load();
    // Set after load(), so the wizard gets to ready and the lack of rules is met only at Finish.
    blind.saver.unread = unread;
    blind.finish();
    EXPECT_EQ(blind.model->phase(), Phase::failed(unread.whyNoRules()));
    EXPECT_FALSE(blind.saver.imported);
    EXPECT_EQ(blind.saver.saves, 0);
  }

  // Validation refuses the new rules.
  WizardScene invalid;
  invalid.source->info.starter->fileRules.push_back(Rule("bad", "relative", false));
  invalid.load();
  invalid.saver.validates = false;
  invalid.finish();
  // The saver leaves no error text in this case, so the message must come from checking the rules:
  // it names the bad one by its path and says what is wrong with it.
  EXPECT_EQ(invalid.model->phase(), Phase::failed("File rule relative: Path must be absolute (starts with /)."));
  // The refused rules had already become a draft, so they are discarded to leave the main window
  // without unsaved changes.
  EXPECT_EQ(invalid.saver.discards, 1);
  EXPECT_EQ(invalid.saver.saves, 0);

  // Skip marks onboarding done without saving.
  WizardScene skip;
  skip.load();
  skip.model->skip();
  EXPECT_TRUE(skip.prefs.onboardingDone());
  EXPECT_EQ(skip.saver.saves, 0);
}

TEST(OnboardingWizardModel, BlockDemoNeedsARealKnownHostsFileNotALink) {
  testsupport::TempDir dir;
  const std::string d = dir.path();
  ::mkdir((d + "/real").c_str(), 0700);
  testsupport::WriteFileText(d + "/real/known_hosts", "x");
  ::mkdir((d + "/ssh").c_str(), 0700);
  // Asserted, because a link that couldn't be made would leave a missing file, which also gives
  // false and would pass for the wrong reason.
  ASSERT_EQ(::symlink((d + "/real/known_hosts").c_str(), (d + "/ssh/known_hosts").c_str()), 0);
  ASSERT_EQ(::symlink((d + "/real").c_str(), (d + "/linked").c_str()), 0);
  struct Case {
    std::string path;
    bool regular;
  } cases[] = {
      {d + "/real/known_hosts", true},
      {d + "/ssh/known_hosts", false},     // the file is a link
      {d + "/linked/known_hosts", false},  // its folder is a link
      {d + "/real", false},                // a folder
      {d + "/real/missing", false},
  };
  // A link anywhere it is tried here, at the file or at its folder, gives false, even though the
  // target is the same regular file as in the first row.
  for (const Case& c : cases) EXPECT_EQ(OnboardingWizardModel::isRegularFileNoFollow(c.path), c.regular) << c.path;
}

TEST(OnboardingWizardModel, SkipWhileSavingDoesNothing) {
  // Keeps the save's callback instead of calling it, which holds the model in the saving phase for
  // as long as the test needs.
  struct HeldSaver : ScriptedSaver {
    std::function<void(bool)> held;
    void saveDraft(std::function<void(bool)> done) override {
      ++saves;
      held = std::move(done);
    }
  };
  WizardScene scene;
  HeldSaver saver;
  // A model of its own, since the scene's is tied to the scene's saver. It is declared after the
  // saver, so it goes first.
  OnboardingWizardModel model(scene.source, saver, scene.prefs);
  int closes = 0;
  model.setOnClose([&] { ++closes; });
  bool loaded = false;
  model.load([&] { loaded = true; });
  ASSERT_TRUE(WaitFor([&] { return loaded; }));
  model.finish();
  // No wait is needed: the saver's refresh calls back at once, so finish() has reached the held
  // save by the time it returns.
  ASSERT_EQ(model.phase().kind, Phase::Kind::saving);
  ASSERT_TRUE(saver.held);
  model.skip();
  model.finish();  // refused: already saving
  EXPECT_EQ(saver.saves, 1);
  EXPECT_FALSE(scene.prefs.onboardingDone());
  EXPECT_EQ(closes, 0);
  // With no error there is nothing to show as failed or as a conflict, so the wizard goes back to
  // ready and Finish can be pressed again.
  saver.held(false);  // saved nothing and left no error
  EXPECT_EQ(model.phase().kind, Phase::Kind::ready);
}

TEST(OnboardingWizardModel, ExportStatusKeepsTheLastOutcomeOnCancel) {
  WizardScene scene;
  OnboardingWizardModel& m = *scene.model;
  m.recordExport(PolicyExport::Outcome::saved("/tmp/out/orvane-policy.json"));
  ASSERT_TRUE(m.exportStatus());
  // The caption shows only the last part of the path, not the folders before it.
  EXPECT_EQ(m.exportStatus()->caption(), "Saved to orvane-policy.json");
  // Cancelling the dialog changes nothing on disk, so the earlier success is still the true state
  // and stays on show.
  m.recordExport(PolicyExport::Outcome::cancelled());
  EXPECT_EQ(m.exportStatus()->caption(), "Saved to orvane-policy.json");
  m.recordExport(PolicyExport::Outcome::failed("Disk full."));
  EXPECT_TRUE(m.exportStatus()->isFailure);
  EXPECT_EQ(m.exportStatus()->caption(), "Disk full.");
  EXPECT_EQ(OnboardingWizardModel::pageFromRaw(4), OnboardingWizardModel::Page::done);
  // 4 is the last page, so the next number gives no page instead of a value outside the enum.
  EXPECT_FALSE(OnboardingWizardModel::pageFromRaw(5));
}

// --- Coordinator.

struct CoordinatorScene {
  // These values meet every condition for opening the wizard, so each test changes just the one it
  // is about.
  OnboardingInputs inputs{Edition::personal, true, true, "ok", false};
  // Atomic because fetchVersion runs away from the test's thread: the test with `release` below
  // could not end if tick() waited for the fetch.
  std::atomic<int> fetches{0};
  // 0 means that nothing was saved yet, and only that opens the wizard; an empty value stands for
  // a failed request.
  std::optional<int64_t> version = 0;
  std::function<void()> duringFetch;  // on the GUI thread, before the answer is applied
  int opens = 0;
  std::vector<std::string> log;
  AppLogSink previous;
  std::unique_ptr<OnboardingCoordinator> coordinator;

  explicit CoordinatorScene(int tickIntervalMs = OnboardingCoordinator::Deps{}.tickIntervalMs) {
    // The sink serves the whole process, so the earlier one is kept to be put back.
    previous = SetAppLogSink([this](const std::string& line) { log.push_back(line); });
    OnboardingCoordinator::Deps deps;
    deps.tickIntervalMs = tickIntervalMs;
    deps.inputs = [this] { return inputs; };
    deps.fetchVersion = [this]() -> std::optional<int64_t> {
      ++fetches;
      return version;
    };
    coordinator = std::make_unique<OnboardingCoordinator>(std::move(deps));
    coordinator->setOpen([this] { ++opens; });
  }
  // Runs before the members are destroyed, so nothing can be logged into a `log` that is already
  // gone.
  ~CoordinatorScene() { SetAppLogSink(previous); }
  void tick() {
    bool done = false;
    coordinator->tick([&] { done = true; });
    ASSERT_TRUE(WaitFor([&] { return done; }));
  }
  // Counts whole lines that match exactly, not lines that merely contain the text.
  int lines(const std::string& text) const { return static_cast<int>(std::count(log.begin(), log.end(), text)); }
};

TEST(OnboardingCoordinator, OpensTheWizardOnceForAFreshPersonalInstall) {
  CoordinatorScene scene;
  scene.tick();
  EXPECT_EQ(scene.opens, 1);
  EXPECT_TRUE(scene.coordinator->finished());
  EXPECT_EQ(scene.lines("Onboarding: opening the first-run wizard"), 1);
  // A finished coordinator still calls back, so this wait ends, but it neither asks for the
  // version again nor opens a second time.
  scene.tick();
  EXPECT_EQ(scene.opens, 1);
  EXPECT_EQ(scene.fetches, 1);
}

TEST(OnboardingCoordinator, WaitsOrStopsWithoutOpening) {
  struct Case {
    const char* name;
    std::function<void(CoordinatorScene&)> setup;
    // Fetches per tick as long as the coordinator isn't finished. The local conditions are checked
    // before the daemon is asked, so those rows have 0.
    int fetches;
    bool finished;
  } cases[] = {
      {"team", [](CoordinatorScene& s) { s.inputs.edition = Edition::team; }, 0, false},
      {"degraded", [](CoordinatorScene& s) { s.inputs.daemonReachable = false; }, 0, false},
      {"gate closed", [](CoordinatorScene& s) { s.inputs.gateOpen = false; }, 0, false},
      {"rules missing", [](CoordinatorScene& s) { s.inputs.localPolicyStatus = "missing"; }, 0, false},
      {"done before", [](CoordinatorScene& s) { s.inputs.onboardingDone = true; }, 0, true},
      {"saved policy", [](CoordinatorScene& s) { s.version = 5; }, 1, true},
      {"request fails", [](CoordinatorScene& s) { s.version.reset(); }, 1, false},
      {"negative version", [](CoordinatorScene& s) { s.version = -1; }, 1, false},
  };
  for (const Case& c : cases) {
    CoordinatorScene scene;
    c.setup(scene);
    scene.tick();
    scene.tick();
    EXPECT_EQ(scene.opens, 0) << c.name;
    // Two ticks were run. "saved policy" finishes on the first and stays at 1; "request fails"
    // asks again on the second, 1 * 2 = 2.
    EXPECT_EQ(scene.fetches, c.finished ? c.fetches : c.fetches * 2) << c.name;
    // Not finished means it may still open later, for instance once the gate opens. A negative
    // version counts as no usable answer, so it is retried like a failed request.
    EXPECT_EQ(scene.coordinator->finished(), c.finished) << c.name;
  }
}

TEST(OnboardingCoordinator, PreferenceSetDuringTheRequestFinishesWithoutOpening) {
  CoordinatorScene scene;
  std::atomic<bool> release{false};
  OnboardingCoordinator::Deps deps;
  deps.inputs = [&] { return scene.inputs; };
  deps.fetchVersion = [&]() -> std::optional<int64_t> {
    while (!release) std::this_thread::yield();
    return 0;
  };
  OnboardingCoordinator coordinator(std::move(deps));
  int opens = 0;
  coordinator.setOpen([&] { ++opens; });
  bool done = false;
  // Returns with the fetch still held back, so the inputs read so far say that onboarding isn't
  // done.
  coordinator.tick([&] { done = true; });
  // Changed before `release`, so the answer can arrive only after the preference is set. A version
  // of 0 would open the wizard, so the inputs must be read again once the answer is in.
  scene.inputs.onboardingDone = true;
  release = true;
  ASSERT_TRUE(WaitFor([&] { return done; }));
  EXPECT_EQ(opens, 0);
  EXPECT_TRUE(coordinator.finished());
}

TEST(OnboardingCoordinator, StartTwiceRunsOneLoop) {
  EXPECT_EQ(OnboardingCoordinator::Deps{}.tickIntervalMs, 2000);
  // The loop's cadence is the scene's 50 ms instead of the shipped 2 s.
  CoordinatorScene scene(50);
  // Shut before start(), so the first rounds can't open anything and the opening must come from a
  // later one.
  scene.inputs.gateOpen = false;
  scene.coordinator->start();
  // The second call must not add a loop or disturb the first.
  scene.coordinator->start();
  EXPECT_TRUE(scene.coordinator->isStarted());
  scene.inputs.gateOpen = true;
  // The loop picks up the open gate by itself.
  ASSERT_TRUE(WaitFor([&] { return scene.opens == 1; }, std::chrono::seconds(10)));
  // The round that found the gate open asked once and finished. A second loop could have sent a
  // request of its own.
  EXPECT_EQ(scene.fetches, 1);
}

}  // namespace
}  // namespace vantorell::menu
