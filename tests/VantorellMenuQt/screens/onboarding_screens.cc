// The setup checklist window (fresh machine, Full Disk Access needed, restart
// note) and the first-run wizard in each phase and on each page, over a
// scripted daemon source and saver.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Onboarding/OnboardingWizardModel.h"
#include "VantorellMenu/Onboarding/SetupState.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardView.h"
#include "VantorellMenu/Views/Setup/SetupWindow.h"
#include "screens/ScreenKit.h"
#include "support/DaemonScene.h"
#include "support/OnboardingScripts.h"

namespace vantorell::menu {
namespace {

using SEKind = SystemExtensionState::Status::Kind;
using Page = OnboardingWizardModel::Page;
using PhaseKind = OnboardingWizardModel::Phase::Kind;

// The steps come from SetupState::compute rather than being written by hand, so each picture shows
// what the real rules make of the given extension state, reboot flag, protection and filter state.
bool RenderSetup(const QString& out, const QString& name, SEKind se, bool reboot, ProtectionState protection,
                 FirstRunUiState::Kind filter) {
  QWidget window;
  window.setAutoFillBackground(true);
  QPalette pal = window.palette();
  // The background is set through the window's own palette, because this window does not go
  // through ThemePalette::apply. The list gets the same scheme through its constructor, so the two
  // have to name the same one.
  pal.setColor(QPalette::Window, ToQColor(ThemePalette(screens::PassScheme()).surface().bg));
  window.setPalette(pal);
  window.setMinimumSize(460, 320);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  // It is created without a parent. Adding it to the layout below makes the window its parent, and
  // the window then deletes it.
  auto* list = new SetupWindow(ThemePalette(screens::PassScheme()), nullptr);
  list->setStepSet(SetupState::compute({se, {}}, reboot, protection, {filter, {}}, std::nullopt, Edition::personal));
  // Top alignment keeps the list at its natural height. Without it, the layout would stretch the
  // list to fill the window's minimum height of 320.
  layout->addWidget(list, 0, Qt::AlignTop);
  return screens::Save(screens::Grab(window), out, name);
}

// The action is deny for both kinds of rule. Only a sensitive rule carries the vendor group; for
// the others the optional stays empty.
FileRule Rule(std::string id, std::string path, bool sensitive) {
  FileRule r;
  r.id = std::move(id);
  r.path = std::move(path);
  r.action = RuleAction::deny;
  if (sensitive) r.vendorGroup = std::string("sensitive-home-dirs");
  return r;
}

// A home with SSH keys, AWS credentials and two project folders, a starter
// with their protections and one saved added tool.
struct WizardStage {
  QTemporaryDir dir;
  // The path is made canonical because a temporary directory can sit behind a symbolic link, and
  // two spellings of one home would not compare equal. The order of the members matters too: home
  // reads dir, and prefs reads home, so each must be declared after the one it uses.
  std::string home = QDir(dir.path()).canonicalPath().toStdString();
  std::shared_ptr<testing::ScriptedOnboardingSource> source = std::make_shared<testing::ScriptedOnboardingSource>();
  testing::ScriptedWizardSaver saver;
  PreferencesStore prefs{home + "/prefs.json"};
  // The model is built over the source, saver and prefs above, and the view over the model.
  // Members are destroyed in reverse order, so the view goes first, then the model, then the
  // things the model was given.
  std::unique_ptr<OnboardingWizardModel> model;
  std::unique_ptr<OnboardingWizardView> view;

  // Without a starter the status reads "missing", no starter policy is set, and the saved policy
  // gets one ungrouped rule instead. The scripted answers can still be changed after construction,
  // as long as that happens before the model loads them.
  explicit WizardStage(bool withStarter = true) {
    QDir(QString::fromStdString(home)).mkpath(QStringLiteral(".ssh"));
    QDir(QString::fromStdString(home)).mkpath(QStringLiteral("code"));
    QDir(QString::fromStdString(home)).mkpath(QStringLiteral("Projects"));
    QFile known(QString::fromStdString(home + "/.ssh/known_hosts"));
    // Opening the file for writing is enough to create it; it stays empty.
    if (known.open(QIODevice::WriteOnly)) known.close();
    source->info.ok = true;
    source->info.home = home;
    source->info.starterStatus = withStarter ? "ok" : "missing";
    LocalPolicy starter;
    // Five rules carry the vendor group and "other" does not, so the starter holds both kinds.
    starter.fileRules = {Rule("deny-ssh", "/Users/*/.ssh/**", true), Rule("deny-aws", "/Users/*/.aws/**", true),
                         Rule("deny-kube", "/Users/*/.kube/config", true), Rule("deny-npmrc", "/Users/*/.npmrc", true),
                         Rule("deny-custom-x", "/Users/*/.x/**", true), Rule("other", "/opt/secret/**", false)};
    if (withStarter) source->info.starter = starter;
    // Presence is scripted here and not read from the disk: deny-aws is marked present although
    // the stage creates no .aws folder. deny-kube and deny-npmrc have no entry at all, unlike src
    // below, which is listed as false.
    source->info.catalogPresent = {{"deny-ssh", true}, {"deny-aws", true}, {"deny-custom-x", true}};
    source->info.suggestionsPresent = {{"code", true}, {"Projects", true}, {"src", false}};
    source->policy.ok = true;
    LocalAgent mine;
    mine.name = "mytool";
    mine.displayName = std::string("My Tool");
    source->policy.policy.agents.push_back(mine);
    if (!withStarter) source->policy.policy.fileRules = {Rule("other", "/opt/secret/**", false)};
  }

  // This must run before load() or save(), as both use the model or the view it creates. A source
  // passed in replaces the scripted one, and whatever is set on the scripted source then has no
  // effect.
  void open(std::shared_ptr<OnboardingDataSource> from = nullptr) {
    model = std::make_unique<OnboardingWizardModel>(from ? from : source, saver, prefs);
    view = std::make_unique<OnboardingWizardView>(*model, BundledAgent::fallbackList(),
                                                  RunningTools{{"claude", "cursor"}, std::nullopt}, nullptr,
                                                  screens::PassScheme());
    view->resize(640, 520);
  }
  // Any phase other than loading ends the wait, a blocked one included, so true means that loading
  // finished and not that it succeeded.
  bool load() {
    model->load();
    return testing::WaitFor([&] { return model->phase().kind != PhaseKind::loading; });
  }
  bool save(const QString& out, const QString& name) {
    // The size is set again for each picture, so a page that changed the view's size does not
    // alter the next one.
    view->resize(640, 520);
    view->show();
    QApplication::processEvents();
    return screens::Save(view->grab().toImage(), out, name);
  }
};

screens::RegisterScreens reg("onboarding", [](const QString& out) {
  bool ok = RenderSetup(out, "setup-window-fresh", SEKind::notActivated, false, {}, FirstRunUiState::Kind::notStarted);
  ok &= RenderSetup(out, "setup-window-fda-needed", SEKind::activated, false,
                    {ProtectionState::Kind::notProtected, std::string("needs_full_disk_access")},
                    FirstRunUiState::Kind::notStarted);
  ok &= RenderSetup(out, "setup-window-reboot-note", SEKind::activationPending, true, {},
                    FirstRunUiState::Kind::notStarted);

  {
    WizardStage stage;
    // load() is left out on purpose here: the view is grabbed while the model has not been asked
    // to load anything.
    stage.open();
    ok &= stage.save(out, "wizard-loading");
  }
  {
    WizardStage stage;
    // Nothing listens at this socket path, so the client's read fails and the model leaves the
    // loading phase without any data.
    stage.open(std::make_shared<CtlClient>(stage.home + "/no-such.sock"));
    // With && no picture is taken if the model is still loading, since it would show the wrong
    // phase under this name.
    ok &= stage.load() && stage.save(out, "wizard-blocked");
  }
  {
    WizardStage stage;
    // Version and rules are set before open() and load(), so the model reads them as the saved
    // policy. The agent added by the constructor stays in place, because only the file rules are
    // replaced.
    stage.source->policy.version = 3;
    stage.source->policy.policy.fileRules = {Rule("mine", "/opt/mine/**", false)};
    stage.open();
    ok &= stage.load();
    ok &= stage.save(out, "wizard-welcome");
    // From here on one model is carried through the pages. What a step adds, such as the denied
    // paths and the folder below, is still there in the later pictures, so moving a step changes
    // more than its own page.
    stage.model->setPage(Page::tools);
    ok &= stage.save(out, "wizard-tools");
    // The running list is empty and a reason is given in its place, which separates "not known"
    // from "nothing is running".
    stage.view->setRunning(RunningTools{{}, "Monitored list not read yet \u2014 the daemon is busy"});
    ok &= stage.save(out, "wizard-tools-running-not-known");
    stage.model->setPage(Page::sensitive);
    stage.model->addDenies({stage.home + "/notes.txt/", "/opt/secret-stuff/"});
    ok &= stage.save(out, "wizard-sensitive");
    stage.model->setPage(Page::folders);
    // This is one of the suggestions scripted as present, and the stage has created the folder on
    // disk.
    stage.model->addSuggestedFolder(stage.home + "/code");
    ok &= stage.save(out, "wizard-folders");
    stage.model->setPage(Page::done);
    ok &= stage.save(out, "wizard-done-with-demo");
  }
  {
    WizardStage stage(false);
    stage.open();
    ok &= stage.load();
    stage.model->setPage(Page::sensitive);
    ok &= stage.save(out, "wizard-starter-missing");
    stage.model->setPage(Page::done);
    ok &= stage.save(out, "wizard-done-no-starter");
  }
  {
    WizardStage stage;
    // The hold must be set before finish(), so that the save stays unanswered and the saving phase
    // lasts long enough to be grabbed.
    stage.saver.holdSave = true;
    stage.open();
    ok &= stage.load();
    stage.model->setPage(Page::done);
    stage.model->finish();
    ok &= testing::WaitFor([&] { return stage.model->phase().kind == PhaseKind::saving; });
    ok &= stage.save(out, "wizard-saving");
    stage.saver.holdSave = false;
    // The error is in place before the held save is let go, so the conflict is already scripted
    // when the model gets its answer.
    stage.saver.error = PolicyError(PolicyErrorKind::conflict, "conflict");
    // The check covers the case where no save was held. The wait below then decides whether the
    // conflict phase was reached, and a timeout turns ok false.
    if (stage.saver.heldSave) stage.saver.heldSave(false);
    ok &= testing::WaitFor([&] { return stage.model->phase().kind == PhaseKind::conflict; });
    ok &= stage.save(out, "wizard-conflict");
  }
  return ok;
});

}  // namespace
}  // namespace vantorell::menu
