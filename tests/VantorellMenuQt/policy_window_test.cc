// The policy editor inside the main window: reading an import file (size
// from the open file, bounded read), the backup written beside it (never
// through a planted link), the import staged and confirmed through its sheet,
// the unsaved-changes footer, the discard confirmation, the close guard and
// the quit guard, each alert answered as a user would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "VantorellMenu/AppKit/AppDelegate.h"
#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Utilities/DateStamps.h"
#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/PolicyImport.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/ViewModels/UnsavedChangesTexts.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Composites/HeaderStrip.h"
#include "VantorellMenu/Views/ImportConfirmDialog.h"
#include "VantorellMenu/Views/Modals/PasswordPromptDialog.h"
#include "VantorellMenu/Views/Modals/PolicyDiffRows.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Sidebar/MainSidebar.h"
#include "VantorellMenu/Views/WindowChromeFooter.h"
#include "support/AlertDriver.h"
#include "support/DaemonScene.h"
#include "support/FakeAuthorizationServices.h"
#include "support/PolicyScene.h"
#include "support/ScriptedLAContext.h"

namespace vantorell::menu {
namespace {

using testing::AnswerNextAlert;
using testing::WhenShown;
using testing::DaemonScene;
using testing::PolicyScene;
using testing::TempDir;
using testing::WaitFor;

const char kLivePolicy[] =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"keep","path":"/keep/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
    R"("network_rules":[],"agents":[]})";
const char kImported[] =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"keep","path":"/keep/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"},)"
    R"({"id":"ssh","path":"/Users/ana/.ssh/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
    R"("network_rules":[],"agents":[]})";

FileRule Rule(const std::string& id, const std::string& path) {
  FileRule r;
  r.id = id;
  r.path = path;
  return r;
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ImportFailure(const std::string& path) {
  try {
    ReadPolicyImportFile(path);
  } catch (const ImportError& e) {
    return "import: " + e.errorDescription();
  } catch (const ImportReadError&) {
    return "read";
  }
  return "ok";
}

TEST(PolicyImportFile, SizeComesFromTheOpenFileAndTheReadIsBounded) {
  TempDir dir;
  // A sparse 64 GiB file: refused from its size alone; reading it first
  // would exhaust memory long before the size check.
  const std::string huge = dir.path() + "/huge.json";
  int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{64} << 30), 0);
  ::close(fd);
  WriteText(dir.path() + "/ok.json", kImported);
  WriteText(dir.path() + "/limit.json", std::string(PolicyJSON::kMaxImportBytes + 1, ' '));
  WriteText(dir.path() + "/bad.json", "{ not json");
  // Destinations the daemon would refuse are refused before the confirmation.
  auto network = [&](const std::string& name, const std::string& destination) {
    WriteText(dir.path() + "/" + name,
              R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[],"agents":[],)"
              R"("network_rules":[{"id":"block","action":"deny","no_event":false,"enabled":true,"source":"local",)"
              R"("destinations":[)" + destination + "]}]}");
  };
  network("spaced.json", R"({"ip":"10.9.0.1 "})");
  network("zeros.json", R"({"cidr":"010.009.000.000/16"})");
  network("ipv6.json", R"({"ip":"2001:db8::1"})");
  const std::string refused = "import: The file's network rule \"block\" cannot be imported: ";
  struct {
    std::string name;
    std::string want;
  } cases[] = {
      {"huge.json", "import: File too large (68719476736 bytes \u2014 at most " +
                        std::to_string(PolicyJSON::kMaxImportBytes) + " bytes can be imported)."},
      {"limit.json", "import: File too large (" + std::to_string(PolicyJSON::kMaxImportBytes + 1) +
                         " bytes \u2014 at most " + std::to_string(PolicyJSON::kMaxImportBytes) +
                         " bytes can be imported)."},
      {"ok.json", "ok"},
      {"bad.json", "import: " + ImportError::decode().errorDescription()},
      {"spaced.json", refused + "The ip \"10.9.0.1 \" is no IP address: an IPv4 address is four numbers 0-255 "
                                "without leading zeros or spaces (10.9.0.1), an IPv6 address is written in its "
                                "shortest lower-case form (2001:db8::1)."},
      {"zeros.json", refused + "The cidr \"010.009.000.000/16\" is no range: its address is not four numbers "
                               "0-255 without leading zeros or spaces."},
      {"ipv6.json", "ok"},
      {"missing.json", "read"},
      {"", "read"},  // the folder itself
  };
  for (const auto& c : cases) EXPECT_EQ(ImportFailure(dir.path() + "/" + c.name), c.want) << c.name;
  EXPECT_EQ(ReadPolicyImportFile(dir.path() + "/ok.json").fileRules.size(), 2u);
}

TEST(PolicyBackupFile, ReplacesALinkInsteadOfWritingThroughIt) {
  TempDir dir;
  const std::string victim = dir.path() + "/victim.txt";
  WriteText(victim, "precious");
  const std::string backup = dir.path() + "/orvane-policy-backup-2026-12-31T21-07-09.json";
  ASSERT_EQ(::symlink(victim.c_str(), backup.c_str()), 0);
  ASSERT_TRUE(WritePolicyBackup(backup, "{}\n"));
  EXPECT_EQ(ReadText(victim), "precious");
  struct stat st {};
  ASSERT_EQ(::lstat(backup.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadText(backup), "{}\n");
  // Only the two files: no temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);

  // Where the name cannot be taken, the write fails and leaves nothing.
  std::filesystem::create_directories(dir.path() + "/taken.json/inner");
  EXPECT_FALSE(WritePolicyBackup(dir.path() + "/taken.json", "{}\n"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);

  std::tm t{};
  t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 21, t.tm_min = 7, t.tm_sec = 9, t.tm_isdst = -1;
  EXPECT_EQ(PolicyBackupPathBeside("/Users/ana/Downloads/policy.json", std::mktime(&t)),
            "/Users/ana/Downloads/orvane-policy-backup-2026-12-31T21-07-09.json");
}

// The window over a status scene (personal edition, healthy) and a policy
// scene that keeps the live policy.
class PolicyWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policyScene_.setLive(4, kLivePolicy);
    StatusViewModel::Options o;
    o.socketPath = statusScene_.socketPath();
    o.pollInterval = std::chrono::milliseconds(10);
    vm_ = std::make_unique<StatusViewModel>(prefs_, o);
    bg_ = std::make_unique<BreakGlassViewModel>(statusScene_.socketPath());
    events_ = std::make_unique<EventsViewModel>(statusScene_.socketPath());
    model_ = std::make_unique<MainWindowModel>(*vm_, *bg_, *events_);
    policy_ = std::make_unique<PolicyViewModel>(
        PolicyViewModel::Options{policyScene_.socketPath(), rights_, {}});
    model_->attachPolicy(*policy_);
    MainWindow::Actions actions;
    actions.chooseImportFile = [this](QWidget*) { return chosen_; };
    window_ = std::make_unique<MainWindow>(*model_, tokens::Scheme::light, actions);
    window_->show();
    vm_->start();
    ASSERT_TRUE(WaitFor([&] { return model_->canSubmitEdits() && policy_->localPolicyVersion() == 4; }));
  }

  // Imports `file` through the sidebar and waits for the confirmation sheet.
  ImportConfirmDialog* StageImport(const std::string& file) {
    chosen_ = file;
    window_->sidebar()->clickRow("Import\u2026");
    WaitFor([&] { return window_->importDialog() != nullptr; });
    return window_->importDialog();
  }

  bool FooterShown() const { return window_->footer() && window_->footer()->isVisible(); }

  // The policy-write right: answered at once unless a test holds it.
  HeldCheck heldRight_;
  std::shared_ptr<HeldAuthority> rights_ = std::make_shared<HeldAuthority>(heldRight_, false);
  TempDir dir_;
  DaemonScene statusScene_;
  PolicyScene policyScene_;
  PreferencesStore prefs_{dir_.path() + "/prefs.json"};
  std::unique_ptr<StatusViewModel> vm_;
  std::unique_ptr<BreakGlassViewModel> bg_;
  std::unique_ptr<EventsViewModel> events_;
  std::unique_ptr<MainWindowModel> model_;
  std::unique_ptr<PolicyViewModel> policy_;
  std::unique_ptr<MainWindow> window_;
  std::optional<std::string> chosen_;
};

// The window as the application keeps it (deleted on close), with a draft,
// closed with "Save & Apply" answered: the save waits at the held right and
// the window stays open. The window is deleted at the end if still there.
class SaveLandingUnderADialog : public PolicyWindowTest {
 protected:
  void SetUp() override {
    PolicyWindowTest::SetUp();
    window = window_.release();
    window->setAttribute(Qt::WA_DeleteOnClose);
    rights_->setHolding(true);
    ASSERT_TRUE(policy_->addDenyFile(Rule("r1", "/secret/**")));
    ASSERT_TRUE(WaitFor([&] { return FooterShown(); }));
    auto seen = AnswerNextAlert("Save & Apply");
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(WaitFor([&] { return seen->shown; }));
    ASSERT_TRUE(WaitFor([&] { return heldRight_.entered(); }));
    ASSERT_TRUE(window && window->isVisible());
  }
  void TearDown() override {
    heldRight_.release();
    delete window.data();
  }
  bool FooterShown() const { return window && window->footer()->isVisible(); }

  QPointer<MainWindow> window;
};

TEST_F(PolicyWindowTest, ConfirmedImportBacksUpTheLivePolicyAndShowsTheFooter) {
  const std::string folder = dir_.path() + "/downloads";
  std::filesystem::create_directories(folder);
  WriteText(folder + "/policy.json", kImported);
  EXPECT_FALSE(FooterShown());
  EXPECT_FALSE(window_->isWindowModified());

  // Cancelling the sheet writes nothing and leaves the editor alone.
  ImportConfirmDialog* sheet = StageImport(folder + "/policy.json");
  ASSERT_NE(sheet, nullptr);
  sheet->cancelButton()->click();
  ASSERT_TRUE(WaitFor([&] { return window_->importDialog() == nullptr; }));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  EXPECT_FALSE(policy_->isDirty());

  sheet = StageImport(folder + "/policy.json");
  ASSERT_NE(sheet, nullptr);
  const std::string backup = model_->imports()->pending()->backupPath;
  EXPECT_TRUE(sheet->visibleTexts().contains(QString::fromStdString(backup)));
  EXPECT_EQ(sheet->diffRows()->counts(), (QStringList{"1", "0", "0", "0"}));
  EXPECT_EQ(sheet->draftWarning(), nullptr);
  const std::string name = std::filesystem::path(backup).filename().string();
  ASSERT_EQ(name.size(), std::string("orvane-policy-backup-2026-12-31T21-07-09.json").size()) << name;
  EXPECT_EQ(name.rfind("orvane-policy-backup-", 0), 0u);
  EXPECT_EQ(std::filesystem::path(backup).parent_path(), folder);
  sheet->confirmButton()->click();

  ASSERT_TRUE(WaitFor([&] { return FooterShown(); }));
  EXPECT_EQ(window_->footer()->text(), "1 unsaved change \u2014 auth required on save");
  EXPECT_TRUE(window_->footer()->saveButton()->isEnabled());
  // The title bar carries the edited mark exactly while the draft exists.
  EXPECT_TRUE(window_->isWindowModified());
  // The backup holds the saved policy (not the import), keys sorted.
  EXPECT_EQ(ReadText(backup), PolicyJSON::exportJSON(*policy_->localPolicy(), true));
  const std::string text = ReadText(backup);
  EXPECT_LT(text.find("\"file_rules\""), text.find("\"network_rules\""));
  EXPECT_LT(text.find("\"network_rules\""), text.find("\"process_rules\""));
  EXPECT_EQ(text.find("/Users/ana/.ssh"), std::string::npos);
  EXPECT_EQ(policy_->draft()->policy.fileRules.size(), 2u);
  EXPECT_TRUE(window_->header()->errorText().isEmpty());

  model_->discardDraft();
  EXPECT_TRUE(WaitFor([&] { return !window_->isWindowModified(); }));
}

TEST_F(PolicyWindowTest, ImportThatCannotBeBackedUpIsCancelled) {
  const std::string folder = dir_.path() + "/locked";
  std::filesystem::create_directories(folder);
  WriteText(folder + "/policy.json", kImported);
  ImportConfirmDialog* sheet = StageImport(folder + "/policy.json");
  ASSERT_NE(sheet, nullptr);
  // The folder turns read-only before the confirmation. The superuser writes
  // anyway, so the backup's name is also taken by a folder.
  std::filesystem::create_directories(model_->imports()->pending()->backupPath + "/inner");
  ::chmod(folder.c_str(), 0555);
  sheet->confirmButton()->click();
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(WaitFor([&] { return !window_->header()->errorText().isEmpty(); }));
  EXPECT_EQ(window_->header()->errorText(), "Backup failed; import cancelled to avoid data loss.");
  EXPECT_FALSE(policy_->isDirty());
  EXPECT_FALSE(FooterShown());

  // An unreadable file is reported without staging anything.
  chosen_ = folder + "/missing.json";
  window_->runImportPanel();
  EXPECT_EQ(window_->header()->errorText(), "Could not read the selected file.");
  EXPECT_EQ(window_->importDialog(), nullptr);
}

TEST_F(PolicyWindowTest, FooterDiscardAsksFirst) {
  ASSERT_TRUE(policy_->addDenyFile(Rule("r1", "/secret/**")));
  ASSERT_TRUE(WaitFor([&] { return FooterShown(); }));
  auto seen = AnswerNextAlert("Cancel");
  window_->footer()->discardButton()->click();
  ASSERT_TRUE(WaitFor([&] { return seen->shown; }));
  EXPECT_EQ(seen->text, "Discard 1 change?");
  EXPECT_EQ(seen->informativeText, "This cannot be undone.");
  EXPECT_EQ(seen->buttons, (QStringList{"Cancel", "Discard"}));
  EXPECT_TRUE(policy_->isDirty());

  seen = AnswerNextAlert("Discard");
  window_->footer()->discardButton()->click();
  ASSERT_TRUE(WaitFor([&] { return seen->shown; }));
  EXPECT_FALSE(policy_->isDirty());
  EXPECT_FALSE(FooterShown());

  // Clean again: the window closes without asking.
  auto unasked = AnswerNextAlert("Cancel");
  EXPECT_TRUE(window_->close());
  EXPECT_FALSE(unasked->shown);
  unasked->disarm();
}

TEST_F(PolicyWindowTest, CloseGuardAsksAboutTheDraft) {
  FileRule rule;
  rule.id = "r1";
  rule.path = "/secret/**";
  rule.action = RuleAction::deny;
  ASSERT_TRUE(policy_->addDenyFile(rule));
  ASSERT_TRUE(WaitFor([&] { return FooterShown(); }));

  // Cancel keeps the window and the draft.
  auto cancelled = AnswerNextAlert("Cancel");
  EXPECT_FALSE(window_->close());
  ASSERT_TRUE(WaitFor([&] { return cancelled->shown; }));
  EXPECT_EQ(cancelled->text, "Save changes to your policy?");
  EXPECT_EQ(cancelled->informativeText, "Your edits will be lost if you don't save them.");
  EXPECT_EQ(cancelled->buttons, (QStringList{"Cancel", "Discard Changes", "Save & Apply"}));
  EXPECT_EQ(cancelled->defaultButton, "Save & Apply");
  EXPECT_EQ(cancelled->escapeButton, "Cancel");
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(policy_->isDirty());

  // A failing save keeps the window, its draft and footer; the header shows why.
  policyScene_.setSaveReply(R"({"ok":false,"error":"disk full","code":"E_WRITE"})");
  auto seen = AnswerNextAlert("Save & Apply");
  EXPECT_FALSE(window_->close());
  ASSERT_TRUE(WaitFor([&] { return !window_->header()->errorText().isEmpty(); }));
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(policy_->isDirty());
  EXPECT_TRUE(FooterShown());

  // Discard closes on the answer, without the draft.
  seen = AnswerNextAlert("Discard Changes");
  EXPECT_FALSE(window_->close());
  ASSERT_TRUE(WaitFor([&] { return seen->shown; }));
  EXPECT_FALSE(window_->isVisible());
  EXPECT_FALSE(policy_->isDirty());
}

TEST_F(PolicyWindowTest, SuccessfulSaveClosesTheWindow) {
  ASSERT_TRUE(policy_->addDenyFile(Rule("r1", "/secret/**")));
  auto seen = AnswerNextAlert("Save & Apply");
  EXPECT_FALSE(window_->close());
  ASSERT_TRUE(WaitFor([&] { return seen->shown; }));
  ASSERT_TRUE(WaitFor([&] { return !window_->isVisible(); }));
  EXPECT_EQ(policyScene_.liveVersion(), 5);
  EXPECT_FALSE(policy_->isDirty());
}

// A close answered "Save & Apply" waits for its save; an edit made while
// that save was on its way is asked about again rather than closed over.
TEST_F(PolicyWindowTest, AnEditMadeDuringTheClosesSaveIsAskedAboutAgain) {
  ASSERT_TRUE(policy_->addDenyFile(Rule("r1", "/secret/**")));
  rights_->setHolding(true);
  auto seen = AnswerNextAlert("Save & Apply");
  EXPECT_FALSE(window_->close());
  ASSERT_TRUE(WaitFor([&] { return heldRight_.entered(); }));
  ASSERT_TRUE(seen->shown);
  ASSERT_TRUE(policy_->addDenyFile(Rule("r2", "/later/**")));
  auto again = AnswerNextAlert("Discard Changes");
  heldRight_.release();
  ASSERT_TRUE(WaitFor([&] { return again->shown; }));
  EXPECT_EQ(again->text, "Save changes to your policy?");
  EXPECT_EQ(policyScene_.liveVersion(), 5);
  const std::vector<std::string> saves = policyScene_.requestsFor("set_local_policy");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].find("/later/**"), std::string::npos);
  // Discard answered the second question: the window closes without the edit.
  ASSERT_TRUE(WaitFor([&] { return !window_->isVisible(); }));
  EXPECT_FALSE(policy_->isDirty());
}

TEST(QuitGuard, AsksWithItsOwnTextAndCancelKeepsRunning) {
  AppDelegate delegate(true, {});
  bool dirty = true;
  int discarded = 0, terminated = 0;
  delegate.dirtyChecker = [&] { return dirty; };
  delegate.discardHandler = [&] { ++discarded, dirty = false; };
  delegate.saveHandler = [](std::function<void(bool)> done) { done(false); };

  auto seen = AnswerNextAlert("Cancel");
  delegate.requestQuit([&] { ++terminated; });
  ASSERT_TRUE(WaitFor([&] { return seen->shown; }));
  EXPECT_EQ(seen->text, "Save changes to your policy?");
  EXPECT_EQ(seen->informativeText, "Your edits will be lost if you quit without saving.");
  EXPECT_EQ(seen->buttons, (QStringList{"Cancel", "Discard Changes", "Save & Apply"}));
  EXPECT_EQ(terminated, 0);

  seen = AnswerNextAlert("Save & Apply");  // the save fails: still running
  delegate.requestQuit([&] { ++terminated; });
  ASSERT_TRUE(WaitFor([&] { return seen->shown; }));
  EXPECT_EQ(terminated, 0);

  // The quit waits for the answer: a second Quit meanwhile asks nothing more.
  seen = AnswerNextAlert("Discard Changes");
  delegate.requestQuit([&] { ++terminated; });
  delegate.requestQuit([&] { ++terminated; });
  EXPECT_EQ(terminated, 0);
  ASSERT_TRUE(WaitFor([&] { return seen->shown; }));
  EXPECT_EQ(discarded, 1);
  EXPECT_EQ(terminated, 1);

  delegate.requestQuit([&] { ++terminated; });  // clean: no question
  EXPECT_EQ(terminated, 2);
}

// A save started from the footer waits at the held right while the user
// quits. The quit guard is wired as the application wires it.
class QuitDuringASave : public PolicyWindowTest {
 protected:
  void SetUp() override {
    PolicyWindowTest::SetUp();
    delegate_.dirtyChecker = [this] { return model_->isDirty(); };
    delegate_.saveHandler = [this](std::function<void(bool)> done) { model_->saveIfAllowed(std::move(done)); };
    delegate_.discardHandler = [this] { model_->discardDraft(); };
    delegate_.saveInFlight = [this] { return model_->saveInFlight(); };
    rights_->setHolding(true);
    ASSERT_TRUE(policy_->addDenyFile(Rule("r1", "/secret/**")));
    ASSERT_TRUE(WaitFor([&] { return FooterShown(); }));
    QTest::mouseClick(window_->footer()->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return heldRight_.entered(); }));
  }
  void TearDown() override { heldRight_.release(); }

  // With an edit made after the save was sent, the window hidden, Quit
  // answered "Save & Apply" and the held save then answered `saveReply`
  // (none: accepted): how many times the application quit.
  int QuitWithSaveAndApply(std::optional<std::string> saveReply) {
    policyScene_.setSaveReply(std::move(saveReply));
    EXPECT_TRUE(policy_->addDenyFile(Rule("r2", "/later/**")));
    window_->hide();
    int terminated = 0;
    auto seen = AnswerNextAlert("Save & Apply");
    delegate_.requestQuit([&] { ++terminated; });
    EXPECT_TRUE(WaitFor([&] { return seen->shown; }));
    EXPECT_EQ(seen->informativeText, QString::fromUtf8(kQuitDuringSaveMessage));
    EXPECT_EQ(terminated, 0);
    heldRight_.release();
    EXPECT_TRUE(WaitFor([&] { return !model_->saveInFlight() && (terminated > 0 || window_->isVisible()); }));
    return terminated;
  }

  AppDelegate delegate_{true, [this] {
                          AppDelegate::Surfaces s;
                          s.showMain = [this] { window_->show(); };
                          return s;
                        }()};
};

TEST_F(QuitDuringASave, SaveAndApplyWaitsForItThenSavesWhatIsLeftAndQuits) {
  EXPECT_EQ(QuitWithSaveAndApply(std::nullopt), 1);
  EXPECT_EQ(policyScene_.liveVersion(), 6);
  const std::vector<std::string> saves = policyScene_.requestsFor("set_local_policy");
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[0].find("/later/**"), std::string::npos);
  EXPECT_NE(saves[1].find("/later/**"), std::string::npos);
  EXPECT_FALSE(policy_->isDirty());
}

TEST_F(QuitDuringASave, ARefusedSaveKeepsTheApplicationAndShowsWhy) {
  EXPECT_EQ(QuitWithSaveAndApply(R"({"ok":false,"error":"disk full","code":"E_WRITE"})"), 0);
  EXPECT_EQ(policyScene_.liveVersion(), 4);
  EXPECT_EQ(policyScene_.requestsFor("set_local_policy").size(), 1u);
  // The window comes back with the draft and the refusal.
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->header()->errorText(), "disk full");
  EXPECT_TRUE(policy_->isDirty());
}

// The footer's Discard while the save is on its way: the confirmation says
// that what the save carries still goes live, and it does.
TEST_F(QuitDuringASave, DiscardPromisesOnlyWhatItCanStillUndo) {
  ASSERT_TRUE(policy_->addDenyFile(Rule("r2", "/later/**")));
  auto seen = AnswerNextAlert("Discard");
  QTest::mouseClick(window_->footer()->discardButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return seen->shown; }));
  EXPECT_EQ(seen->text, "Discard changes not yet sent?");
  EXPECT_EQ(seen->informativeText, QString::fromUtf8(kDiscardDuringSaveMessage));
  EXPECT_FALSE(policy_->isDirty());
  heldRight_.release();
  ASSERT_TRUE(WaitFor([&] { return policyScene_.liveVersion() == 5 && !model_->saveInFlight(); }));
  const std::string sent = policyScene_.requestsFor("set_local_policy").back();
  EXPECT_NE(sent.find("/secret/**"), std::string::npos);
  EXPECT_EQ(sent.find("/later/**"), std::string::npos);
  EXPECT_FALSE(policy_->isDirty());
}

// The footer's Discard, pressed while the close-started save is in flight:
// the save lands while the confirmation is up. The window waits for its
// answer, then closes and goes. Nothing goes inside the click.
TEST_F(SaveLandingUnderADialog, TheWindowWaitsForTheDiscardConfirmsAnswer) {
  QPointer<QMessageBox> confirm;
  WhenShown landing([](QWidget* w) { return w->objectName() == "discardConfirm"; },
                    [&] {
                      confirm = window->findChild<QMessageBox*>("discardConfirm");
                      heldRight_.release();
                    });
  KitButton* discard = window->footer()->discardButton();
  auto freedInItsEvent = std::make_shared<bool>(false);
  auto watch = QObject::connect(discard, &QObject::destroyed, [freedInItsEvent] { *freedInItsEvent = true; });
  QTest::mouseClick(discard, Qt::LeftButton);
  QObject::disconnect(watch);
  EXPECT_FALSE(*freedInItsEvent);
  ASSERT_TRUE(WaitFor([&] { return policyScene_.liveVersion() == 5 && !model_->saveInFlight(); }));
  QCoreApplication::processEvents();
  ASSERT_TRUE(window) << "the window went under the confirmation";
  ASSERT_TRUE(confirm && confirm->isVisible());
  QTest::mouseClick(confirm->escapeButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !window; }));
  EXPECT_TRUE(confirm.isNull());
  EXPECT_FALSE(policy_->isDirty());  // saved, not discarded
  EXPECT_EQ(policyScene_.liveVersion(), 5);
}

// The owner check (a worker thread) asks the password while the close-started
// save is in flight: the save lands under the prompt. The window waits for
// the prompt's answer, which the check hears as given; then the window goes.
TEST_F(SaveLandingUnderADialog, ThePasswordPromptIsAnsweredBeforeTheWindowGoes) {
  window->activateWindow();
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == window; }));
  QPointer<PasswordPromptDialog> prompt;
  WhenShown landing([](QWidget* w) { return qobject_cast<PasswordPromptDialog*>(w) != nullptr; },
                    [&] {
                      for (QWidget* w : QApplication::topLevelWidgets()) {
                        if (auto* p = qobject_cast<PasswordPromptDialog*>(w)) prompt = p;
                      }
                      heldRight_.release();
                    });
  std::promise<std::optional<std::string>> asked;
  std::future<std::optional<std::string>> answer = asked.get_future();
  std::thread check([&asked] { asked.set_value(AskAccountPassword("Enter your password.", {})); });
  const bool landed = WaitFor([&] { return policyScene_.liveVersion() == 5 && !model_->saveInFlight(); });
  QCoreApplication::processEvents();
  const bool waited = window && prompt && prompt->isVisible();
  if (prompt) {
    prompt->passwordField()->setText(QStringLiteral("pw"));
    QTest::mouseClick(prompt->okButton(), Qt::LeftButton);
  }
  const bool answered =
      WaitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  if (!answered && prompt) prompt->reject();  // the check must not outlive the test
  check.join();
  ASSERT_TRUE(landed);
  EXPECT_TRUE(waited) << "the window went under the prompt";
  ASSERT_TRUE(answered);
  EXPECT_EQ(answer.get(), std::optional<std::string>("pw"));
  EXPECT_TRUE(WaitFor([&] { return !window; }));
  EXPECT_EQ(policyScene_.liveVersion(), 5);
}

}  // namespace
}  // namespace vantorell::menu
