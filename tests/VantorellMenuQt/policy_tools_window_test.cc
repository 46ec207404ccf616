// The policy tools the main window presents: export (names, bytes, the safe
// write), the import sheet, the external-change banner with its live-changes
// sheet, and the templates picker, each driven through the window over a
// scripted daemon as a user would.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QGuiApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/Models/Announcement.h"
#include "VantorellMenu/Models/PolicyToolSentences.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/PolicyExport.h"
#include "VantorellMenu/ViewModels/PolicyImport.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/BannerMotion.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Composites/AnnouncementBannerView.h"
#include "VantorellMenu/Views/Composites/ExternalChangeBanner.h"
#include "VantorellMenu/Views/Composites/HeaderStrip.h"
#include "VantorellMenu/Views/ImportConfirmDialog.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Modals/JsonViewerDialog.h"
#include "VantorellMenu/Views/Modals/LiveChangesDialog.h"
#include "VantorellMenu/Views/Modals/PolicyDiffRows.h"
#include "VantorellMenu/Views/Modals/SmartOptimizeDialog.h"
#include "VantorellMenu/Views/Modals/TemplatesPickerDialog.h"
#include "VantorellMenu/Views/Sections/FileRulesSection.h"
#include "VantorellMenu/Views/Sections/NetworkRulesSection.h"
#include "VantorellMenu/Views/Sections/ProcessRulesSection.h"
#include "VantorellMenu/Views/Sidebar/MainSidebar.h"
#include "VantorellMenu/Views/WindowChromeFooter.h"
#include "support/DaemonScene.h"
#include "support/FakeAuthorizationServices.h"
#include "support/PolicyScene.h"

namespace vantorell::menu {
namespace {

using testing::DaemonScene;
using testing::PolicyScene;
using testing::TempDir;
using testing::WaitFor;

// The starting policy, with the single file rule "keep". The tests read its path back from exports
// and compare later policies with it.
const char kLive[] =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"keep","path":"/keep/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
    R"("network_rules":[],"agents":[]})";
// The same policy with the rule "new" added and nothing else altered. The banner's "1 change" and
// the comparison's counts of 1, 0, 0, 0 rest on that single difference.
const char kLiveLater[] =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"keep","path":"/keep/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"},)"
    R"({"id":"new","path":"/new/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
    R"("network_rules":[],"agents":[]})";

// A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
// fails when the file is missing.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The save panel as the window's export action sees it: it records what it
// was asked and answers the place set (none: closed without choosing).
class ScriptedSavePanel {
 public:
  std::optional<std::string> choose(const SavePanelRequest& request) {
    requests.push_back(request);
    return answer;
  }
  std::optional<std::string> answer;
  std::vector<SavePanelRequest> requests;
};

// Sets the id and path only and leaves the other fields at their defaults; adding it through
// addDenyFile is enough to make the draft dirty.
FileRule Rule(const std::string& id, const std::string& path) {
  FileRule r;
  r.id = id;
  r.path = path;
  return r;
}

// Builds a moment at 23:59 local time, so that west of Greenwich a name made from the UTC date
// would already show the next day. The fields count years from 1900 and months from 0, so 2026 and
// 3 become 126 and 2; tm_isdst of -1 lets mktime work out daylight saving itself.
std::time_t LocalTime(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day, t.tm_hour = 23, t.tm_min = 59, t.tm_isdst = -1;
  return std::mktime(&t);
}

TEST(PolicyExportTest, NamesFollowTheDraftFlagAndTheLocalDate) {
  std::time_t when = LocalTime(2026, 3, 7);
  EXPECT_EQ(PolicyExport::panelRequest(false, when),
            (SavePanelRequest{"orvane-policy-2026-03-07.json", "Exporting saved policy. Save target below.", "Export"}));
  EXPECT_EQ(PolicyExport::panelRequest(true, when),
            (SavePanelRequest{"orvane-policy-draft-2026-03-07.json",
                              "Exporting current draft (unsaved). Save target below.", "Export"}));
}

TEST(PolicyExportTest, RepeatableBytesUnescapedSlashesAndSlotMarkersRefused) {
  TempDir dir;
  LocalPolicy policy = PolicyJSON::importJSON(kLive);
  const std::string a = dir.path() + "/a.json", b = dir.path() + "/b.json";
  // The same policy goes to two places, and the files must match each other byte for byte as well
  // as the text exportJSON returns, so nothing such as a time or a path may enter the content.
  EXPECT_EQ(PolicyExport::write(policy, a), PolicyExport::Outcome::saved(a));
  EXPECT_EQ(PolicyExport::write(policy, b), PolicyExport::Outcome::saved(b));
  EXPECT_EQ(ReadText(a), ReadText(b));
  EXPECT_EQ(ReadText(a), PolicyJSON::exportJSON(policy, true));
  // JSON also permits a slash written as "\/"; this requires the plain form, which keeps paths
  // readable and searchable in the file.
  EXPECT_NE(ReadText(a).find("\"/keep/**\""), std::string::npos);

  // The flag is set by hand on a policy that otherwise exports fine, so the refusal can come only
  // from the flag. It must come before anything is created at the target.
  policy.hadSlotMarkers = true;
  const std::string c = dir.path() + "/c.json";
  EXPECT_EQ(PolicyExport::write(policy, c),
            PolicyExport::Outcome::failed(
                "This policy uses advanced slot markers that aren't supported in this version of Orvane."));
  EXPECT_FALSE(std::filesystem::exists(c));
}

TEST(PolicyExportTest, FailedWriteKeepsTheEarlierFile) {
  TempDir dir;
  const std::string target = dir.path() + "/policy.json";
  std::ofstream(target) << "earlier export";
  // A file-size limit makes the write fail part-way, as a full disk would
  // (and does so for the superuser too). Writing in place would already have
  // cut the earlier file.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write return an error that the export can report.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // 20 bytes are enough to begin the export but not to finish it. Only the soft limit is lowered,
  // so the old value can be put back without special rights.
  small.rlim_cur = 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit applies to the whole process, so the outcome is only stored here and compared once
  // limit and signal handling are restored. A test report written to a file in between could be
  // cut short as well.
  PolicyExport::Outcome outcome = PolicyExport::write(PolicyJSON::importJSON(kLive), target);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(outcome, PolicyExport::Outcome::failed("Export failed."));
  EXPECT_EQ(ReadText(target), "earlier export");
  // The folder must hold the earlier export and nothing else: a leftover partial file would make
  // the count 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left

  // An existing file is replaced by a complete export.
  EXPECT_EQ(PolicyExport::write(PolicyJSON::importJSON(kLive), target), PolicyExport::Outcome::saved(target));
  EXPECT_EQ(ReadText(target), PolicyJSON::exportJSON(PolicyJSON::importJSON(kLive), true));
}

// One change takes the singular; zero and several take the plural. Both versions are printed even
// when they are equal, as in "v4 → v4".
TEST(PolicyToolSentencesTest, BannerSubtitleAndNotice) {
  EXPECT_EQ(ExternalChangeMessage({7, 9, 1}),
            "Saved policy changed externally \u2014 v7 \u2192 v9 (1 change). Choose Keep editing to save your "
            "edits in its place.");
  EXPECT_EQ(ExternalChangeMessage({7, 9, 3}),
            "Saved policy changed externally \u2014 v7 \u2192 v9 (3 changes). Choose Keep editing to save your "
            "edits in its place.");
  EXPECT_EQ(ExternalChangeMessage({7, 9, 0}).find("(0 changes)") != std::string::npos, true);
  EXPECT_EQ(LiveChangesSubtitle(4, 4), "v4 \u2192 v4. Choose Keep editing to save your draft in its place.");
  // A search with rfind limited to position 0 succeeds only at the very start, so comparing its
  // result with 0 is a prefix test. The rest of the sentence is left open.
  EXPECT_EQ(TemplateDraftNotice(1).rfind("You have 1 unsaved change in your draft. Template rules will be added", 0),
            0u);
  EXPECT_EQ(TemplateDraftNotice(0).rfind("You have 0 unsaved changes in your draft.", 0), 0u);
  EXPECT_EQ(TemplateDraftNotice(3).rfind("You have 3 unsaved changes in your draft.", 0), 0u);
}

// The reorder note appears only when reordering is the sole difference: {0, 0, 0, 2} shows it, {1,
// 0, 0, 2} has an addition and does not, and no changes show none. The note on demoted rules
// depends on its own count and is absent at 0.
TEST(ImportConfirmDialogTest, NotesFollowTheCounts) {
  struct Case {
    PolicyJSON::Diff diff;
    int64_t demoted;
    bool reorderNote;
    QString demotedText;
  };
  // The table takes the expected note from the function that words it, so the singular and plural
  // openings are pinned separately below.
  const QString one = ImportConfirmDialog::demotedNote(1);
  const Case cases[] = {
      {{0, 0, 0, 0}, 0, false, {}},
      {{0, 0, 0, 2}, 1, true, one},
      {{1, 0, 0, 2}, 2, false, ImportConfirmDialog::demotedNote(2)},
  };
  EXPECT_TRUE(one.startsWith("1 rule in a built-in group isn't"));
  EXPECT_TRUE(ImportConfirmDialog::demotedNote(2).startsWith("2 rules in built-in groups aren't"));
  for (const Case& c : cases) {
    int cancels = 0, confirms = 0;
    ImportConfirmDialog sheet({c.diff, "/tmp/b.json", false, c.demoted}, [&] { ++cancels; }, [&] { ++confirms; });
    // This order of counts, added, removed, changed, reordered, is also the order of the four
    // numbers in the table's diffs.
    EXPECT_EQ(sheet.diffRows()->counts(),
              (QStringList{QString::number(c.diff.added), QString::number(c.diff.removed),
                           QString::number(c.diff.changed), QString::number(c.diff.reordered)}));
    EXPECT_EQ(sheet.diffRows()->showsReorderNote(), c.reorderNote);
    QStringList texts = sheet.visibleTexts();
    EXPECT_EQ(texts.contains(PolicyDiffRows::reorderNoteText()), c.reorderNote);
    // With no demoted rules the expected text is empty, and the check then requires that no empty
    // text is listed either.
    EXPECT_EQ(texts.contains(c.demotedText), !c.demotedText.isEmpty()) << c.demoted;
    EXPECT_EQ(texts.first(), QStringLiteral("Replace local policy?"));  // no draft: the header comes first
    // Both buttons are pressed on the same sheet: each reports through its own callback once, and
    // cancelling does not stop the later press from being counted.
    sheet.cancelButton()->click();
    sheet.confirmButton()->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(confirms, 1);
  }
  // The draft flag puts the warning ahead of the header, so the first visible text changes from
  // the question to the warning.
  ImportConfirmDialog withDraft({{}, "/tmp/b.json", true, 0}, [] {}, [] {});
  ASSERT_NE(withDraft.draftWarning(), nullptr);
  EXPECT_EQ(withDraft.visibleTexts().first(), QStringLiteral("This will discard your current unsaved draft."));
}

TEST(ImportConfirmDialogTest, LongBackupPathIsShortenedInTheMiddle) {
  std::string path = "/Users/ana/Downloads";
  // Twenty long folder names make the path far longer than two lines, so it has to be shortened
  // while its start and the file name's ending stay readable.
  for (int i = 0; i < 20; ++i) path += "/a-rather-long-folder-name-" + std::to_string(i);
  path += "/orvane-policy-backup-2026-12-31T21-07-09.json";
  ImportConfirmDialog sheet({{}, path, false, 0}, [] {}, [] {});
  sheet.show();
  QApplication::processEvents();
  // The label's text carries zero-width spaces as places to wrap. They are taken out before the
  // comparison because they would split the expected prefix and suffix.
  QString shown = sheet.backupPathLabel()->text().remove(QChar(0x200B));
  EXPECT_TRUE(shown.contains(QChar(0x2026)));
  EXPECT_TRUE(shown.startsWith("/Users/ana/"));
  EXPECT_TRUE(shown.endsWith("T21-07-09.json"));
  // Two text lines at most, with 2 pixels to spare for rounding and margins.
  EXPECT_LE(sheet.backupPathLabel()->height(), sheet.backupPathLabel()->fontMetrics().lineSpacing() * 2 + 2);
  // Copied with the keyboard, all of it: the path itself, breaks and
  // shortening left out; a part of it: that part, without the breaks.
  QLabel* label = sheet.backupPathLabel();
  label->setFocus();
  label->setSelection(0, static_cast<int>(label->text().size()));
  QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), path);
  // Selection positions count the invisible break characters too. "/Users/ana" has ten characters,
  // so ten of the 20 selected are breaks that the copy leaves out.
  label->setSelection(0, 20);
  QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/Users/ana"));
}

TEST(TemplatesPickerDialogTest, NoticeRowsAndSelection) {
  // Both templates carry the same label, so only the id passed to the callback can tell which one
  // was chosen. The first has three file rules and no process rules, giving the text "3 file · 0
  // process".
  Template a{"a", "Same label", "First.", {Rule("f1", "/a"), Rule("f2", "/b"), Rule("f3", "/c")}, {}};
  Template b{"b", "Same label", "Second.", {}, {}};
  std::vector<std::string> chosen;
  int cancels = 0;
  TemplatesPickerDialog clean({a, b}, false, 0, [&] { ++cancels; },
                              [&](const Template& t) { chosen.push_back(t.id); });
  EXPECT_EQ(clean.draftNotice(), nullptr);
  EXPECT_EQ(clean.visibleTexts().first(), QStringLiteral("Add from template\u2026"));
  EXPECT_TRUE(clean.visibleTexts().contains(QStringLiteral("3 file \u00b7 0 process")));
  // The second button must answer for the second template, which requires the buttons to keep the
  // order of the list.
  clean.addButtons()[1]->click();
  clean.closeButton()->click();
  EXPECT_EQ(chosen, std::vector<std::string>{"b"});
  EXPECT_EQ(cancels, 1);

  // The flag decides whether the notice is shown, not the count: a dirty draft with 0 changes
  // still gets it. With no templates there are no add buttons.
  TemplatesPickerDialog dirty({}, true, 0, [] {}, [](const Template&) {});
  ASSERT_NE(dirty.draftNotice(), nullptr);
  EXPECT_EQ(dirty.visibleTexts().first(), QString::fromStdString(TemplateDraftNotice(0)));
  EXPECT_TRUE(dirty.addButtons().empty());
}

// A sheet is as tall as its blocks need at its own width, so the spacing
// between title and subtitle, and around the warning and the buttons, is the
// laid-out one: wrapped texts measured at a narrower width left spare height
// spread between the blocks.
TEST(PolicySheetsTest, ASheetIsExactlyAsTallAsItsBlocksNeed) {
  // Long enough to need wrapping at the sheet's width; the second import sheet uses a short path,
  // so both layouts are measured.
  const std::string longPath = "/Users/ana/Downloads/policies/shared-with-the-team/archive/2026/orvane-policy-backup.json";
  // Each entry builds a fresh sheet without a parent, and the loop's unique_ptr owns it. The
  // callbacks can stay empty because no button is pressed.
  const std::function<SheetDialog*()> sheets[] = {
      [&] { return new ImportConfirmDialog({PolicyJSON::Diff{0, 0, 0, 2}, longPath, true, 1}, {}, {}); },
      [&] { return new ImportConfirmDialog({PolicyJSON::Diff{2, 1, 1, 0}, "/tmp/backup.json", false, 0}, {}, {}); },
      [] {
        SmartOptimizeDialog::Inputs in;
        in.domainTitle = "File";
        return new SmartOptimizeDialog(std::move(in));
      },
      // Taller than the part of the test screen a new window may take.
      [] { return new TemplatesPickerDialog(PolicyTemplates::all(), true, 3, {}, {}); },
  };
  for (const auto& open : sheets) {
    std::unique_ptr<SheetDialog> sheet(open());
    SCOPED_TRACE(sheet->objectName().toStdString());
    sheet->adjustSize();
    sheet->show();
    QApplication::processEvents();
    // The height is compared with what the layout needs at the width the sheet actually has. A
    // height worked out for a narrower width would be larger, since the texts wrap onto more lines
    // there.
    EXPECT_EQ(sheet->height(), sheet->layout()->totalHeightForWidth(sheet->width()));
    // Only direct children are measured: they are the blocks the sheet's own layout places, while
    // widgets nested inside them are placed by the blocks.
    for (QWidget* block : sheet->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      // A wrapping block needs a height that follows from its width. Others need the larger of
      // their size hint and minimum height, as a layout does not shrink them below the minimum.
      const int needed = block->hasHeightForWidth() ? block->heightForWidth(block->width())
                                                   : std::max(block->sizeHint().height(), block->minimumHeight());
      EXPECT_EQ(block->height(), needed) << block->metaObject()->className() << " at y " << block->y();
    }
  }
}

// Each sheet, opened in one scheme while the appearance turns to the other:
// drawn again in the new colours, and its buttons still act.
TEST(PolicySheetsTest, ASchemeSwitchWhileOpenRedrawsTheSheet) {
  // Each row pairs a way to open a sheet with the button that must call the callback given to it.
  // The casts in the closers hold because each receives only the sheet its own row opened.
  struct Case {
    const char* name;
    std::function<SheetDialog*(QWidget* host, std::function<void()> done)> open;
    std::function<QAbstractButton*(SheetDialog*)> closer;
  };
  const Case cases[] = {
      {"json viewer",
       [](QWidget* host, std::function<void()> done) {
         return new JsonViewerDialog("Local policy", "v7", "{}", std::move(done), host);
       },
       [](SheetDialog* d) -> QAbstractButton* { return static_cast<JsonViewerDialog*>(d)->doneButton(); }},
      {"smart optimize",
       [](QWidget* host, std::function<void()> done) {
         SmartOptimizeDialog::Inputs in;
         in.domainTitle = "File";
         in.onClose = std::move(done);
         return new SmartOptimizeDialog(std::move(in), host);
       },
       [](SheetDialog* d) -> QAbstractButton* { return static_cast<SmartOptimizeDialog*>(d)->doneButton(); }},
      {"import",
       [](QWidget* host, std::function<void()> done) {
         // The callback goes to the cancel side and the confirm side stays empty, so the count
         // below can rise only through the button the row returns.
         return new ImportConfirmDialog({PolicyJSON::Diff{1, 0, 0, 0}, "/tmp/backup.json", true, 0}, std::move(done),
                                        {}, host);
       },
       [](SheetDialog* d) -> QAbstractButton* { return static_cast<ImportConfirmDialog*>(d)->cancelButton(); }},
      {"live changes",
       [](QWidget* host, std::function<void()> done) {
         return new LiveChangesDialog({}, {}, {7, 9}, std::move(done), {}, host);
       },
       [](SheetDialog* d) -> QAbstractButton* { return static_cast<LiveChangesDialog*>(d)->backButton(); }},
      {"templates",
       [](QWidget* host, std::function<void()> done) {
         return new TemplatesPickerDialog({}, true, 2, std::move(done), {}, host);
       },
       [](SheetDialog* d) -> QAbstractButton* { return static_cast<TemplatesPickerDialog*>(d)->closeButton(); }},
  };
  for (const Case& c : cases) {
    // Both directions run, because a colour that stays at one scheme's value would still pass a
    // switch towards that scheme.
    for (auto [from, to] : {std::pair{tokens::Scheme::light, tokens::Scheme::dark},
                            std::pair{tokens::Scheme::dark, tokens::Scheme::light}}) {
      SCOPED_TRACE(std::string(c.name) + (to == tokens::Scheme::dark ? " to dark" : " to light"));
      // Declared before the sheet, so the sheet is destroyed first and removes itself from its
      // parent. In the other order the host would delete its child and the unique_ptr would delete
      // it again.
      QWidget host;
      // Applied before the sheet is created, so that it is really drawn in the starting scheme and
      // has something to change.
      ThemePalette::apply(&host, from);
      int done = 0;
      std::unique_ptr<SheetDialog> sheet(c.open(&host, [&done] { ++done; }));
      sheet->show();
      ThemePalette::applyEverywhere(to);
      const QColor ink = ToQColor(ThemePalette(to).text().text);
      // The title is looked up by name on each poll, since a redraw may replace the label and a
      // stored pointer would then refer to the old one.
      const auto title = [&] { return sheet->findChild<QLabel*>("sheetTitle"); };
      ASSERT_TRUE(WaitFor([&] { return title()->isVisible() && title()->palette().color(QPalette::WindowText) == ink; }));
      // Pressed after the switch: a redraw that rebuilt the buttons must have kept the callback,
      // and exactly one call must arrive.
      c.closer(sheet.get())->click();
      EXPECT_EQ(done, 1);
    }
  }
}

// The window over a status scene and a policy scene that keeps the live
// policy; the export panel is scripted.
class PolicyToolsWindowTest : public ::testing::Test {
 protected:
  // Builds from the bottom up: the live policy is in place before a view model can ask for it, the
  // view models exist before the main model that refers to them, and the policy is attached before
  // the window is built on that model. The test starts only once the status grants editing and
  // version 7 has been loaded.
  void SetUp() override {
    policyScene_.setLive(7, kLive);
    StatusViewModel::Options o;
    o.socketPath = statusScene_.socketPath();
    // Polling every 10 ms keeps short the time a test waits for a changed status to reach the
    // model.
    o.pollInterval = std::chrono::milliseconds(10);
    vm_ = std::make_unique<StatusViewModel>(prefs_, o);
    bg_ = std::make_unique<BreakGlassViewModel>(statusScene_.socketPath());
    events_ = std::make_unique<EventsViewModel>(statusScene_.socketPath());
    model_ = std::make_unique<MainWindowModel>(*vm_, *bg_, *events_);
    // The policy view model talks to its own scene's socket, apart from the one that serves
    // status, so a test can change the saved policy and the right to edit independently.
    policy_ = std::make_unique<PolicyViewModel>(
        PolicyViewModel::Options{policyScene_.socketPath(), std::make_shared<FakeAuthorizationServices>(), {}});
    model_->attachPolicy(*policy_);
    MainWindow::Actions actions;
    actions.openExportPanel = [this](QWidget*, const SavePanelRequest& r,
                                     std::function<void(std::optional<std::string>)> done) {
      // Answers within the call, so an export has finished by the time the sidebar click returns.
      // The system panels answer later and are tested separately in a window of their own.
      done(panel_.choose(r));
    };
    window_ = std::make_unique<MainWindow>(*model_, tokens::Scheme::light, actions, &prefs_);
    window_->show();
    vm_->start();
    // Two separate connections have to report before editing works: one for the right to edit, one
    // for the policy. When this fails in SetUp, the test body is not run.
    ASSERT_TRUE(WaitFor([&] { return model_->canSubmitEdits() && policy_->localPolicyVersion() == 7; }));
  }

  // A service announcement of `severity` over the window.
  void ShowAnnouncement(const std::string& severity) {
    // The announcement reaches the window by way of a cache file, whose banner takes the given
    // severity as it is; it must therefore be text that needs no escaping in JSON.
    const std::string cache = dir_.path() + "/announcements.json";
    std::ofstream(cache) << R"({"schema_version":1,"latest_version":"1.4.0","minimum_recommended_version":"1.0",)"
                         << R"("banner":{"id":"b1","severity":")" << severity
                         << R"(","text":"Maintenance tonight","link":"","dismissable":true}})";
    window_->showAnnouncements(AnnouncementCache(cache), "1.4.0");
  }

  // The daemon's saved policy moves on; the editor fetches it.
  void SaveElsewhere() {
    // Version 9 follows 7, so the banner reads "v7 → v9" even though only one rule differs: the
    // numbers are versions, not a count of changes.
    policyScene_.setLive(9, kLiveLater);
    bool done = false;
    policy_->refresh([&] { done = true; });
    // A failed assertion here returns from this helper only, so callers still wait for the banner
    // themselves.
    ASSERT_TRUE(WaitFor([&] { return done; }));
  }

  // Members are destroyed in reverse order: the window goes first, then the view models, then the
  // scenes whose sockets they use, and the folder last. Keep the window at the end and the folder
  // at the top when adding members.
  TempDir dir_;
  DaemonScene statusScene_;
  PolicyScene policyScene_;
  // Its path is taken from the folder during initialisation, so the folder has to be declared
  // before it.
  PreferencesStore prefs_{dir_.path() + "/prefs.json"};
  ScriptedSavePanel panel_;
  std::unique_ptr<StatusViewModel> vm_;
  std::unique_ptr<BreakGlassViewModel> bg_;
  std::unique_ptr<EventsViewModel> events_;
  std::unique_ptr<MainWindowModel> model_;
  std::unique_ptr<PolicyViewModel> policy_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(PolicyToolsWindowTest, ExportWritesTheDraftUnderTheDraftName) {
  // Cancelled: nothing written, no message.
  window_->sidebar()->clickRow("Export\u2026");
  ASSERT_EQ(panel_.requests.size(), 1u);
  // The prefix ends in the first digit of the year, which tells the saved name from the draft one,
  // where a letter follows at the same place.
  EXPECT_EQ(panel_.requests[0].suggestedName.rfind("orvane-policy-2", 0), 0u);
  EXPECT_TRUE(window_->header()->errorText().isEmpty());

  ASSERT_TRUE(policy_->addDenyFile(Rule("draft-rule", "/draft/**")));
  panel_.answer = dir_.path() + "/export.json";
  window_->sidebar()->clickRow("Export\u2026");
  ASSERT_EQ(panel_.requests.size(), 2u);
  EXPECT_EQ(panel_.requests[1].suggestedName.rfind("orvane-policy-draft-", 0), 0u);
  EXPECT_EQ(panel_.requests[1].message, "Exporting current draft (unsaved). Save target below.");
  // The export has to match the displayed policy, which includes the unsaved rule, and not the
  // version the daemon holds.
  EXPECT_EQ(ReadText(*panel_.answer), PolicyJSON::exportJSON(*policy_->displayed(), true));
  EXPECT_NE(ReadText(*panel_.answer).find("/draft/**"), std::string::npos);
  // Exporting leaves the draft as it was: it neither saves nor discards the edits.
  EXPECT_TRUE(policy_->isDirty());
  EXPECT_TRUE(window_->header()->errorText().isEmpty());

  // A place that cannot be written: the reason shows as the editor's error.
  panel_.answer = dir_.path() + "/missing-folder/export.json";
  // The parent folder does not exist and the export does not create it. The draft is still there;
  // only the reason appears in the header.
  window_->sidebar()->clickRow("Export\u2026");
  ASSERT_TRUE(WaitFor([&] { return !window_->header()->errorText().isEmpty(); }));
  EXPECT_EQ(window_->header()->errorText(), "Export failed.");
}

// The system's own panels: the sidebar row's click returns with the panel up,
// and the answer comes later, so nothing waits in a loop under the row.
TEST_F(PolicyToolsWindowTest, SystemPanelsAnswerAfterTheSidebarClickReturns) {
  // A second window over the same model, with empty actions, so the scripted panel is bypassed and
  // real file dialogs open.
  MainWindow window(*model_, tokens::Scheme::light, MainWindow::Actions{}, &prefs_);
  window.show();
  // Counts visible dialogs only, because a dialog that has been answered may remain a child of the
  // window for a while, and the import step must not pick up the export's one.
  const auto panel = [&window]() -> QFileDialog* {
    for (QFileDialog* d : window.findChildren<QFileDialog*>()) {
      if (d->isVisible()) return d;
    }
    return nullptr;
  };

  const std::string exported = dir_.path() + "/exported.json";
  ASSERT_TRUE(window.sidebar()->clickRow("Export\u2026"));
  ASSERT_TRUE(WaitFor([&] { return panel() != nullptr; }));
  EXPECT_FALSE(std::filesystem::exists(exported));
  panel()->selectFile(QString::fromStdString(exported));
  // The accept method is protected in QFileDialog but public in QDialog, and being virtual it
  // still runs the file dialog's version.
  static_cast<QDialog*>(panel())->accept();
  // Read without waiting: the file has to be complete when accept returns.
  EXPECT_EQ(ReadText(exported), PolicyJSON::exportJSON(*policy_->displayed(), true));

  ASSERT_TRUE(window.sidebar()->clickRow("Import\u2026"));
  ASSERT_TRUE(WaitFor([&] { return panel() != nullptr; }));
  EXPECT_FALSE(model_->imports()->pending());
  // The file exported a moment ago serves as the import, so it must be readable as a policy again.
  // Nothing is pending until the panel has been answered.
  panel()->selectFile(QString::fromStdString(exported));
  static_cast<QDialog*>(panel())->accept();
  ASSERT_TRUE(WaitFor([&] { return model_->imports()->pending().has_value(); }));
}

// Under an announcement the external-change banner comes last, sliding in.
TEST_F(PolicyToolsWindowTest, ExternalChangeBannerComesUnderTheAnnouncement) {
  ShowAnnouncement("info");
  ASSERT_NE(window_->announcementBanner(), nullptr);
  // The key has one letter for each banner in the flow, from top to bottom: "a" for the
  // announcement, and "ae" once the external change has joined below it.
  EXPECT_EQ(window_->inFlowBannerKey(), "a");
  // The draft exists before the policy is saved elsewhere, so the newer version meets edits of the
  // user's own.
  ASSERT_TRUE(policy_->addDenyFile(Rule("mine", "/mine/**")));
  SaveElsewhere();
  ASSERT_TRUE(WaitFor([&] { return window_->externalChangeBanner() != nullptr; }));
  EXPECT_EQ(window_->inFlowBannerKey(), "ae");
  QWidget* change = window_->externalChangeBanner();
  EXPECT_TRUE(BannerMotion::playing(change));
  // Positions shift while either banner slides, so both movements must end before measuring. The
  // announcement's motion plays on its parent widget, not on the banner itself.
  ASSERT_TRUE(WaitFor([&] {
    return !BannerMotion::playing(change) && !BannerMotion::playing(window_->announcementBanner()->parentWidget());
  }));
  const int announcementBottom =
      window_->announcementBanner()->mapTo(window_.get(), QPoint(0, window_->announcementBanner()->height())).y();
  // Both edges are mapped to window coordinates, since the banners sit in different parents and
  // their own positions cannot be compared directly.
  EXPECT_GE(change->mapTo(window_.get(), QPoint(0, 0)).y(), announcementBottom);
}

// The draft footer and both banners follow a scheme switch of the open window.
TEST_F(PolicyToolsWindowTest, FooterAndBannersFollowASchemeSwitch) {
  ShowAnnouncement("warning");
  ASSERT_TRUE(policy_->addDenyFile(Rule("mine", "/mine/**")));
  SaveElsewhere();
  ASSERT_TRUE(WaitFor([&] { return window_->externalChangeBanner() && window_->footer()->isVisible(); }));
  // The window opens in the light scheme, so going to dark first makes each of the two steps a
  // real change.
  for (tokens::Scheme scheme : {tokens::Scheme::dark, tokens::Scheme::light}) {
    ThemePalette::applyEverywhere(scheme);
    const ThemePalette theme(scheme);
    // The shown colours are read as soon as the array is built, directly after the switch and
    // without waiting, so the widgets must have taken the new palette by then.
    const struct {
      const char* where;
      QColor shown, want;
    } samples[] = {
        {"footer text", window_->footer()->findChild<QLabel*>()->palette().color(QPalette::WindowText),
         ToQColor(theme.text().textDim)},
        {"external change message",
         window_->externalChangeBanner()->findChild<QLabel*>()->palette().color(QPalette::WindowText),
         ToQColor(theme.text().text)},
        {"announcement symbol", window_->announcementBanner()->findChild<SymbolView*>()->color(),
         ToQColor(theme.text().text)},
    };
    for (const auto& s : samples) {
      // Names with alpha are compared, so a difference in transparency counts too and a failure
      // prints readable colours.
      EXPECT_EQ(s.shown.name(QColor::HexArgb), s.want.name(QColor::HexArgb)) << s.where << (theme.isDark() ? " dark" : "");
    }
  }
}

TEST_F(PolicyToolsWindowTest, BannerLiveChangesKeepEditingAndDiscard) {
  ASSERT_TRUE(policy_->addDenyFile(Rule("mine", "/mine/**")));
  EXPECT_EQ(window_->externalChangeBanner(), nullptr);
  SaveElsewhere();
  ASSERT_TRUE(WaitFor([&] { return window_->externalChangeBanner() != nullptr; }));
  EXPECT_EQ(window_->externalChangeBanner()->message(),
            QStringLiteral("Saved policy changed externally \u2014 v7 \u2192 v9 (1 change). Choose Keep editing to "
                           "save your edits in its place."));

  // The comparison: one rule added since the draft began; back leaves all as it was.
  window_->externalChangeBanner()->viewButton()->click();
  ASSERT_NE(window_->liveChangesDialog(), nullptr);
  // In order: one added, none removed, changed or reordered, which matches the single rule by
  // which the two live policies differ.
  EXPECT_EQ(window_->liveChangesDialog()->diffRows()->counts(), (QStringList{"1", "0", "0", "0"}));
  EXPECT_TRUE(window_->liveChangesDialog()->visibleTexts().contains(
      QStringLiteral("v7 \u2192 v9. Choose Keep editing to save your draft in its place.")));
  window_->liveChangesDialog()->backButton()->click();
  // The dialog is gone as soon as the click returns. The draft and the banner stay, because going
  // back decides nothing.
  EXPECT_EQ(window_->liveChangesDialog(), nullptr);
  EXPECT_TRUE(policy_->isDirty());
  EXPECT_NE(window_->externalChangeBanner(), nullptr);

  // "Keep editing" hides it until the live version moves again.
  window_->externalChangeBanner()->dismissButton()->click();
  ASSERT_TRUE(WaitFor([&] { return window_->externalChangeBanner() == nullptr; }));
  // The same content under a new version number is enough to bring the banner back: the dismissal
  // holds for the version that was dismissed, not for its rules.
  policyScene_.setLive(10, kLiveLater);
  bool done = false;
  policy_->refresh([&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done && window_->externalChangeBanner() != nullptr; }));
  EXPECT_EQ(window_->externalChangeBanner()->advisory().liveVersion, 10);

  // Discarding drops the draft, the sheet and the banner.
  window_->externalChangeBanner()->viewButton()->click();
  // Discarding takes effect at once for the sheet and the draft, while the banner is waited for
  // because it may take longer to leave.
  window_->liveChangesDialog()->discardButton()->click();
  EXPECT_EQ(window_->liveChangesDialog(), nullptr);
  EXPECT_FALSE(policy_->isDirty());
  ASSERT_TRUE(WaitFor([&] { return window_->externalChangeBanner() == nullptr; }));
}

TEST_F(PolicyToolsWindowTest, TemplatesAddToTheDraft) {
  ASSERT_TRUE(policy_->addDenyFile(Rule("mine", "/mine/**")));
  window_->sidebar()->clickRow("Templates");
  ASSERT_NE(window_->templatesDialog(), nullptr);
  ASSERT_NE(window_->templatesDialog()->draftNotice(), nullptr);
  EXPECT_EQ(window_->templatesDialog()->addButtons().size(), PolicyTemplates::all().size());
  const Template& first = PolicyTemplates::all().front();
  // File and process rules are added together, since a template may bring either kind, and the
  // draft's own rule is already part of the count.
  size_t before = policy_->displayed()->fileRules.size() + policy_->displayed()->processRules.size();
  window_->templatesDialog()->addButtons().front()->click();
  EXPECT_EQ(window_->templatesDialog(), nullptr);
  // Each rule of the template has to arrive: one dropped or added twice would change the sum.
  // Choosing a template also closes the picker.
  EXPECT_EQ(policy_->displayed()->fileRules.size() + policy_->displayed()->processRules.size(),
            before + first.fileRules.size() + first.processRules.size());

  window_->sidebar()->clickRow("Templates");
  ASSERT_NE(window_->templatesDialog(), nullptr);
  size_t now = policy_->displayed()->fileRules.size();
  // Closing the reopened picker adds nothing, so the count taken just before must still hold.
  window_->templatesDialog()->closeButton()->click();
  EXPECT_EQ(window_->templatesDialog(), nullptr);
  EXPECT_EQ(policy_->displayed()->fileRules.size(), now);
}

// The picker stays open while the daemon turns to an organisation's
// policy: the template chosen then adds nothing.
TEST_F(PolicyToolsWindowTest, ATemplateChosenAfterTheEditRightWentLeavesThePolicyAlone) {
  window_->sidebar()->clickRow("Templates");
  ASSERT_NE(window_->templatesDialog(), nullptr);
  // With standalone turned to false the model withdraws the right to edit on a later poll, while
  // the picker opened earlier stays up.
  statusScene_.setStatus(R"("standalone":false,"enforcement_active":true)");
  ASSERT_TRUE(WaitFor([&] { return !model_->canSubmitEdits(); }));
  ASSERT_NE(window_->templatesDialog(), nullptr);
  // Counted after the right is gone and just before the click, so that only the click could alter
  // it.
  const size_t before = policy_->displayed()->fileRules.size() + policy_->displayed()->processRules.size();
  // The button still answers and closes the picker, so the right to edit has to be checked when
  // the choice is made, not only when the picker opens.
  window_->templatesDialog()->addButtons().front()->click();
  EXPECT_EQ(window_->templatesDialog(), nullptr);
  EXPECT_FALSE(policy_->isDirty());
  EXPECT_EQ(policy_->displayed()->fileRules.size() + policy_->displayed()->processRules.size(), before);
}

// A jump from an event to its rule highlights the rule in its section, and
// the section's own timer ends the pulse: nothing scripts the clock here.
TEST_F(PolicyToolsWindowTest, AJumpedToRuleIsHighlightedUntilThePulseEnds) {
  // One rule of each kind, so that each section has a target with an id of its own. There is no
  // draft here, so the refresh simply brings in version 9.
  policyScene_.setLive(
      9, R"({"version":0,"default_action":"log","process_rules":[{"id":"proc-1","app":"/bin/x","action":"deny"}],)"
         R"("file_rules":[{"id":"file-1","path":"/keep/**","operation":"any","action":"deny","no_event":false,)"
         R"("enabled":true,"source":"local"}],)"
         R"("network_rules":[{"id":"net-1","action":"deny","destinations":[{"cidr":"10.0.0.0/8"}]}],"agents":[]})");
  bool refreshed = false;
  policy_->refresh([&] { refreshed = true; });
  ASSERT_TRUE(WaitFor([&] { return refreshed; }));
  const struct {
    MainSection section;
    const char* ruleId;
    // The section is searched for on each poll, because it may not exist until the jump has opened
    // it; until then the answer is no highlight. The network section keeps its highlight in a
    // controller, the other two in a model.
    std::function<std::optional<std::string>(MainWindow&)> highlighted;
  } cases[] = {
      {MainSection::fileRules, "file-1",
       [](MainWindow& w) {
         auto* s = w.findChild<FileRulesSection*>();
         return s ? s->model().highlightedRuleId() : std::optional<std::string>();
       }},
      {MainSection::processRules, "proc-1",
       [](MainWindow& w) {
         auto* s = w.findChild<ProcessRulesSection*>();
         return s ? s->model().highlightedRuleId() : std::optional<std::string>();
       }},
      {MainSection::networkRules, "net-1",
       [](MainWindow& w) {
         auto* s = w.findChild<NetworkRulesSection*>();
         return s ? s->controller().highlightedRuleId() : std::optional<std::string>();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ruleId);
    model_->jumpToRule(c.section, c.ruleId);
    ASSERT_TRUE(WaitFor([&] { return c.highlighted(*window_) == std::optional<std::string>(c.ruleId); }));
    // The request must be used up once the section has taken it, or it could highlight the rule
    // again later.
    EXPECT_FALSE(model_->pendingHighlight());
    // The pulse runs in real time, so the limit inside WaitFor has to be longer than the pulse. An
    // expectation instead of an assertion lets the remaining sections be tested after a failure.
    EXPECT_TRUE(WaitFor([&] { return !c.highlighted(*window_); }));
  }
}

}  // namespace
}  // namespace vantorell::menu
