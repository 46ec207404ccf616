// The AI Tools tab: the built-in tool registry against a scripted daemon, the
// section over a status scene and a policy scene (switches into the draft,
// read-only in the team edition), and the add dialog's whole road to
// "set_local_policy" with its "agent_add".
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/Models/AddAgentPick.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Utilities/JsonDecoding.h"
#include "VantorellMenu/ViewModels/AddAgentPickerViewModel.h"
#include "VantorellMenu/ViewModels/BundledAgentRegistry.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Composites/AIToolsList.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Modals/AddAgentDialog.h"
#include "VantorellMenu/Views/Modals/BreakGlassDialog.h"
#include "VantorellMenu/Views/Modals/PasswordPromptDialog.h"
#include "VantorellMenu/Views/Modals/RenameAgentDialog.h"
#include "VantorellMenu/Views/Sections/AIToolsSection.h"
#include "support/DaemonScene.h"
#include "support/FakeAuthorizationServices.h"
#include "support/PaintedColour.h"
#include "support/PolicyScene.h"

namespace vantorell::menu {
namespace {

using testing::DaemonScene;
using testing::FakeDaemon;
using testing::FakeDaemonScript;
using testing::NearColour;
using testing::PaintedOver;
using testing::PolicyScene;
using testing::TempDir;
using testing::WaitFor;

// --- Registry ----------------------------------------------------------------

constexpr const char* kEntries =
    R"([{"name":"aider","display_name":"Aider","source":"vendor","block":false,"enabled":true,"platform_relevant":true},)"
    R"({"name":"mine","display_name":"Mine","source":"local","block":true,"enabled":false,"platform_relevant":false}])";

// Builds one app list reply ended by a newline. The entries text is pasted in as it is, so it has
// to be a complete JSON array: AppList(1, 2, "[]") gives
// {"schema_version":1,"daemon_epoch_ns":2,"entries":[]}. The tests below treat schema 1 as
// readable and schema 2 as too new.
std::string AppList(int schema, uint64_t epoch, const std::string& entries = kEntries) {
  return R"({"schema_version":)" + std::to_string(schema) + R"(,"daemon_epoch_ns":)" + std::to_string(epoch) +
         R"(,"entries":)" + entries + "}\n";
}

// Runs one refetch and waits until its outcome is applied (or it fetched
// nothing).
void Refetch(BundledAgentRegistry& registry, std::optional<uint64_t> epoch) {
  // The callback writes to this local, so the helper waits here for it. ASSERT_TRUE leaves just
  // this helper when it fails, and the calling test goes on to its own expectations.
  bool done = false;
  registry.refetchIfNeeded(epoch, [&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }));
}

// The daemon's request count is the evidence for what was fetched and what was skipped. It is
// cumulative over the whole test: 1 after the launch fetch, 2 after the restart, 3 after the
// outage mark.
TEST(BundledAgentRegistry, TakesTheDaemonsListOncePerEpochAndFallsBackOnBadReplies) {
  FakeDaemon daemon;
  BundledAgentRegistry registry(BundledAgentRegistry::clientFor(daemon.socketPath()));
  // Before a first fetch the registry already offers a usable list. isLive() is what tells the
  // built-in list from one the daemon delivered.
  EXPECT_EQ(registry.snapshot(), BundledAgent::fallbackList());
  EXPECT_FALSE(registry.isLive());

  // Launch: no epoch, so it fetches; the poll then brings the same epoch.
  daemon.enqueue(FakeDaemonScript::reply(AppList(1, 1700000000000000000ull)));
  // The caller knows no epoch yet, so the registry has to learn it from the reply itself. That is
  // why the two later calls with 1700000000000000000 find nothing to do.
  Refetch(registry, std::nullopt);
  ASSERT_TRUE(registry.isLive());
  // The second entry is blocked, disabled and not relevant to the platform, so a size of 2 shows
  // that none of these flags drops an entry.
  ASSERT_EQ(registry.snapshot().size(), 2u);
  EXPECT_EQ(registry.snapshot()[1].name, "mine");  // taken as delivered, unfiltered
  EXPECT_EQ(registry.snapshot()[1].source, BundledAgent::Source::local);
  Refetch(registry, 1700000000000000000ull);
  Refetch(registry, 1700000000000000000ull);
  EXPECT_EQ(daemon.requests().size(), 1u);

  // A restarted daemon with a newer schema: back to the fallback list, and
  // the same epoch is not asked again until the daemon was unreachable.
  daemon.enqueue(FakeDaemonScript::reply(AppList(2, 1700000000000000001ull)));
  Refetch(registry, 1700000000000000001ull);
  EXPECT_FALSE(registry.isLive());
  EXPECT_EQ(registry.snapshot(), BundledAgent::fallbackList());
  // The refused reply still counts as the answer for this epoch. Otherwise a daemon with a newer
  // schema would be asked again on each status poll.
  Refetch(registry, 1700000000000000001ull);
  EXPECT_EQ(daemon.requests().size(), 2u);

  // One entry of an unknown source rejects the whole reply.
  registry.markHealthTransitionFromUnhealthy();
  // The mark set just above lifts the epoch check, so epoch ...001 is asked for a second time
  // although it was already answered.
  daemon.enqueue(FakeDaemonScript::reply(AppList(
      1, 1700000000000000001ull,
      R"([{"name":"x","display_name":"X","source":"cloud","block":false,"enabled":true,"platform_relevant":true}])")));
  Refetch(registry, 1700000000000000001ull);
  // The list was the fallback before this step too, so the two checks below would also pass if
  // nothing had been fetched. The count going from 2 to 3 proves that the reply was read and
  // rejected.
  EXPECT_EQ(daemon.requests().size(), 3u);
  EXPECT_FALSE(registry.isLive());
  EXPECT_EQ(registry.snapshot(), BundledAgent::fallbackList());

  // An empty list is a list.
  daemon.enqueue(FakeDaemonScript::reply(AppList(1, 1700000000000000002ull, "[]")));
  // No outage mark is needed here, because an epoch ending in 2 is new to the registry and is
  // reason enough to fetch.
  Refetch(registry, 1700000000000000002ull);
  EXPECT_TRUE(registry.isLive());
  EXPECT_TRUE(registry.snapshot().empty());
}

// Two fetches overlap and the older one answers last. Its reply is well formed, so the order of
// starting is the one reason to drop it.
TEST(BundledAgentRegistry, OnlyTheFetchStartedLastChangesTheList) {
  FakeDaemon daemon;
  BundledAgentRegistry registry(BundledAgentRegistry::clientFor(daemon.socketPath()));
  // A (epoch 1) waits for the test; B (epoch 2) answers at once.
  daemon.enqueue(FakeDaemonScript().readRequest().waitForRelease().write(AppList(1, 1)));
  // A is started by hand instead of through Refetch, which would wait for a reply that is held
  // back until release().
  bool aDone = false;
  registry.refetchIfNeeded(1, [&] { aDone = true; });
  // Once A's request has arrived, A has taken the held script and the reply queued next is left
  // for B. Without this wait B could connect first and the two answers would change places.
  ASSERT_TRUE(daemon.waitForRequests(1, std::chrono::seconds(10)));
  daemon.enqueue(FakeDaemonScript::reply(AppList(1, 2, "[]")));
  Refetch(registry, 2);
  EXPECT_TRUE(registry.isLive());
  EXPECT_TRUE(registry.snapshot().empty());
  daemon.release();
  // A's callback runs even though its list is discarded. Waiting for it makes sure the late reply
  // has been handled; a check made earlier would pass simply because nothing had arrived yet.
  ASSERT_TRUE(WaitFor([&] { return aDone; }));
  EXPECT_TRUE(registry.snapshot().empty());  // A's two entries were dropped
}

// Status and app list come from two separate fake daemons, so the app list request count is not
// mixed up with the status polls.
TEST(BundledAgentRegistry, StatusPollRefetchesForANewEpochAndAfterAnOutage) {
  DaemonScene scene;
  FakeDaemon applist;
  // A default reply answers however many requests come, so a needless refetch shows up as a wrong
  // count and not as a fetch without an answer.
  applist.setDefault(FakeDaemonScript::reply(AppList(1, 5)));
  BundledAgentRegistry registry(BundledAgentRegistry::clientFor(applist.socketPath()));
  TempDir dir;
  PreferencesStore prefs(dir.path() + "/prefs.json");
  StatusViewModel::Options o;
  o.socketPath = scene.socketPath();
  StatusViewModel vm(prefs, o);
  // The view model gets a plain pointer. The registry is declared before it and is therefore
  // destroyed after it.
  vm.setRegistry(&registry);
  scene.setStatus(R"("standalone":true,"daemon_epoch_ns":5)");
  // The launch fetch (no epoch) learns epoch 5; the first poll brings 5 too.
  Refetch(registry, std::nullopt);
  // The flag is set back to false before the later polls as well. Left at true, it would let the
  // next wait return before its poll had finished.
  bool polled = false;
  vm.fetchStatus([&] { polled = true; });
  ASSERT_TRUE(WaitFor([&] { return polled && registry.isLive(); }));
  EXPECT_EQ(applist.requests().size(), 1u);
  // Two more polls that bring epoch 5 again must leave the count at 1.
  for (int i = 0; i < 2; ++i) {
    polled = false;
    vm.fetchStatus([&] { polled = true; });
    ASSERT_TRUE(WaitFor([&] { return polled; }));
  }
  EXPECT_EQ(applist.requests().size(), 1u);
  // The daemon was unreachable for one poll: the next reply fetches again.
  scene.setStatusReply("garbage\n");
  // A reply that does not decode plays the outage. The wait also asks for the changed health,
  // because it is the step back from unhealthy that permits a second fetch for the same epoch.
  polled = false;
  vm.fetchStatus([&] { polled = true; });
  ASSERT_TRUE(WaitFor([&] { return polled && vm.health() != DaemonHealth::healthy; }));
  scene.setStatus(R"("standalone":true,"daemon_epoch_ns":5)");
  polled = false;
  vm.fetchStatus([&] { polled = true; });
  // The poll's end and the app list request can come in either order, so both are waited for
  // together. The epoch is still 5, which leaves the outage as the reason for request number 2.
  ASSERT_TRUE(WaitFor([&] { return polled && applist.requests().size() == 2u; }));
}

// --- Section -----------------------------------------------------------------

constexpr const char* kPolicyWithTool =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],"agents":[)"
    R"({"name":"mytool","display_name":"My Tool","enabled":true,"source":"local",)"
    R"("macos":{"team_id":"TEAM1","signing_id":"com.example.mytool"}}]})";

// Brings up the section with a live status view model and policy view model, each on its own
// scripted daemon. Tests call start() first, since the view models and the section do not exist
// before it. They then act on the row widgets or the section's methods and read the outcome from
// the policy draft or the recorded requests.
class AIToolsSectionTest : public ::testing::Test {
 protected:
  void start(bool personal = true) {
    // The scenes are scripted before the view models connect, so the first answers already carry
    // this data. Version 4 returns later as the expected_version of the add request.
    policyScene_.setLive(4, kPolicyWithTool);
    // The standalone flag decides the edition: true gives the personal one, which may edit, and
    // false gives the team one, which is read-only here.
    statusScene_.setStatus(personal ? R"("standalone":true,"enforcement_active":true)"
                                    : R"("standalone":false,"enforcement_active":true)");
    // One root process whose ancestor is "cursor" is what makes that row say "1 session".
    statusScene_.setWatchAppListReply(
        R"({"schema_version":1,"entries":[)"
        R"({"canonical_name":"x","ancestor_root":"cursor","pid":100,"task_cookie":1,"process_path":"/bin/cursor",)"
        R"("is_root":true,"added_wall_ns":0,"root_pid":100,"root_task_cookie":1}]})");
    StatusViewModel::Options o;
    o.socketPath = statusScene_.socketPath();
    // A 10 ms interval lets the view model become healthy soon after start() without slowing the
    // tests.
    o.pollInterval = std::chrono::milliseconds(10);
    vm_ = std::make_unique<StatusViewModel>(prefs_, o);
    // The fake authorization services take the place of the system's, so saving does not depend on
    // someone answering a prompt.
    policy_ = std::make_unique<PolicyViewModel>(
        PolicyViewModel::Options{policyScene_.socketPath(), std::make_shared<FakeAuthorizationServices>(), {}});
    AIToolsSection::Inputs inputs;
    inputs.status = vm_.get();
    inputs.policy = policy_.get();
    inputs.registry = &registry_;
    // As the main window answers it: the personal edition with a reachable daemon.
    inputs.canSubmitEdits = [this] { return vm_->isHealthy() && vm_->currentEdition() == Edition::personal; };
    section_ = std::make_unique<AIToolsSection>(std::move(inputs));
    section_->resize(760, 700);
    section_->show();
    vm_->start();
    bool loaded = false;
    policy_->refresh([&] { loaded = true; });
    // The three answers arrive independently. The tests need them together: the local tool's row
    // comes from the policy, the right to edit from a healthy status, and the session label from
    // the watched processes.
    ASSERT_TRUE(WaitFor([&] { return loaded && vm_->isHealthy() && !vm_->watchAppEntries().empty(); }));
  }

  // Ids start with "v:" for a bundled tool and "u:" for one from the local policy. The tests look
  // a row up again after an edit instead of keeping the old pointer, and a null result is how they
  // see that a tool has been removed.
  AIToolsRowView* Row(const std::string& id) {
    for (AIToolsRowView* r : section_->list()->rowViews()) {
      if (r->row().id() == id) return r;
    }
    return nullptr;
  }

  // findChildren goes through all levels below the widget and does not skip hidden labels.
  static QStringList Texts(QWidget* w) {
    QStringList out;
    for (QLabel* l : w->findChildren<QLabel*>()) out << l->text();
    return out;
  }

  // The order of the members matters. dir_ comes before prefs_, whose initializer needs its path,
  // and section_ comes last so that it is destroyed before the view models and the registry it
  // points to.
  TempDir dir_;
  PreferencesStore prefs_{dir_.path() + "/prefs.json"};
  DaemonScene statusScene_;
  PolicyScene policyScene_;
  BundledAgentRegistry registry_;
  std::unique_ptr<StatusViewModel> vm_;
  std::unique_ptr<PolicyViewModel> policy_;
  std::unique_ptr<AIToolsSection> section_;
};

TEST_F(AIToolsSectionTest, PersonalSwitchGoesIntoTheDraftAndBlocksAdding) {
  start();
  AIToolsRowView* cursor = Row("v:cursor");
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->row().sessionsLabel(), "1 session");
  EXPECT_TRUE(Texts(cursor).contains(QStringLiteral("Bundled with Orvane \u00b7 matches cursor")));
  ASSERT_NE(Row("u:mytool"), nullptr);
  // The menu belongs to tools from the local policy, so the bundled row checked next has none.
  EXPECT_NE(Row("u:mytool")->menuButton(), nullptr);
  EXPECT_EQ(Row("v:claude")->menuButton(), nullptr);
  ASSERT_NE(section_->list()->addButton(), nullptr);
  EXPECT_TRUE(section_->list()->addButton()->isEnabled());

  ASSERT_NE(cursor->toggle(), nullptr);
  cursor->toggle()->click();
  ASSERT_TRUE(policy_->isDirty());
  // The policy started with one agent, mytool. Switching off a bundled tool appends a second
  // entry, which is why the override is read from the back.
  ASSERT_EQ(policy_->displayed()->agents.size(), 2u);
  const LocalAgent& override_ = policy_->displayed()->agents.back();
  EXPECT_EQ(override_.name, "cursor");
  EXPECT_FALSE(override_.enabled);
  // The override holds just the name and the switch. It must not copy a display name or an
  // identity, which would turn it into a definition of its own.
  EXPECT_FALSE(override_.displayName || override_.macos);

  cursor = Row("v:cursor");
  ASSERT_NE(cursor, nullptr);
  EXPECT_FALSE(cursor->row().enabled);
  EXPECT_TRUE(Texts(cursor).contains(QString::fromUtf8(AIToolsRowView::kTrackingOff)));
  ASSERT_NE(section_->list()->addButton(), nullptr);
  // The button stays in place but is disabled, with a hint beside it. Adding is sent to the daemon
  // as a save of its own, so it has to wait until the open draft is settled.
  EXPECT_FALSE(section_->list()->addButton()->isEnabled());
  EXPECT_TRUE(section_->list()->visibleTexts().contains(QString::fromUtf8(AIToolsList::kSaveFirst)));
  // Reaching the section anyway opens nothing.
  section_->openAddDialog();
  EXPECT_EQ(section_->addDialog(), nullptr);

  // On again: the override is gone but the draft stays open.
  Row("v:cursor")->toggle()->click();
  // Being on is the bundled tool's normal state, so the entry goes away and the count falls from 2
  // back to 1. The draft stays dirty even though its content matches the saved policy again.
  EXPECT_EQ(policy_->displayed()->agents.size(), 1u);
  EXPECT_TRUE(policy_->isDirty());
}

TEST_F(AIToolsSectionTest, RenameTrimsAndBlankResets) {
  start();
  // The row is copied, not referenced, because the edit that follows may replace the widget it
  // came from.
  AIToolsRow row = Row("u:mytool")->row();
  section_->rename(row);
  ASSERT_NE(section_->renameDialog(), nullptr);
  EXPECT_EQ(section_->renameDialog()->field()->text(), QStringLiteral("My Tool"));
  section_->renameDialog()->field()->setText(QStringLiteral("  Better  "));
  section_->renameDialog()->saveButton()->click();
  EXPECT_EQ(section_->renameDialog(), nullptr);
  // "  Better  " loses its outer spaces when it is saved, while the field itself accepts the text
  // as typed.
  EXPECT_EQ(policy_->displayed()->agents[0].displayName, "Better");
  section_->rename(Row("u:mytool")->row());
  section_->renameDialog()->field()->setText(QStringLiteral("   "));
  section_->renameDialog()->saveButton()->click();
  // Three spaces trim to nothing, and that is stored as no display name at all, not as an empty
  // one. The title can then fall back to the name "mytool".
  EXPECT_EQ(policy_->displayed()->agents[0].displayName, std::nullopt);
  ASSERT_NE(Row("u:mytool"), nullptr);
  EXPECT_EQ(Row("u:mytool")->row().title, "mytool");
  // Removal has no dialog of its own: it goes straight into the draft, and the row is gone when
  // the call returns.
  section_->remove(Row("u:mytool")->row());
  EXPECT_EQ(Row("u:mytool"), nullptr);
}

TEST_F(AIToolsSectionTest, TeamEditionIsReadOnly) {
  start(false);
  for (AIToolsRowView* r : section_->list()->rowViews()) {
    EXPECT_EQ(r->toggle(), nullptr);
    EXPECT_EQ(r->menuButton(), nullptr);
  }
  EXPECT_EQ(section_->list()->addButton(), nullptr);
  // The missing controls are one barrier and the methods are a second. They are called directly
  // here to show that each refuses by itself, leaving no draft and no dialog.
  section_->toggleVendor("cursor", false);
  section_->remove(Row("u:mytool")->row());
  section_->openAddDialog();
  EXPECT_FALSE(policy_->isDirty());
  EXPECT_EQ(section_->addDialog(), nullptr);
}

TEST(AIToolsList, OutsideNamesAndPathsAreShownAsPlainText) {
  // The names are shaped like markup, one set for a local tool and one for a bundled tool, so both
  // kinds of row are covered.
  LocalAgent agent;
  agent.name = "<b>tool</b>";
  agent.displayName = "<i>Mine</i>";
  agent.macos = LocalAgent::MacosIdentity{"T", "S"};
  AIToolsList list({});
  list.update({AIToolsRow::build({{"<u>v</u>", "<u>V</u>", BundledAgent::Source::vendor, false, true, true}}, {agent}, {}),
               true, false, std::nullopt});
  const QStringList texts = list.visibleTexts();
  EXPECT_TRUE(texts.contains(QStringLiteral("<i>Mine</i>")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Bundled with Orvane \u00b7 matches <u>v</u>")));
  // The text checks above are not enough, since text() returns the raw string even when a label
  // draws it as rich text. A QLabel's default format guesses from the content and would take these
  // tags as markup, so the format itself must be plain.
  for (QLabel* label : list.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);

  RenameAgentDialog rename("<b>tool</b>", "<i>Mine</i>", {}, {});
  for (QLabel* label : rename.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// The tab drawn in a window's scheme, and drawn again when the scheme switches
// while it is open: titles, subtitles, group labels and the tab's background.
TEST(AIToolsList, TakesTheWindowsSchemeAndFollowsASwitch) {
  // The tools are listed once the saved rules are read.
  PolicyScene scene;
  PolicyViewModel policy(PolicyViewModel::Options{scene.socketPath(), std::make_shared<FakeAuthorizationServices>(), {}});
  bool loaded = false;
  policy.refresh([&] { loaded = true; });
  ASSERT_TRUE(WaitFor([&] { return loaded && policy.isRead(); }));
  QWidget window;
  ThemePalette::apply(&window, tokens::Scheme::dark);
  auto* column = new QVBoxLayout(&window);
  AIToolsSection::Inputs inputs;
  inputs.policy = &policy;
  auto* section = new AIToolsSection(std::move(inputs), &window);
  column->addWidget(section);
  window.resize(600, 500);
  window.show();
  // An empty argument matches everything, and the first label that fits wins. When none fits, the
  // result is an invalid colour, which equals no theme colour, so a wait on it simply goes on.
  auto colourOf = [&](const QString& objectName, const QString& text = {}) {
    for (QLabel* l : section->list()->findChildren<QLabel*>()) {
      if ((objectName.isEmpty() || l->objectName() == objectName) && (text.isEmpty() || l->text() == text)) {
        return l->palette().color(QPalette::WindowText);
      }
    }
    return QColor();
  };
  // The first pass checks the scheme the window was opened in. The next two switch to light and
  // back to dark, so both directions are covered.
  for (tokens::Scheme scheme : {tokens::Scheme::dark, tokens::Scheme::light, tokens::Scheme::dark}) {
    ThemePalette::apply(&window, scheme);
    const ThemePalette theme(scheme);
    // The change may reach the labels through later events, so the title is waited for. Once it
    // has the new colour, the other labels are read directly.
    ASSERT_TRUE(WaitFor([&] { return colourOf("title") == ToQColor(theme.text().text); }))
        << "scheme " << static_cast<int>(scheme);
    EXPECT_EQ(colourOf("subtitle"), ToQColor(theme.text().textFaint));
    EXPECT_EQ(colourOf({}, "VERIFIED BY ORVANE"), ToQColor(theme.text().textFaint));
    QApplication::processEvents();
    const QImage shot = section->grab().toImage();
    // A point this close to the corner lies in the margin, clear of the rows, so it shows the
    // tab's own background.
    EXPECT_EQ(shot.pixelColor(4, 4), ToQColor(theme.surface().bg));
    // The hairline under a row: the border colour over the surface.
    AIToolsRowView* row = section->list()->rowViews().value(0);
    ASSERT_NE(row, nullptr);
    // Pixel rows run from 0 to height - 1, so this is the last one inside the row widget, taken at
    // half its width and converted to the section's coordinates.
    const QColor line = shot.pixelColor(row->mapTo(section, QPoint(row->width() / 2, row->height() - 1)));
    EXPECT_TRUE(NearColour(line, PaintedOver(theme.surface().bg, theme.text().border), 2)) << line.name().toStdString();
  }
}

// --- Add dialog ----------------------------------------------------------------

constexpr const char* kCandidates =
    R"({"ok":true,"running":[)"
    R"({"name":"  My Tool  ","exe_path":"/opt/mytool/bin/mytool","ai_likely":true,"already_tracked":false,)"
    R"("tracked_kind":"","pid":321,"selection":{"kind":"running","pid":321,"token":"abc"}}],"recent":[]})";

// The candidates as drawn in each scheme: the badge in the accent, the path
// faint, a monitored row faded, a hairline under each row, and the closing
// line inset like the rows.
TEST(AddAgentDialogLook, CandidatesKeepTheirColoursAndHairlines) {
  auto candidate = [](std::string name, std::string exe, bool tracked) {
    PickableProcess p;
    p.name = std::move(name);
    p.exePath = std::move(exe);
    p.aiLikely = true;
    p.alreadyTracked = tracked;
    return p;
  };
  PickableProcessesResponse reply;
  reply.ok = true;
  // One candidate can be picked and one is already monitored. Both are marked as likely AI, so the
  // badge can be compared in its normal and its faded form.
  reply.running = {candidate("aider", "/opt/homebrew/bin/aider", false),
                   candidate("ollama", "/Applications/Ollama.app/Contents/MacOS/ollama", true)};
  for (tokens::Scheme scheme : {tokens::Scheme::light, tokens::Scheme::dark}) {
    const ThemePalette theme(scheme);
    const tokens::Rgba bg = theme.surface().bg;
    QWidget parent;
    ThemePalette::apply(&parent, scheme);
    // The picker's loader answers at once from a copied reply, so no daemon is needed. The add
    // callback reports failure without a reason, but nothing in this test calls for it.
    AddAgentDialog dialog(new AddAgentPickerViewModel([reply](auto done) { done(reply); }),
                          [](const JSONValue&, const std::optional<std::string>&, auto done) { done(false, std::nullopt); }, {},
                          &parent);
    dialog.show();
    QApplication::processEvents();
    const QImage shot = dialog.grab().toImage();
    // The ink of a label: its pixel farthest from the background.
    auto ink = [&](const QString& text, int nth = 0) {
      QLabel* label = nullptr;
      for (QLabel* l : dialog.findChildren<QLabel*>()) {
        // The counter goes down on a matching text alone, because && stops before it otherwise.
        // With nth = 1 the first "AI-likely" lowers it to 0 and the second is taken; after that it
        // is negative and no later label can replace the choice.
        if (l->text() == text && nth-- == 0) label = l;
      }
      if (!label) return QColor();
      const QRect r(label->mapTo(&dialog, QPoint(0, 0)), label->size());
      QColor best = ToQColor(bg);
      auto distance = [&](QColor c) {
        return std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) + std::abs(c.blue() - bg.blue());
      };
      // Smoothed glyph edges are mixtures of ink and background. The pixel farthest from the
      // background is therefore the closest to the real text colour.
      for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
          if (distance(shot.pixelColor(x, y)) > distance(best)) best = shot.pixelColor(x, y);
        }
      }
      return best;
    };
    // The factor 0.55 is the fading of the monitored row, applied on top of the colour's own
    // opacity. The two "AI-likely" cases are told apart by nth, in the order of the reply.
    const struct {
      QString text;
      int nth;
      QColor want;
    } cases[] = {
        {"aider", 0, PaintedOver(bg, theme.text().text)},
        {"AI-likely", 0, PaintedOver(bg, tokens::kAccentBlue)},
        {"/opt/homebrew/bin/aider", 0, PaintedOver(bg, theme.text().textFaint)},
        {"ollama", 0, PaintedOver(bg, theme.text().text, 0.55)},
        {"AI-likely", 1, PaintedOver(bg, tokens::kAccentBlue, 0.55)},
        {"Already monitored", 0, PaintedOver(bg, theme.text().textFaint, 0.55)},
    };
    for (const auto& c : cases) {
      const QColor got = ink(c.text, c.nth);
      // Thin strokes may not reach full ink in a single pixel, so text is allowed 24. The
      // hairlines below are flat colour and get 2.
      EXPECT_TRUE(NearColour(got, c.want, 24)) << c.text.toStdString() << " #" << c.nth << " scheme "
                                         << static_cast<int>(scheme) << ": " << got.name().toStdString()
                                         << " want " << c.want.name().toStdString();
    }
    for (QAbstractButton* row : dialog.findChildren<QAbstractButton*>(QStringLiteral("candidate"))) {
      const QPoint bottom = row->mapTo(&dialog, QPoint(row->width() / 2, row->height() - 1));
      EXPECT_TRUE(NearColour(shot.pixelColor(bottom), PaintedOver(bg, theme.text().border), 2))
          << shot.pixelColor(bottom).name().toStdString();
    }
  }

  // Every candidate monitored: the closing line is inset 16 like the rows and
  // shown whole inside the list.
  PickableProcessesResponse tracked;
  tracked.ok = true;
  tracked.running = {reply.running[1]};
  AddAgentDialog dialog(new AddAgentPickerViewModel([tracked](auto done) { done(tracked); }),
                        [](const JSONValue&, const std::optional<std::string>&, auto done) { done(false, std::nullopt); }, {});
  dialog.show();
  QApplication::processEvents();
  QLabel* closing = nullptr;
  // A label with this name can exist without being shown, so the visible one is picked.
  for (QLabel* l : dialog.findChildren<QLabel*>(QStringLiteral("closingMessage"))) {
    if (l->isVisible()) closing = l;
  }
  ASSERT_NE(closing, nullptr);
  QScrollArea* list = nullptr;
  // Climbs from the label through its parents until one of them is a scroll area. qobject_cast
  // gives null for other widgets, which keeps the loop going.
  for (QWidget* w = closing; w && !list; w = w->parentWidget()) list = qobject_cast<QScrollArea*>(w);
  ASSERT_NE(list, nullptr);
  // The contents rectangle leaves out the label's margins, so what is measured is where the text
  // area starts and not where the widget does.
  const QRect text(closing->mapTo(list->viewport(), closing->contentsRect().topLeft()), closing->contentsRect().size());
  EXPECT_EQ(text.left(), 16);
  // The viewport is shortened by 16 at the bottom before the comparison. The line must be in view
  // without scrolling and still keep that much space beneath it.
  EXPECT_TRUE(list->viewport()->rect().adjusted(0, 0, 0, -16).contains(text))
      << text.top() << "+" << text.height() << " in " << list->viewport()->height();
}

// The describe step holds texts that wrap; the sheet's height is measured at
// its fixed width, so nothing is squeezed together or padded apart, also after
// a failed add brings in one more line.
TEST(AddAgentDialogLook, DescribeStepIsAsTallAsItsContentAtTheSheetsWidth) {
  PickableProcess aider;
  aider.name = "aider";
  aider.exePath = "/opt/homebrew/bin/aider";
  PickableProcessesResponse reply;
  reply.ok = true;
  reply.running = {aider};
  QWidget parent;
  AddAgentDialog dialog(new AddAgentPickerViewModel([reply](auto done) { done(reply); }),
                        [](const JSONValue&, const std::optional<std::string>&, auto done) { done(false, std::nullopt); }, {},
                        &parent);
  dialog.show();
  QApplication::processEvents();
  // The widgets may sit in nested containers, so positions are converted to the dialog's
  // coordinates before they are subtracted.
  auto top = [&](QWidget* w) { return w->mapTo(&dialog, QPoint(0, 0)).y(); };
  auto label = [&](const QString& start) -> QLabel* {
    for (QLabel* l : dialog.findChildren<QLabel*>()) {
      if (l->isVisible() && l->text().startsWith(start)) return l;
    }
    return nullptr;
  };
  // The order matters: the second pass submits what the first one picked. The add callback fails
  // at once, so the extra line is laid out before the measurements.
  for (const char* step : {"picked", "failed"}) {
    SCOPED_TRACE(step);
    if (std::string(step) == "picked") {
      dialog.pick(aider);
    } else {
      dialog.submit();
    }
    QApplication::processEvents();
    // A plain size hint for wrapping text is worked out for some other width. The layout's height
    // at the actual width is the figure that tells whether the sheet fits.
    EXPECT_EQ(dialog.height(), dialog.layout()->totalHeightForWidth(dialog.width()));
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("displayName"));
    QLabel* signature = label(QStringLiteral("Orvane will capture"));
    QLabel* touch = label(QStringLiteral("Adding requires"));
    ASSERT_TRUE(field && signature && touch);
    EXPECT_EQ(top(signature) - (top(field) + field->height()), 14);
    EXPECT_EQ(signature->height(), signature->heightForWidth(signature->width()));
    QWidget* before = signature;
    // In the first pass there is no failure line and the gap runs from the signature text to the
    // closing text. In the second the line stands between them, and both gaps must be 14.
    if (QLabel* failed = dialog.findChild<QLabel*>(QStringLiteral("addFailed"))) {
      EXPECT_EQ(top(failed) - (top(signature) + signature->height()), 14);
      before = failed;
    }
    EXPECT_EQ(top(touch) - (top(before) + before->height()), 14);
  }
}

// Sheets whose texts wrap are as tall as their content at their fixed width
// when first shown: a spare strip would widen their gaps (the rename sheet's
// buttons would sit farther than 14 from its bottom edge).
TEST(Sheets, FirstShownAsTallAsTheirContent) {
  const struct {
    const char* name;
    // The sheets are made by functions, so each is built fresh and its very first showing is what
    // gets measured.
    std::function<std::unique_ptr<QDialog>()> open;
  } sheets[] = {
      {"rename",
       [] {
         // The callbacks are left empty because no button is pressed in this test.
         return std::make_unique<RenameAgentDialog>("mytool", "My Tool", std::function<void()>(),
                                                    std::function<void(const std::string&)>());
       }},
      {"break-glass, personal",
       [] { return std::make_unique<BreakGlassDialog>(BreakGlassDialog::Inputs{Edition::personal, false, 900, 3600},
                                                      tokens::Scheme::light, BreakGlassDialog::Submit()); }},
      {"break-glass, team",
       [] { return std::make_unique<BreakGlassDialog>(BreakGlassDialog::Inputs{Edition::team, false, 900, 3600},
                                                      tokens::Scheme::dark, BreakGlassDialog::Submit()); }},
  };
  for (const auto& sheet : sheets) {
    SCOPED_TRACE(sheet.name);
    std::unique_ptr<QDialog> dialog = sheet.open();
    dialog->show();
    QApplication::processEvents();
    EXPECT_EQ(dialog->height(), dialog->layout()->totalHeightForWidth(dialog->width()));
    // rfind with position 0 looks for the prefix at the very start, so it works as a starts-with
    // test and picks both break-glass variants.
    if (std::string(sheet.name).rfind("break-glass", 0) == 0) {
      dialog->adjustSize();  // measured the same way when asked to fit again
      EXPECT_EQ(dialog->height(), dialog->layout()->totalHeightForWidth(dialog->width()));
    }
  }
  RenameAgentDialog rename("mytool", "My Tool", {}, {});
  rename.show();
  QApplication::processEvents();
  QAbstractButton* save = nullptr;
  for (QAbstractButton* b : rename.findChildren<QAbstractButton*>()) {
    if (b->text() == QStringLiteral("Save")) save = b;
  }
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(rename.height() - (save->mapTo(&rename, QPoint(0, 0)).y() + save->height()), 14);
}

// The sheets of the add road, opened in one scheme and switched to the other
// while open: their texts and symbols take the new scheme's colours.
TEST(Sheets, FollowASchemeSwitchWhileOpen) {
  PickableProcess aider;
  aider.name = "aider";
  aider.exePath = "/opt/homebrew/bin/aider";
  PickableProcessesResponse reply;
  reply.ok = true;
  reply.running = {aider};
  // Hidden labels are skipped, since the sheet may hold texts of a step that is not showing. The
  // invalid colour returned for a missing text makes the probe fail.
  auto textOf = [](QWidget* root, const QString& text) {
    for (QLabel* l : root->findChildren<QLabel*>()) {
      if (l->text() == text && l->isVisible()) return l->palette().color(QPalette::WindowText);
    }
    return QColor();
  };
  using Colour = std::function<QColor(const ThemePalette&)>;
  // The expected colour is a function of the theme, because one probe is checked against light in
  // one round and dark in the other.
  struct Probe {
    QString text;  // a label's text; empty: the sheet's symbol
    Colour want;
  };
  const Colour text = [](const ThemePalette& t) { return ToQColor(t.text().text); };
  const Colour dim = [](const ThemePalette& t) { return ToQColor(t.text().textDim); };
  const Colour faint = [](const ThemePalette& t) { return ToQColor(t.text().textFaint); };
  const struct {
    const char* name;
    std::function<std::unique_ptr<QDialog>(QWidget* parent, tokens::Scheme)> open;
    std::vector<Probe> probes;
  } sheets[] = {
      {"add, pick step",
       [&](QWidget* parent, tokens::Scheme) {
         return std::make_unique<AddAgentDialog>(new AddAgentPickerViewModel([reply](auto done) { done(reply); }),
                                                 AddAgentDialog::OnAdd(), std::function<void()>(), parent);
       },
       {{"Add an AI tool", text}, {"/opt/homebrew/bin/aider", faint}, {"RUNNING NOW", faint}}},
      {"add, describe step",
       [&](QWidget* parent, tokens::Scheme) {
         auto dialog = std::make_unique<AddAgentDialog>(
             new AddAgentPickerViewModel([reply](auto done) { done(reply); }), AddAgentDialog::OnAdd(),
             std::function<void()>(), parent);
         // Picking before the sheet is shown makes it open directly on the describe step.
         dialog->pick(aider);
         return dialog;
       },
       {{"Add aider", text}, {"Display name", dim}, {"Adding requires Touch ID or your password.", dim}}},
      {"rename",
       [](QWidget* parent, tokens::Scheme) {
         return std::make_unique<RenameAgentDialog>("mytool", "My Tool", std::function<void()>(),
                                                    std::function<void(const std::string&)>(), parent);
       },
       {{"Rename mytool", text},
        {"Changes the display name only \u2014 the tool's identity is unchanged. Leave blank to reset.", dim}}},
      {"password",
       [](QWidget*, tokens::Scheme scheme) {
         // This sheet takes its scheme as an argument and has no parent to inherit one from.
         return std::make_unique<PasswordPromptDialog>("Enter the password.", scheme);
       },
       {{"", [](const ThemePalette& t) { return ToQColor(t.semantic().orgC); }}}},
  };
  for (const auto& sheet : sheets) {
    for (tokens::Scheme opened : {tokens::Scheme::light, tokens::Scheme::dark}) {
      QWidget parent;
      ThemePalette::apply(&parent, opened);
      std::unique_ptr<QDialog> dialog = sheet.open(&parent, opened);
      dialog->show();
      QApplication::processEvents();
      const tokens::Scheme switched = opened == tokens::Scheme::light ? tokens::Scheme::dark : tokens::Scheme::light;
      // Applying the scheme to the parent alone would miss the password sheet, which is a window
      // of its own, so the switch goes to the whole application.
      ThemePalette::applyEverywhere(switched);
      const ThemePalette theme(switched);
      for (const Probe& probe : sheet.probes) {
        // Looked up afresh on each turn of the wait, so a colour that arrives late is noticed and
        // no old value is compared.
        auto shown = [&] {
          if (!probe.text.isEmpty()) return textOf(dialog.get(), probe.text);
          SymbolView* symbol = dialog->findChild<SymbolView*>();
          return symbol ? symbol->color() : QColor();
        };
        EXPECT_TRUE(WaitFor([&] { return shown() == probe.want(theme); }))
            << sheet.name << " opened " << static_cast<int>(opened) << ": " << probe.text.toStdString() << " "
            << shown().name(QColor::HexArgb).toStdString();
      }
      // A text field's outline stands out from the sheet in either scheme.
      for (QLineEdit* field : dialog->findChildren<QLineEdit*>()) {
        if (!field->isVisible()) continue;
        const QImage shot = dialog->grab().toImage();
        // The left edge at half height lies on the straight part of the outline, away from the
        // corners.
        const QColor edge = shot.pixelColor(field->mapTo(dialog.get(), QPoint(0, field->height() / 2)));
        const QColor sheetColour = ToQColor(theme.surface().bg);
        // The differences in lightness and hue are added, so either can make the edge stand out.
        // Qt reports a hue of -1 for greys, so between two greys lightness alone has to reach 20.
        EXPECT_GE(std::abs(edge.lightness() - sheetColour.lightness()) + std::abs(edge.hue() - sheetColour.hue()), 20)
            << sheet.name << " opened " << static_cast<int>(opened) << ": field edge " << edge.name().toStdString();
      }
    }
  }
}

TEST_F(AIToolsSectionTest, AddDialogSendsTheSelectionUnchangedWithTheTrimmedName) {
  start();
  // The reply is scripted before the click, since opening the dialog is what starts loading the
  // candidates.
  policyScene_.setReply("list_pickable_processes", kCandidates);
  policyScene_.setSaveReply(
      R"({"ok":false,"code":"E_AGENT_SELECTION_STALE","error":"agent selection could not be captured"})");
  section_->list()->addButton()->click();
  AddAgentDialog* dialog = section_->addDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(WaitFor([&] { return dialog->candidateButtons().size() == 1; }));
  dialog->candidateButtons()[0]->click();
  ASSERT_NE(dialog->nameField(), nullptr);
  // The field shows the name just as the daemon sent it, spaces included. Trimming happens on
  // sending, as the recorded request shows further down.
  EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("  My Tool  "));

  // The daemon could no longer capture the process: the describe step stays
  // with its one failure line.
  dialog->addButton()->click();
  ASSERT_TRUE(WaitFor([&] { return dialog->addFailed(); }));
  EXPECT_TRUE(dialog->visibleTexts().contains(
      QStringLiteral("Couldn't add that tool \u2014 it may have exited. Go back and pick it again.")));
  // For a stale selection the dialog uses its own wording, and the daemon's text must not appear
  // beside it.
  EXPECT_FALSE(dialog->visibleTexts().contains(QStringLiteral("agent selection could not be captured")));
  EXPECT_TRUE(dialog->addButton()->isEnabled());
  std::vector<std::string> sets = policyScene_.requestsFor("set_local_policy");
  ASSERT_EQ(sets.size(), 1u);
  rapidjson::Document doc = ParseJsonDocument(sets[0]);
  // The arguments may be nested under "args" or stand at the top level, and the check accepts both
  // forms.
  const rapidjson::Value& args = doc.HasMember("args") ? doc["args"] : doc;
  ASSERT_TRUE(args.HasMember("agent_add"));
  const rapidjson::Value& add = args["agent_add"];
  EXPECT_EQ(std::string(add["display_name"].GetString()), "My Tool");
  // The selection goes back as it came, with token, pid and kind intact: it is how the daemon
  // finds the picked process again. The name is the one part the dialog changes.
  EXPECT_EQ(std::string(add["selection"]["token"].GetString()), "abc");
  EXPECT_EQ(add["selection"]["pid"].GetInt(), 321);
  EXPECT_EQ(std::string(add["selection"]["kind"].GetString()), "running");
  EXPECT_EQ(args["expected_version"].GetInt64(), 4);
  EXPECT_TRUE(args.HasMember("auth_ref") && args["auth_ref"].IsString());

  // Accepted: the sheet closes itself and the new tool is read back.
  policyScene_.setSaveReply(std::nullopt);
  // The retry uses the same sheet and the same pick. With the scripted refusal taken away, the
  // scene accepts the save, and the two attempts make two requests.
  dialog->addButton()->click();
  ASSERT_TRUE(WaitFor([&] { return section_->addDialog() == nullptr; }));
  EXPECT_EQ(policyScene_.requestsFor("set_local_policy").size(), 2u);
}

// Any other refusal says why, in the sheet: the daemon's words, or the
// policy's own when the live policy carries slot markers it would lose.
TEST_F(AIToolsSectionTest, AddDialogShowsTheReasonOfARefusal) {
  start();
  policyScene_.setReply("list_pickable_processes", kCandidates);
  const std::string collision = "local agent 'mytool' collides with a bundled agent";
  // The message is placed in the JSON without escaping, which works because it contains single
  // quotes but no double quotes or backslashes.
  policyScene_.setSaveReply(R"({"ok":false,"code":"E_AGENT_VENDOR_COLLISION","error":")" + collision + R"("})");
  section_->list()->addButton()->click();
  AddAgentDialog* dialog = section_->addDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(WaitFor([&] { return dialog->candidateButtons().size() == 1; }));
  dialog->candidateButtons()[0]->click();
  QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return dialog->addFailed(); }));
  EXPECT_TRUE(dialog->visibleTexts().contains(QString::fromStdString(collision)));

  // The live policy changes under the open dialog, which keeps its pick. The refresh is needed so
  // that the view model knows about the marker before the second attempt.
  policyScene_.setLive(5, R"({"version":5,"process_rules":[{"_personal_slot":true}],"file_rules":[]})");
  bool loaded = false;
  policy_->refresh([&] { loaded = true; });
  ASSERT_TRUE(WaitFor([&] { return loaded; }));
  ASSERT_TRUE(policy_->localPolicy()->hadSlotMarkers);
  QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
  // The failure flag may still be set from the first attempt, so the wait also requires that no
  // submission is running.
  ASSERT_TRUE(WaitFor([&] { return dialog->addFailed() && !dialog->submitting(); }));
  EXPECT_TRUE(dialog->visibleTexts().contains(QString::fromUtf8(PolicyViewModel::kSlotMarkerMessage)));
  EXPECT_FALSE(dialog->visibleTexts().contains(QString::fromUtf8(AddAgentPick::kAddFailed)));
  // The count stays at 1: the second refusal came from the view model itself, before anything was
  // sent.
  EXPECT_EQ(policyScene_.requestsFor("set_local_policy").size(), 1u);
}

// A reply the daemon cut says so under the candidates; a whole one does not.
TEST_F(AIToolsSectionTest, AddDialogSaysWhenTheDaemonLeftCandidatesOut) {
  start();
  const QString more = QString::fromUtf8(AddAgentPickerViewModel::kMoreNotShownMessage);
  std::string candidates = kCandidates;
  // Cuts off the closing brace so that the "truncated" field can be appended, with a new brace
  // after it. The two replies then differ in that flag alone.
  candidates.pop_back();
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut);
    policyScene_.setReply("list_pickable_processes",
                          candidates + (cut ? R"(,"truncated":true})" : R"(,"truncated":false})"));
    QTest::mouseClick(section_->list()->addButton(), Qt::LeftButton);
    AddAgentDialog* dialog = section_->addDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(WaitFor([&] { return dialog->candidateButtons().size() == 1; }));
    EXPECT_EQ(dialog->visibleTexts().contains(more), cut);
    dialog->reject();
    // The section has to let go of the closed dialog first, or the next round could pick up the
    // old one.
    ASSERT_TRUE(WaitFor([&] { return section_->addDialog() == nullptr; }));
  }
}

TEST_F(AIToolsSectionTest, AddDialogShowsOnlyTheErrorOrTheAllMonitoredLine) {
  start();
  // No reply for the verb: the daemon's error object does not decode.
  section_->openAddDialog();
  AddAgentDialog* dialog = section_->addDialog();
  ASSERT_NE(dialog, nullptr);
  // No candidates will appear in this case, so the end of loading is what can be waited for.
  ASSERT_TRUE(WaitFor([&] { return !dialog->picker().loading(); }));
  // Leaves out the first two texts and compares the whole rest, so an additional line would fail
  // the test as surely as a missing one.
  EXPECT_EQ(dialog->visibleTexts().mid(2),
            QStringList{QString::fromUtf8(AddAgentPickerViewModel::kLoadErrorMessage)});
  dialog->reject();
  ASSERT_TRUE(WaitFor([&] { return section_->addDialog() == nullptr; }));

  policyScene_.setReply(
      "list_pickable_processes",
      R"({"ok":true,"running":[{"name":"node","exe_path":"/usr/bin/node","ai_likely":false,"already_tracked":true,)"
      R"("tracked_kind":"descendant","tracked_root":"cursor","pid":9,"selection":{"pid":9}}],"recent":[]})");
  section_->openAddDialog();
  dialog = section_->addDialog();
  ASSERT_TRUE(WaitFor([&] { return !dialog->picker().loading(); }));
  // The monitored process is listed with its reason, "Part of cursor", but not as something to
  // click. The kind "descendant" and the root "cursor" in the reply lead to that text.
  EXPECT_TRUE(dialog->candidateButtons().isEmpty());
  QStringList texts = dialog->visibleTexts();
  EXPECT_TRUE(texts.contains(QStringLiteral("Part of cursor")));
  EXPECT_EQ(texts.last(), QStringLiteral("Every tool seen right now is already monitored."));
  EXPECT_FALSE(texts.contains(QString::fromUtf8(AddAgentPickerViewModel::kLoadErrorMessage)));
}

}  // namespace
}  // namespace vantorell::menu
