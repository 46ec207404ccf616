// The started application on a real daemon while it holds no saved rules:
// started before the daemon (nothing read yet), or beside a daemon that
// will not send them (stored past today's bound at version 0 or 5). Every
// reader of the held policy says why in a plain sentence instead of taking
// it for an empty one: the rule tabs, their test bars and "View JSON",
// Export…, the AI Tools tab; no edit or save goes through and the stored
// file stays as it was. Once the late daemon is up the rules are read before
// any edit is possible, and a rule added and saved joins the stored ones.
// A daemon started again reads as not read until its rules are read again,
// and no save goes over rules it stores that the user has not seen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <string>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/HeldPolicy.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Composites/AIToolsList.h"
#include "VantorellMenu/Views/Composites/HeaderStrip.h"
#include "VantorellMenu/Views/Composites/LocalFileRulesList.h"
#include "VantorellMenu/Views/Composites/LocalNetworkRulesSection.h"
#include "VantorellMenu/Views/Composites/LocalPolicyEmptyStateCard.h"
#include "VantorellMenu/Views/Composites/LocalProcessRulesList.h"
#include "VantorellMenu/Views/Composites/NetworkTestConnectionBar.h"
#include "VantorellMenu/Views/Composites/TestPathBar.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Modals/AppListAddProcessRuleDialog.h"
#include "VantorellMenu/Views/Modals/JsonViewerDialog.h"
#include "VantorellMenu/Views/Sections/AIToolsSection.h"
#include "VantorellMenu/Views/Sections/FileRulesSection.h"
#include "VantorellMenu/Views/Sections/NetworkRulesSection.h"
#include "VantorellMenu/Views/Sections/ProcessRulesSection.h"
#include "VantorellMenu/Views/Sidebar/MainSidebar.h"
#include "VantorellMenu/Views/WindowChromeFooter.h"
#include "support/AppStart.h"
#include "support/DaemonScene.h"
#include "support/PasswordDialogAnswerer.h"
#include "support/PolicyWindowSteps.h"
#include "tests/support/files.h"
#include "tests/support/over_bound_policy.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using testing::AppEnvironment;
using testing::OpenMainWindow;
using testing::PollOnce;
using testing::WaitFor;
using namespace std::chrono_literals;

// One rule of each kind, at version 0: the version an application that
// took "nothing read" for an empty policy would also have sent.
const char kThreeRules[] =
    R"({"version":0,"default_action":"log",)"
    R"("process_rules":[{"id":"no-curl","agent":"*","app":"/usr/bin/curl","action":"deny","no_event":false,"enabled":true}],)"
    R"("file_rules":[{"id":"deny-ssh","path":"/Users/*/.ssh/**","operation":"any","action":"deny","no_event":false,"enabled":true}],)"
    R"("network_rules":[{"id":"no-ten","action":"deny","enabled":true,"destinations":[{"cidr":"10.0.0.0/8"}]}],)"
    R"("agents":[]})";

QAbstractButton* ButtonTitled(const QList<QWidget*>& buttons, const QString& title) {
  for (QWidget* w : buttons) {
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->text() == title) return b;
  }
  return nullptr;
}

QList<QWidget*> Widgets(const std::vector<KitButton*>& buttons) {
  QList<QWidget*> out;
  for (KitButton* b : buttons) out << b;
  return out;
}

template <class Section>
Section* ShowSection(MainWindow* window, const QString& label) {
  // A section left behind is hidden before it goes: the one shown is visible.
  Section* section = nullptr;
  if (!window->sidebar()->clickRow(label)) return nullptr;
  WaitFor([&] {
    for (Section* s : window->findChildren<Section*>()) {
      if (s->isVisible()) section = s;
    }
    return section != nullptr;
  });
  return section;
}

bool HasLabel(QWidget* root, const QString& text) {
  for (QLabel* l : root->findChildren<QLabel*>()) {
    if (l->isVisibleTo(root) && l->text() == text) return true;
  }
  return false;
}

// "View JSON" of a tab shows why there is no document, never one.
void ExpectViewerSaysWhy(MainWindow* window, QAbstractButton* viewJson, const RulesAbsence& why) {
  ASSERT_TRUE(viewJson);
  QTest::mouseClick(viewJson, Qt::LeftButton);
  JsonViewerDialog* viewer = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    for (JsonViewerDialog* d : window->findChildren<JsonViewerDialog*>()) {
      if (d->isVisible()) viewer = d;
    }
    return viewer != nullptr;
  }));
  const std::string shown = viewer->body()->toPlainText().toStdString();
  EXPECT_EQ(shown.rfind(why.text, 0), 0u) << shown;
  EXPECT_EQ(shown.find("\"version\""), std::string::npos) << shown;
  EXPECT_TRUE(HasLabel(viewer, QString::fromStdString(why.title)));
  QTest::mouseClick(viewer->doneButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] {
    for (JsonViewerDialog* d : window->findChildren<JsonViewerDialog*>()) {
      if (d->isVisible()) return false;
    }
    return true;
  }));
}

// Every reader of the held policy while it has no rules: each says `why`,
// none offers an edit, and nothing is written anywhere.
void ExpectEveryReaderSaysWhy(MainWindow* window, PolicyViewModel* policy, const RulesAbsence& why) {
  const QString title = QString::fromStdString(why.title);
  const QString testLine = QString::fromStdString(why.testLine);

  auto* process = ShowSection<ProcessRulesSection>(window, QStringLiteral("Process Rules"));
  ASSERT_TRUE(process);
  EXPECT_TRUE(WaitFor([&] { return process->list()->emptyStateCard()->isVisible(); }));
  EXPECT_EQ(process->list()->emptyStateCard()->titleLabel()->text(), title);
  EXPECT_FALSE(ButtonTitled(process->list()->headerButtons(), QStringLiteral("Add rule")));
  QTest::keyClicks(process->testBar()->field(), QStringLiteral("/usr/bin/curl"));
  EXPECT_EQ(process->testBar()->resultTexts(), QStringList{testLine});
  ExpectViewerSaysWhy(window, ButtonTitled(process->list()->headerButtons(), QStringLiteral("View JSON")), why);

  auto* file = ShowSection<FileRulesSection>(window, QStringLiteral("File Rules"));
  ASSERT_TRUE(file);
  EXPECT_TRUE(WaitFor([&] { return file->list()->emptyStateCard()->isVisible(); }));
  EXPECT_EQ(file->list()->emptyStateCard()->titleLabel()->text(), title);
  QTest::keyClicks(file->testBar()->field(), QStringLiteral("/Users/a/.ssh/id_ed25519"));
  EXPECT_EQ(file->testBar()->resultTexts(), QStringList{testLine});
  ExpectViewerSaysWhy(window, ButtonTitled(file->list()->headerButtons(), QStringLiteral("View JSON")), why);

  auto* network = ShowSection<NetworkRulesSection>(window, QStringLiteral("Network Rules"));
  ASSERT_TRUE(network);
  EXPECT_TRUE(WaitFor([&] { return network->list()->emptyState()->isVisible(); }));
  EXPECT_TRUE(HasLabel(network->list()->emptyState(), title));
  EXPECT_FALSE(ButtonTitled(Widgets(network->list()->headerButtons()), QStringLiteral("Add rule")));
  QTest::keyClicks(network->testBar()->field(), QStringLiteral("10.1.2.3:443"));
  EXPECT_TRUE(network->testBar()->noMatchLabel()->isVisible());
  EXPECT_EQ(network->testBar()->noMatchLabel()->text(), testLine);
  EXPECT_FALSE(network->testBar()->hitRow()->isVisible());
  ExpectViewerSaysWhy(window, ButtonTitled(Widgets(network->list()->headerButtons()), QStringLiteral("View JSON")),
                      why);

  // The AI tools are tracked or not, and the user's own listed, by the saved
  // rules: no row at all rather than rows that may be wrong.
  auto* tools = ShowSection<AIToolsSection>(window, QStringLiteral("AI Tools"));
  ASSERT_TRUE(tools);
  EXPECT_TRUE(tools->list()->visibleTexts().contains(title)) << tools->list()->visibleTexts().join('|').toStdString();
  EXPECT_TRUE(tools->list()->rowViews().isEmpty());
  EXPECT_EQ(tools->list()->addButton(), nullptr);

  // Export… opens no panel and writes nothing; the header says why.
  policy->clearError();
  ASSERT_TRUE(window->sidebar()->clickRow(QStringLiteral("Export\u2026")));
  ASSERT_TRUE(WaitFor([&] { return window->header()->errorText().startsWith(QStringLiteral("Nothing was exported")); }))
      << window->header()->errorText().toStdString();
  for (QFileDialog* d : window->findChildren<QFileDialog*>()) EXPECT_FALSE(d->isVisible());

  // No edit reaches a draft, and no save leaves the window.
  EXPECT_FALSE(window->model().canSubmitEdits());
  FileRule added;
  added.id = "one-more";
  added.path = "/tmp/one-more/**";
  added.action = RuleAction::deny;
  EXPECT_FALSE(policy->addDenyFile(added));
  EXPECT_EQ(policy->lastError()->message, policy->held().whyNoRules());
  EXPECT_FALSE(policy->isDirty());
  EXPECT_FALSE(window->footer()->isVisible());
  std::optional<bool> saved;
  window->model().saveIfAllowed([&](bool ok) { saved = ok; });
  ASSERT_TRUE(WaitFor([&] { return saved.has_value(); }));
  EXPECT_FALSE(*saved);
}

TEST(PolicyNotRead, EveryReaderSaysWhyAndNothingIsSavedOverTheStoredRules) {
  struct Row {
    const char* name;
    bool daemonLater;  // started after the application, holding kThreeRules
    int version;       // else: the rules it will not send, stored at this version
  };
  const Row rows[] = {{"daemon started after the application", true, 0},
                      {"unreadable at version 0", false, 0},
                      {"unreadable at version 5", false, 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::RealDaemon::Options options;
    options.local_policy = row.daemonLater ? std::string(kThreeRules) : testsupport::OverBoundLocalPolicy(row.version);
    testsupport::RealDaemon daemon(options);
    AppEnvironment env(daemon.root());
    ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
    if (!row.daemonLater) {
      ASSERT_TRUE(daemon.Start()) << daemon.log();
    }
    const std::string file = daemon.state() + "/applist_local_policy.json";

    auto app = testing::StartApp(testing::DevTreeExecutable(daemon.root()));
    ASSERT_TRUE(app);
    QPointer<MainWindow> window = OpenMainWindow();
    ASSERT_TRUE(window);
    // A development tree leaves the status poll to the test.
    window->model().statusVM().start();
    PolicyViewModel* policy = window->model().policy();
    ASSERT_TRUE(policy);
    const PolicyReadState expected = row.daemonLater ? PolicyReadState::notRead : PolicyReadState::unreadable;
    if (row.daemonLater) {
      // The first read finds no daemon; the header says so.
      ASSERT_TRUE(WaitFor([&] { return !window->header()->errorText().isEmpty(); }, 20s));
    } else {
      ASSERT_TRUE(WaitFor([&] { return policy->unreadable().has_value(); }, 20s));
      EXPECT_EQ(policy->unreadable()->version, row.version);
    }
    ASSERT_EQ(policy->held().state(), expected);
    ExpectEveryReaderSaysWhy(window, policy, *policy->held().absence());
    EXPECT_EQ(testsupport::ReadFileText(file), options.local_policy);
    if (!row.daemonLater) {
      app.reset();
      continue;
    }

    // The daemon comes up: the status poll (every 5 s) finds it and the rules
    // are read then, well before the window's 30-s reload, and before any
    // edit is possible, so the first edit the window allows starts from them.
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    ASSERT_TRUE(WaitFor([&] { return window->model().canSubmitEdits(); }, 20s));
    ASSERT_TRUE(policy->isRead());
    ASSERT_EQ(policy->localPolicy()->processRules.size(), 1u);
    auto* process = ShowSection<ProcessRulesSection>(window, QStringLiteral("Process Rules"));
    ASSERT_TRUE(process);
    QAbstractButton* add = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (add = ButtonTitled(process->list()->headerButtons(), "Add rule")) != nullptr; }));
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return process->ruleDialog() != nullptr; }));
    process->ruleDialog()->appField()->setText(QStringLiteral("/usr/bin/wget"));
    QTest::mouseClick(process->ruleDialog()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window->footer()->isVisible(); }));
    testing::PasswordDialogAnswerer answers("menu-pw");
    QTest::mouseClick(window->footer()->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !policy->isDirty() && !policy->pending(); }, 30s))
        << (policy->lastError() ? policy->lastError()->message : "");

    const GetLocalPolicyResponse live = CtlClient(daemon.ctl_socket()).getLocalPolicy();
    EXPECT_EQ(live.version, 1);
    ASSERT_EQ(live.policy.processRules.size(), 2u);
    EXPECT_EQ(live.policy.processRules[0].id, "no-curl");
    EXPECT_EQ(live.policy.processRules[1].app, "/usr/bin/wget");
    ASSERT_EQ(live.policy.fileRules.size(), 1u);
    EXPECT_EQ(live.policy.fileRules[0].id, "deny-ssh");
    ASSERT_EQ(live.policy.networkRules.size(), 1u);
    EXPECT_EQ(live.policy.networkRules[0].id, "no-ten");
    app.reset();
  }
}

// The window opened on the stored rules; another program saves a rule of its
// own and the daemon starts again between two status polls; the user, still
// looking at the rules read before, adds a rule and saves, either before the
// poll finds the new daemon or after it has (which reads the rules again at
// once, not at the window's reload). Neither save goes over the rule saved
// elsewhere: the user is told, and the edit stays as a draft.
TEST(PolicyNotRead, ASaveNeverGoesOverRulesStoredWhileTheDaemonRestarted) {
  const char kTheirs[] =
      R"({"version":0,"default_action":"log",)"
      R"("process_rules":[{"id":"no-curl","agent":"*","app":"/usr/bin/curl","action":"deny","no_event":false,"enabled":true},)"
      R"({"id":"theirs","agent":"*","app":"/usr/bin/nc","action":"deny","no_event":false,"enabled":true}],)"
      R"("file_rules":[{"id":"deny-ssh","path":"/Users/*/.ssh/**","operation":"any","action":"deny","no_event":false,"enabled":true}],)"
      R"("network_rules":[{"id":"no-ten","action":"deny","enabled":true,"destinations":[{"cidr":"10.0.0.0/8"}]}],)"
      R"("agents":[]})";
  for (bool pollFirst : {false, true}) {
    SCOPED_TRACE(pollFirst ? "saved after the poll found the new daemon" : "saved before the poll found it");
    testsupport::RealDaemon::Options options;
    options.local_policy = kThreeRules;
    testsupport::RealDaemon daemon(options);
    AppEnvironment env(daemon.root());
    ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
    ASSERT_TRUE(daemon.Start()) << daemon.log();

    auto app = testing::StartApp(testing::DevTreeExecutable(daemon.root()));
    ASSERT_TRUE(app);
    QPointer<MainWindow> window = OpenMainWindow();
    ASSERT_TRUE(window);
    // The polls are the test's (a development tree runs none), and the
    // window's own reload never comes: only the daemon's restart reads again.
    window->model().setPolicyRefreshInterval(std::chrono::hours(1));
    PolicyViewModel* policy = window->model().policy();
    ASSERT_TRUE(policy);
    PollOnce(window);
    ASSERT_TRUE(WaitFor([&] { return window->model().canSubmitEdits(); }, 20s));
    ASSERT_EQ(policy->localPolicyVersion(), 0);

    ASSERT_TRUE(testing::SaveFromOrvanectl(daemon, kTheirs, 0, "menu-pw"));
    ASSERT_EQ(daemon.Stop(), 0) << daemon.log();
    ASSERT_TRUE(daemon.Start()) << daemon.log();

    auto* process = ShowSection<ProcessRulesSection>(window, QStringLiteral("Process Rules"));
    ASSERT_TRUE(process);
    QAbstractButton* add = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (add = ButtonTitled(process->list()->headerButtons(), "Add rule")) != nullptr; }))
        << "rules read: " << int(policy->held().state()) << ", service: " << int(window->model().statusVM().health())
        << ", save off because: " << window->model().saveBlockedReason().value_or("-");
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return process->ruleDialog() != nullptr; }));
    process->ruleDialog()->appField()->setText(QStringLiteral("/usr/bin/wget"));
    QTest::mouseClick(process->ruleDialog()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window->footer()->isVisible(); }));
    ASSERT_EQ(policy->draft()->baselineVersion, 0);
    if (pollFirst) {
      PollOnce(window);
      ASSERT_TRUE(WaitFor([&] { return policy->localPolicyVersion() == 1; }, 20s));
      EXPECT_EQ(policy->localPolicy()->processRules.at(1).id, "theirs");
    }

    testing::PasswordDialogAnswerer answers("menu-pw");
    QTest::mouseClick(window->footer()->saveButton(), Qt::LeftButton);
    const QString told = QString::fromUtf8(PolicyViewModel::kChangedSinceOpenedMessage);
    ASSERT_TRUE(WaitFor([&] { return !policy->pending() && window->header()->errorText() == told; }, 30s))
        << window->header()->errorText().toStdString();
    ASSERT_TRUE(policy->isDirty());
    EXPECT_EQ(policy->draft()->policy.processRules.back().app, "/usr/bin/wget");
    // What the daemon stores now is held, and shown as changed under the draft.
    EXPECT_EQ(policy->localPolicyVersion(), 1);
    EXPECT_TRUE(policy->externalChangeAdvisory());

    const GetLocalPolicyResponse live = CtlClient(daemon.ctl_socket()).getLocalPolicy();
    EXPECT_EQ(live.version, 1);
    ASSERT_EQ(live.policy.processRules.size(), 2u);
    EXPECT_EQ(live.policy.processRules[1].id, "theirs");
    app.reset();
  }
}

// A pause started, then ended, by another program (orvanectl) while the
// window is open: the header follows the daemon at the next status poll,
// never saying no pause runs while one does.
TEST(PolicyNotRead, TheHeadersPauseFollowsAPauseStartedOrEndedElsewhere) {
  testsupport::RealDaemon::Options options;
  options.local_policy = kThreeRules;
  testsupport::RealDaemon daemon(options);
  AppEnvironment env(daemon.root());
  ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  auto app = testing::StartApp(testing::DevTreeExecutable(daemon.root()));
  ASSERT_TRUE(app);
  QPointer<MainWindow> window = OpenMainWindow();
  ASSERT_TRUE(window);
  PollOnce(window);
  ASSERT_TRUE(WaitFor([&] { return window->model().canSubmitEdits(); }, 20s));
  ASSERT_TRUE(window->header()->countdownText().isEmpty());
  const auto pause = [&](std::vector<std::string> args) {
    std::vector<std::string> line = {"--authorize", "--password-stdin", "--authority-socket", daemon.authority_socket(),
                                     "set-break-glass"};
    line.insert(line.end(), args.begin(), args.end());
    return daemon.Ctl(line, "menu-pw\n");
  };
  const testsupport::RunResult on = pause({"--justification", "cli pause", "--ttl-seconds", "1800"});
  ASSERT_EQ(on.exit_code, 0) << on.err;
  PollOnce(window);
  EXPECT_TRUE(WaitFor([&] { return window->header()->countdownText().startsWith("BREAK-GLASS"); }, 20s))
      << window->header()->countdownText().toStdString();
  const testsupport::RunResult off = pause({"--disable"});
  ASSERT_EQ(off.exit_code, 0) << off.err;
  PollOnce(window);
  EXPECT_TRUE(WaitFor([&] { return window->header()->countdownText().isEmpty(); }, 20s))
      << window->header()->countdownText().toStdString();
  app.reset();
}

}  // namespace
}  // namespace vantorell::menu
