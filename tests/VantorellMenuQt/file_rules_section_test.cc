// The File Rules tab against a FakeDaemon policy: the list's rows and hover
// texts, the header without the edit right, drops saved through Save &
// Apply, the group delete confirmation, and the highlight pulse on an
// injected clock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QMessageBox>
#include <QMimeData>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QHelpEvent>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "VantorellMenu/Utilities/VisibleText.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Composites/FileRuleRow.h"
#include "VantorellMenu/Views/Composites/LocalFileRulesList.h"
#include "VantorellMenu/Views/Composites/LocalPolicyEmptyStateCard.h"
#include "VantorellMenu/Views/Composites/TestPathBar.h"
#include "VantorellMenu/Views/Modals/AppListAddFileRuleDialog.h"
#include "VantorellMenu/Views/Modals/JsonViewerDialog.h"
#include "VantorellMenu/Views/Modals/RuleGroupField.h"
#include "VantorellMenu/Views/Modals/SmartOptimizeDialog.h"
#include "VantorellMenu/Views/Sections/FileRulesSection.h"
#include "support/DaemonScene.h"
#include "support/FakeAuthorizationServices.h"
#include "support/PolicyScene.h"
#include "support/RowDrag.h"

namespace vantorell::menu {
namespace {

using testing::PolicyScene;
using testing::WaitFor;

FileRule F(const std::string& id, const std::string& path, RuleAction action = RuleAction::deny,
           std::optional<std::string> group = {}, std::optional<std::string> label = {}, bool enabled = true) {
  FileRule r;
  r.id = id;
  r.path = path;
  r.action = action;
  r.noEvent = action == RuleAction::allow;
  r.enabled = enabled;
  r.vendorGroup = std::move(group);
  r.vendorGroupLabel = std::move(label);
  return r;
}

ModeCapabilities Caps(bool canEdit, Edition edition = Edition::personal) {
  ModeCapabilities c;
  c.canEditDenyRules = canEdit;
  c.edition = edition;
  return c;
}

// An injected clock: timers fire when the test moves time past them.
struct FakeClock {
  struct Pending {
    std::chrono::milliseconds at;
    std::function<void()> fire;
    std::shared_ptr<bool> cancelled;
  };
  std::chrono::milliseconds now{0};
  std::vector<Pending> pending;
  FileRulesSectionModel::Timer timer() {
    return [this](std::chrono::milliseconds delay, std::function<void()> fire) -> std::function<void()> {
      auto cancelled = std::make_shared<bool>(false);
      pending.push_back({now + delay, std::move(fire), cancelled});
      return [cancelled] { *cancelled = true; };
    };
  }
  void advanceTo(std::chrono::milliseconds t) {
    now = t;
    std::vector<Pending> due;
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->at <= now) {
        due.push_back(std::move(*it));
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    for (Pending& p : due) {
      if (!*p.cancelled) p.fire();
    }
  }
};

class Tab {
 public:
  ModeCapabilities caps_;
  std::optional<std::string> highlight;

  explicit Tab(const LocalPolicy& live, ModeCapabilities caps = Caps(true), FakeClock* clock = nullptr)
      : caps_(caps),
        scene_(7, live.toJson()),
        vm_(PolicyViewModel::Options{scene_.socketPath(), std::make_shared<FakeAuthorizationServices>(), {}}) {
    bool done = false;
    vm_.refresh([&] { done = true; });
    EXPECT_TRUE(WaitFor([&] { return done; }));
    FileRulesSection::Inputs in;
    in.policy = &vm_;
    in.caps = [this] { return caps_; };
    in.canSubmitEdits = [this] { return caps_.canEditDenyRules; };
    in.takeHighlight = [this] { return std::exchange(highlight, std::nullopt); };
    if (clock) in.timer = clock->timer();
    tab_ = std::make_unique<FileRulesSection>(std::move(in));
    tab_->resize(900, 600);
  }
  FileRulesSection& tab() { return *tab_; }
  PolicyViewModel& vm() { return vm_; }
  PolicyScene& scene() { return scene_; }

 private:
  PolicyScene scene_;
  PolicyViewModel vm_;
  std::unique_ptr<FileRulesSection> tab_;
};

LocalPolicy AcmeScene() {
  LocalPolicy p;
  p.fileRules = {F("f1", "/Users/a/.ssh/**"), F("f2", "/Users/a/.aws/**", RuleAction::deny, "acme", "Acme"),
                 F("f3", "/Users/a/.kube/**", RuleAction::deny, "acme", "Acme", false),
                 F("f4", "/Users/a/x", RuleAction::allow)};
  return p;
}

QStringList ButtonTitles(const LocalFileRulesList& list) {
  QStringList out;
  for (QWidget* w : list.headerButtons()) out << static_cast<QAbstractButton*>(w)->text();
  return out;
}

TEST(FileRulesSectionTest, RowsByHeadIdWithHoverTextsAndButtonsByRight) {
  Tab t(AcmeScene());
  const auto& rows = t.tab().list()->rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].rowID, "user:f1");
  EXPECT_EQ(rows[1].rowID, "vendor:f2");  // the first member's id, not the pack key
  EXPECT_EQ(rows[2].rowID, "user:f4");
  EXPECT_EQ(rows[0].toolTip, "DENY  /Users/a/.ssh/**");
  EXPECT_TRUE(rows[1].toolTip.starts_with("Pack partly enabled \u00B7 1 of 2 on\n2 PATTERNS\n")) << rows[1].toolTip;
  EXPECT_EQ(ButtonTitles(*t.tab().list()),
            (QStringList{"Smart optimize", "View JSON", "Add allow at top", "New group", "Add rule"}));

  t.caps_ = Caps(false, Edition::team);
  t.tab().model().setTestInput("");  // any change re-renders
  t.tab().model().setTestInput("/nowhere");
  EXPECT_EQ(ButtonTitles(*t.tab().list()), (QStringList{"View JSON"}));
}

TEST(FileRulesSectionTest, EmptyTeamListShowsTheAdministratorCard) {
  Tab t(LocalPolicy{}, Caps(false, Edition::team));
  EXPECT_FALSE(t.tab().list()->emptyStateCard()->isHidden());
  EXPECT_EQ(t.tab().list()->emptyStateCard()->titleLabel()->text(), "Managed by your administrator");
  Tab mine(LocalPolicy{}, Caps(true));
  EXPECT_TRUE(mine.tab().list()->emptyStateCard()->isHidden());
  EXPECT_FALSE(mine.tab().list()->emptyListView()->isHidden());
}

TEST(FileRulesSectionTest, DroppedFolderAndFileAreSavedAsDenyRulesAtTheEnd) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath("D");
  const QString file = dir.filePath("F");
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();

  Tab t(AcmeScene());
  t.tab().show();
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(file)});
  QDropEvent drop(QPointF(100, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // Straight to the tab's handler: without a drag in progress Qt's own
  // routing drops the event before any widget sees it.
  static_cast<QObject&>(t.tab()).event(&drop);
  EXPECT_TRUE(drop.isAccepted());

  bool saved = false;
  t.vm().saveDraft([&](bool ok) { saved = ok; });
  ASSERT_TRUE(WaitFor([&] { return saved; }));
  std::vector<std::string> sets = t.scene().requestsFor("set_local_policy");
  ASSERT_EQ(sets.size(), 1u);
  // The request names the rules in order: the drop comes after the last old rule.
  const std::string& body = sets[0];
  const size_t last = body.find("\"/Users/a/x\"");
  const size_t folderAt = body.find("\"" + (folder + "/**").toStdString() + "\"");
  const size_t fileAt = body.find("\"" + file.toStdString() + "\"");
  ASSERT_NE(last, std::string::npos);
  ASSERT_NE(folderAt, std::string::npos) << body;
  ASSERT_NE(fileAt, std::string::npos) << body;
  EXPECT_LT(last, folderAt);
  EXPECT_LT(folderAt, fileAt);
  EXPECT_NE(body.find("\"deny\"", fileAt), std::string::npos);

  // Without the edit right the drop is refused and nothing changes.
  Tab ro(AcmeScene(), Caps(false, Edition::team));
  ro.tab().show();
  QDropEvent refused(QPointF(100, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  refused.setAccepted(true);
  static_cast<QObject&>(ro.tab()).event(&refused);
  EXPECT_FALSE(refused.isAccepted());
  EXPECT_FALSE(ro.vm().isDirty());
}

// A link to a folder is denied as dropped and where it leads (opens name
// the place it leads to); a file named "*" gets no rule, since the rule
// would deny every file beside it; the tab says both.
TEST(FileRulesSectionTest, ADroppedLinkIsDeniedWhereItLeadsAndAWildcardNameIsNotAdded) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString target = dir.filePath("real");
  const QString link = dir.filePath("link");
  const QString star = dir.filePath("*");
  ASSERT_TRUE(QDir().mkpath(target));
  ASSERT_TRUE(QFile::link(target, link));
  const QString bracket = dir.filePath("a[b]");
  for (const QString& name : {star, bracket}) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }

  Tab t(AcmeScene());
  t.tab().show();
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(link), QUrl::fromLocalFile(star), QUrl::fromLocalFile(bracket)});
  QDropEvent drop(QPointF(100, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  static_cast<QObject&>(t.tab()).event(&drop);
  EXPECT_TRUE(drop.isAccepted());
  std::vector<std::string> paths;
  for (const FileRule& r : t.vm().displayed()->fileRules) paths.push_back(r.path);
  const std::vector<std::string> added(paths.end() - 2, paths.end());
  EXPECT_EQ(added, (std::vector<std::string>{(link + "/**").toStdString(), (target + "/**").toStdString()}));
  for (const std::string& p : paths) {
    EXPECT_EQ(p.find(star.toStdString()), std::string::npos) << p;
    EXPECT_EQ(p.find(bracket.toStdString()), std::string::npos) << p;
  }
  QLabel* notice = t.tab().dropNotice();
  ASSERT_TRUE(notice && notice->isVisible());
  EXPECT_NE(notice->text().indexOf("\u201Clink\u201D is reached through a link"), -1) << notice->text().toStdString();
  EXPECT_NE(notice->text().indexOf(target), -1);
  EXPECT_NE(notice->text().indexOf("\u201C*\u201D was not added. Its path holds \u201C*\u201D, which a rule reads as a wildcard"),
            -1)
      << notice->text().toStdString();
  // "[" is no wildcard: no rule can hold it at all.
  EXPECT_NE(notice->text().indexOf("\u201Ca[b]\u201D was not added. Its path holds \u201C[\u201D, a character a rule "
                                   "cannot contain"),
            -1)
      << notice->text().toStdString();

  // A link to a place not there yet: a file or a folder may come there, so
  // the link and that place are denied as both. That place is where an open
  // would land: through a link among the target's folders, and from the
  // link's own folder when the target is relative ("deep/.." leaves the
  // folder "deep" leads to, not the link's).
  ASSERT_TRUE(QDir().mkpath(target + "/inner"));
  ASSERT_TRUE(QFile::link(target + "/inner", dir.filePath("deep")));
  const QString home = QFileInfo(dir.path()).canonicalFilePath();
  struct Dangling {
    const char* name;
    QString leadsTo;  // the link's own text
    QString lands;    // where an open through it lands
  } cases[] = {
      {"dangling", dir.filePath("later"), home + "/later"},
      {"through-a-link", link + "/new", home + "/real/new"},
      {"relative", QStringLiteral("missing"), home + "/missing"},
      {"relative-up", QStringLiteral("deep/../gone/x"), home + "/real/gone/x"},
  };
  for (const Dangling& c : cases) {
    SCOPED_TRACE(c.name);
    const QString dangling = dir.filePath(QString::fromUtf8(c.name));
    ASSERT_TRUE(QFile::link(c.leadsTo, dangling));
    QMimeData second;
    second.setUrls({QUrl::fromLocalFile(dangling)});
    QDropEvent drop2(QPointF(100, 300), Qt::CopyAction, &second, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject&>(t.tab()).event(&drop2);
    EXPECT_TRUE(drop2.isAccepted());
    paths.clear();
    for (const FileRule& r : t.vm().displayed()->fileRules) paths.push_back(r.path);
    const std::vector<std::string> both(paths.end() - 4, paths.end());
    EXPECT_EQ(both, (std::vector<std::string>{(dangling + "/**").toStdString(), dangling.toStdString(),
                                               (c.lands + "/**").toStdString(), c.lands.toStdString()}));
    EXPECT_NE(t.tab().dropNotice()->text().indexOf(c.lands + ", which is not there yet"), -1)
        << t.tab().dropNotice()->text().toStdString();
  }
}

// A path dropped with "." or ".." parts is denied where the system reads
// it; the note names a link only when one on the way, or the item itself,
// took it elsewhere than the parts read as words: never for dots alone.
// Two drops an AI tool could steer: a link into a folder whose name is not
// text, beside a decoy folder spelled with "\uFFFD" where the stray byte
// was, gets no rule at all (never the decoy's); a path not there yet under a
// link is denied where an open through the link would land, as either kind.
TEST(FileRulesSectionTest, ALinkIntoANameNotTextAndAPathNotThereUnderALinkAreDeniedWhereOpensLand) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string base = dir.path().toStdString();
  ASSERT_EQ(::mkdir((base + "/k\xFF" "eys").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((base + "/k\uFFFD" "eys").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((base + "/k\xFF" "eys").c_str(), (base + "/lnk").c_str()), 0);
  ASSERT_EQ(::mkdir((base + "/keys").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((base + "/keys").c_str(), (base + "/plain").c_str()), 0);

  Tab t(AcmeScene());
  t.tab().show();
  const size_t before = t.vm().displayed()->fileRules.size();
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(base + "/lnk")),
                QUrl::fromLocalFile(QString::fromStdString(base + "/plain/later"))});
  QDropEvent drop(QPointF(100, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  static_cast<QObject&>(t.tab()).event(&drop);
  std::vector<std::string> added;
  const auto& rules = t.vm().displayed()->fileRules;
  for (size_t i = before; i < rules.size(); ++i) added.push_back(rules[i].path);
  char* real = ::realpath(base.c_str(), nullptr);
  ASSERT_TRUE(real);
  const std::string lands = std::string(real) + "/keys/later";
  std::free(real);
  EXPECT_EQ(added, (std::vector<std::string>{base + "/plain/later", base + "/plain/later/**", lands, lands + "/**"}));
  QLabel* notice = t.tab().dropNotice();
  ASSERT_TRUE(notice && notice->isVisible());
  EXPECT_NE(notice->text().indexOf("bytes that are not text"), -1) << notice->text().toStdString();
  EXPECT_NE(notice->text().indexOf("which is not there yet (as a file and as a folder)"), -1)
      << notice->text().toStdString();
}

TEST(FileRulesSectionTest, ADottedDropNamesALinkOnlyWhenOneLedElsewhere) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString home = QFileInfo(dir.path()).canonicalFilePath();
  ASSERT_TRUE(QDir().mkpath(home + "/plain/sub"));
  ASSERT_TRUE(QDir().mkpath(home + "/real/keys"));
  QFile f(home + "/plain/notes");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  ASSERT_TRUE(QFile::link(home + "/real/keys", home + "/up"));
  ASSERT_TRUE(QFile::link(home + "/real", home + "/via"));
  ASSERT_TRUE(QFile::link(home + "/plain/notes", home + "/plain/shortcut"));
  QFile odd(home + "/plain/in\u202Egpj.exe");
  ASSERT_TRUE(odd.open(QIODevice::WriteOnly));
  odd.close();
  const struct {
    QString dropped;
    QString readAs;
    bool link;
  } cases[] = {
      {home + "/plain/./notes", home + "/plain/notes", false},
      {home + "/plain/sub/../notes", home + "/plain/notes", false},
      {home + "/plain/sub/..", home + "/plain", false},
      {home + "/up/../keys", home + "/real/keys", true},
      {home + "/via/./keys", home + "/real/keys", true},
      {home + "/plain/sub/../shortcut", home + "/plain/shortcut", true},
      {home + "/plain/./in\u202Egpj.exe", home + "/plain/in\u202Egpj.exe", false},
  };
  Tab t(AcmeScene());
  t.tab().show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dropped.toStdString());
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(c.dropped)});
    QDropEvent drop(QPointF(100, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject&>(t.tab()).event(&drop);
    ASSERT_TRUE(drop.isAccepted());
    const QString notice = t.tab().dropNotice()->text();
    // Both quoted with their invisible characters shown.
    EXPECT_NE(notice.indexOf("was dropped as " + VisibleText(c.dropped) + ", which the system reads as " +
                             VisibleText(c.readAs)),
              -1)
        << notice.toStdString();
    EXPECT_FALSE(notice.contains(QChar(0x202E))) << notice.toStdString();
    const bool saysLink = notice.contains(QStringLiteral("(a link on its way leads there)")) ||
                          notice.contains(QStringLiteral("is reached through a link"));
    EXPECT_EQ(saysLink, c.link) << notice.toStdString();
  }
}

TEST(FileRulesSectionTest, DeletingAOneRuleGroupAsksFirst) {
  LocalPolicy p;
  p.fileRules = {F("w1", "/w", RuleAction::deny, "user:00000000000000aa", "Work"), F("x", "/x")};
  Tab t(p);
  t.tab().model().userGroupAction(UserGroupAction::remove("user:00000000000000aa"));
  QMessageBox* box = t.tab().deleteGroupAlert();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), "Delete group \u201CWork\u201D and its 1 rule?");
  EXPECT_EQ(box->informativeText(), "This is an unsaved change. Discard restores the group until you save.");
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(t.vm().displayed()->fileRules.size(), 2u);  // nothing yet
  for (QAbstractButton* b : box->buttons()) {
    if (box->buttonRole(b) == QMessageBox::DestructiveRole) b->click();
  }
  ASSERT_EQ(t.vm().displayed()->fileRules.size(), 1u);
  EXPECT_EQ(t.vm().displayed()->fileRules[0].id, "x");
}

TEST(FileRulesSectionTest, HighlightOpensItsGroupAndPulsesOnTheInjectedClock) {
  using std::chrono::milliseconds;
  LocalPolicy p;
  p.fileRules = {F("a", "/a"), F("g1", "/g1", RuleAction::deny, "user:00000000000000bb", "Grp"),
                 F("g2", "/g2", RuleAction::deny, "user:00000000000000bb", "Grp")};
  FakeClock clock;
  Tab t(p, Caps(true), &clock);
  FileRulesSectionModel& m = t.tab().model();
  t.highlight = "g2";
  t.tab().consumeRequests();
  EXPECT_FALSE(t.highlight);  // taken
  EXPECT_EQ(m.highlightedRuleId(), "g2");
  EXPECT_TRUE(m.expandedGroupKeys().contains("user:00000000000000bb"));

  clock.advanceTo(milliseconds(1000));
  t.highlight = "a";
  t.tab().consumeRequests();
  clock.advanceTo(milliseconds(1500));  // the first pulse was cancelled
  EXPECT_EQ(m.highlightedRuleId(), "a");
  clock.advanceTo(milliseconds(2499));
  EXPECT_EQ(m.highlightedRuleId(), "a");
  clock.advanceTo(milliseconds(2500));
  EXPECT_FALSE(m.highlightedRuleId());
}

TEST(FileRulesSectionTest, TwoRunsOfOnePackKeepTheirOwnRows) {
  LocalPolicy p;
  p.fileRules = {F("p1", "/p1", RuleAction::deny, "acme", "Acme"), F("m", "/m"),
                 F("p2", "/p2", RuleAction::deny, "acme", "Acme")};
  Tab t(p);
  EXPECT_NE(t.tab().list()->rowWidget("vendor:p1"), nullptr);
  EXPECT_NE(t.tab().list()->rowWidget("vendor:p2"), nullptr);
  EXPECT_NE(t.tab().list()->rowWidget("vendor:p1"), t.tab().list()->rowWidget("vendor:p2"));
}

// Counts the style changes a widget goes through: a row redone in full
// re-polishes its action button.
struct StyleChanges : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    count += event->type() == QEvent::StyleChange ? 1 : 0;
    return false;
  }
};

TEST(FileRulesSectionTest, ARenderKeepsUnchangedRowsAndRedoesOnlyAChangedOne) {
  Tab t(AcmeScene());
  const auto row = [&](const std::string& id) {
    return QPointer<FileRuleRow>(t.tab().list()->rowWidget(id)->findChild<FileRuleRow*>());
  };
  const QPointer<FileRuleRow> kept = row("user:f1");
  const QPointer<FileRuleRow> edited = row("user:f4");
  ASSERT_TRUE(kept && edited);
  StyleChanges keptStyle, editedStyle;
  kept->actionButton()->installEventFilter(&keptStyle);
  edited->actionButton()->installEventFilter(&editedStyle);

  t.tab().model().setTestInput("/Users/a/y");  // a render with the rules as they were
  QCoreApplication::processEvents();
  EXPECT_EQ(row("user:f1"), kept);
  EXPECT_EQ(keptStyle.count, 0);

  ASSERT_TRUE(t.vm().mutateFileRule("f4", [](FileRule& r) {
    r.enabled = false;
    r.action = RuleAction::deny;
    r.noEvent = false;
  }));
  QCoreApplication::processEvents();
  EXPECT_EQ(row("user:f1"), kept);
  EXPECT_EQ(keptStyle.count, 0);
  ASSERT_EQ(row("user:f4"), edited);
  EXPECT_FALSE(edited->enableSwitch()->isChecked());
  EXPECT_EQ(edited->actionButton()->text(), "deny");
  EXPECT_GT(editedStyle.count, 0);  // the new action's colours
}

TEST(FileRulesSectionTest, DraggingARowBelowTheLastMovesItsRulesToTheEnd) {
  Tab t(AcmeScene());
  t.tab().show();
  LocalFileRulesList& list = *t.tab().list();
  ASSERT_TRUE(WaitFor([&] { return list.rowWidget("user:f4")->height() > 0; }));
  // Dropped on its own gap the row stays and the draft stays closed.
  testing::DragRow(list.rowWidget("user:f1"), list.rowWidget("user:f1"), 0.9);
  EXPECT_FALSE(t.vm().isDirty());
  // The pack moves as one block: the first row goes below the last.
  testing::DragRow(list.rowWidget("vendor:f2"), list.rowWidget("user:f4"), 0.9);
  std::vector<std::string> ids;
  for (const FileRule& r : t.vm().displayed()->fileRules) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"f1", "f4", "f2", "f3"}));
  ASSERT_EQ(list.rows().size(), 3u);
  EXPECT_EQ(list.rows()[2].rowID, "vendor:f2");
}

KitButton* HeaderButton(const LocalFileRulesList& list, const QString& title) {
  for (QWidget* w : list.headerButtons()) {
    if (static_cast<KitButton*>(w)->text() == title) return static_cast<KitButton*>(w);
  }
  return nullptr;
}

// Each header button shows its own symbol, and the empty list its own icon;
// a name the catalogue lacks would show the question-mark fallback.
TEST(FileRulesSectionTest, HeaderButtonsAndTheEmptyListShowTheirSymbols) {
  Tab t(AcmeScene());
  QStringList symbols;
  for (QWidget* w : t.tab().list()->headerButtons()) {
    const QString& name = static_cast<KitButton*>(w)->symbol();
    EXPECT_TRUE(HasSymbol(name)) << name.toStdString();
    symbols << name;
  }
  EXPECT_EQ(symbols, (QStringList{"wand.and.stars", "doc.on.doc", "arrow.up.to.line", "folder.badge.plus", "plus"}));

  Tab empty{LocalPolicy{}};
  QStringList icons;
  for (SymbolView* v : empty.tab().list()->findChildren<SymbolView*>()) {
    if (!v->isHidden()) icons << v->symbolName();
  }
  EXPECT_TRUE(icons.contains("arrow.down.doc")) << icons.join(' ').toStdString();
}

TEST(FileRulesSectionTest, NewGroupAndTheEditDialogSubmitThroughTheGroupField) {
  Tab t(AcmeScene());
  KitButton* newGroup = HeaderButton(*t.tab().list(), "New group");
  ASSERT_TRUE(newGroup);
  newGroup->click();
  auto* dialog = qobject_cast<AppListAddFileRuleDialog*>(t.tab().openDialog());
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(dialog->groupField());
  EXPECT_EQ(dialog->groupField()->selection(), GroupFieldSelection::newGroup());
  dialog->pathField()->setText("/Users/a/notes");
  dialog->groupField()->nameField()->setText("Work");
  QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
  const std::vector<FileRule>& rules = t.vm().displayed()->fileRules;
  ASSERT_EQ(rules.size(), 5u);
  const FileRule& added = rules.back();
  EXPECT_EQ(added.path, "/Users/a/notes");
  EXPECT_EQ(added.vendorGroupLabel, "Work");
  ASSERT_TRUE(IsUserGroupKey(added.groupKey()));
  EXPECT_TRUE(t.tab().model().expandedGroupKeys().contains(*added.groupKey()));  // the new group opens

  // The edit dialog carries the field too, on the rule's own group (none here).
  t.tab().list()->select("user:f1");
  t.tab().list()->setFocus();
  t.tab().show();
  t.tab().list()->setFocus();
  QTest::keyClick(t.tab().list(), Qt::Key_Return);  // the edit dialog of f1
  auto* edit = qobject_cast<AppListAddFileRuleDialog*>(t.tab().openDialog());
  ASSERT_TRUE(edit);
  ASSERT_TRUE(edit->groupField());
  EXPECT_EQ(edit->groupField()->selection(), GroupFieldSelection::none());
}

TEST(FileRulesSectionTest, SmartOptimizeAsksOnceAndAddsAQuietingRuleForTheFolder) {
  Tab t(AcmeScene());
  t.scene().setReply("analyze_noise",
                     R"({"domain":"file","total":7,"suggestions":[)"
                     R"({"path":"/Users/a/Library/Caches/tool","count":5,"pct":71,"sample_paths":[]}]})");
  KitButton* smart = HeaderButton(*t.tab().list(), "Smart optimize");
  ASSERT_TRUE(smart);
  smart->click();
  smart->click();
  ASSERT_TRUE(WaitFor([&] { return t.tab().smartOptimizeDialog() != nullptr; }));
  EXPECT_EQ(t.scene().requestsFor("analyze_noise"),
            std::vector<std::string>{R"({"cmd":"analyze_noise","domain":"file"})"});
  auto* sheet = qobject_cast<SmartOptimizeDialog*>(t.tab().smartOptimizeDialog());
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->rowCount(), 1);
  ASSERT_TRUE(sheet->addButton(0));
  sheet->addButton(0)->click();
  const FileRule& added = t.vm().displayed()->fileRules.back();
  EXPECT_EQ(added.path, "/Users/a/Library/Caches/tool/**");
  EXPECT_EQ(added.action, RuleAction::allow);
  EXPECT_TRUE(added.noEvent);
  EXPECT_EQ(added.vendorGroup, "agent-self-noise");
  EXPECT_EQ(t.tab().model().smartAddedPaths(), std::set<std::string>{"/Users/a/Library/Caches/tool"});
  sheet->doneButton()->click();
  EXPECT_FALSE(t.tab().model().smartOptimizeVisible());
}

// The window keeps the tab when another section is chosen. A suggestion added
// on one visit, whose rule the user then discarded with the draft, can be
// added again on the next: it no longer shows as "Added".
TEST(FileRulesSectionTest, ASuggestionAddedOnAnEarlierVisitCanBeAddedAgain) {
  Tab t(AcmeScene());
  t.scene().setReply("analyze_noise",
                     R"({"domain":"file","total":7,"suggestions":[)"
                     R"({"path":"/Users/a/Library/Caches/tool","count":5,"pct":71,"sample_paths":[]}]})");
  t.tab().show();
  const auto analyse = [&]() -> SmartOptimizeDialog* {
    HeaderButton(*t.tab().list(), "Smart optimize")->click();
    WaitFor([&] { return t.tab().smartOptimizeDialog() != nullptr; });
    return qobject_cast<SmartOptimizeDialog*>(t.tab().smartOptimizeDialog());
  };
  SmartOptimizeDialog* sheet = analyse();
  ASSERT_TRUE(sheet && sheet->addButton(0));
  sheet->addButton(0)->click();
  ASSERT_FALSE(sheet->addButton(0)->isEnabled());  // "Added"
  sheet->doneButton()->click();
  t.vm().discardDraft();

  t.tab().hide();  // another section chosen, then File Rules again
  t.tab().show();
  sheet = analyse();
  ASSERT_TRUE(sheet && sheet->addButton(0));
  EXPECT_TRUE(sheet->addButton(0)->isEnabled());
  EXPECT_TRUE(t.tab().model().smartAddedPaths().empty());
  sheet->addButton(0)->click();
  EXPECT_EQ(t.vm().displayed()->fileRules.back().path, "/Users/a/Library/Caches/tool/**");
}

TEST(FileRulesSectionTest, MergedPolicyViewerOnlyForATeamDaemonThatComputesOne) {
  ModeCapabilities team = Caps(false, Edition::team);
  Tab t(AcmeScene(), team);
  EXPECT_FALSE(HeaderButton(*t.tab().list(), "View merged JSON"));
  LocalPolicy merged;
  merged.fileRules = {F("m1", "/org/secret/**")};
  t.scene().setReply("get_merged_policy", R"({"ok":true,"policy":)" + merged.toJson() + "}");
  t.caps_.supportsMergedPolicy = true;
  t.tab().model().setTestInput("/x");  // any change re-renders
  KitButton* view = HeaderButton(*t.tab().list(), "View merged JSON");
  ASSERT_TRUE(view);
  view->click();
  ASSERT_TRUE(WaitFor([&] { return t.tab().mergedJsonViewer() != nullptr; }));
  auto* viewer = qobject_cast<JsonViewerDialog*>(t.tab().mergedJsonViewer());
  ASSERT_TRUE(viewer);
  EXPECT_NE(viewer->body()->toPlainText().indexOf("/org/secret/**"), -1);
  EXPECT_EQ(t.scene().requestsFor("get_merged_policy").size(), 1u);
  // Personal installations never offer it.
  t.caps_ = Caps(true, Edition::personal);
  t.caps_.supportsMergedPolicy = true;
  t.tab().model().setTestInput("/y");
  EXPECT_FALSE(HeaderButton(*t.tab().list(), "View merged JSON"));
}

TEST(FileRulesSectionTest, TheOperationPickerTakesTheDarkTheme) {
  Tab t(AcmeScene());
  ThemePalette::apply(&t.tab(), tokens::Scheme::dark);
  t.tab().show();
  // The operation picker paints with the dark surface, not a light button.
  QComboBox* picker = t.tab().testOperationPicker();
  const QImage face = picker->grab().toImage();
  const QColor inside = face.pixelColor(5, face.height() / 2);
  EXPECT_LT(inside.lightness(), 100) << inside.name().toStdString();
}

// A home folder allowed above a deny inside it, under the path grammar
// whose volume table lets the analysis run; the daemon has the table once
// MountVolumes is called.
LocalPolicy HomeAboveSecret() {
  LocalPolicy p;
  p.fileRules = {F("home", "/Users/a/**", RuleAction::allow), F("secret", "/Users/a/secret/*")};
  return p;
}

ModeCapabilities GrammarWithVolumes() {
  ModeCapabilities caps = Caps(true);
  caps.pathGrammar = 2;
  return caps;
}

void MountVolumes(Tab& t) {
  t.scene().setVolumesReply(
      R"({"ok":true,"schema_version":1,"generation":1,"mounts":[{"mount_point":"/","kind":"ci_apfs"}]})");
}

// A rule row's help, with the shadowing note, answers the help event under
// the pointer, also after the pointer entered the row (each hover redraws
// the row, and the row's own tooltip is only its validation message).
TEST(FileRulesSectionTest, RowHelpWithItsShadowNoteShowsUnderThePointer) {
  Tab t(HomeAboveSecret(), GrammarWithVolumes());
  MountVolumes(t);
  t.vm().refreshWithVolumes();
  ASSERT_TRUE(WaitFor([&] { return t.tab().list()->rows().at(1).shadowNote.has_value(); }));
  t.tab().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.tab()));
  auto* row = t.tab().list()->rowWidget("user:secret")->findChild<FileRuleRow*>();
  ASSERT_NE(row, nullptr);
  const QPoint at(row->width() / 3, row->height() / 2);
  QEnterEvent enter(at, row->mapToGlobal(at), row->mapToGlobal(at));
  QCoreApplication::sendEvent(row, &enter);
  QWidget* under = row->childAt(at) ? row->childAt(at) : row;
  const QPoint local = under->mapFrom(row, at);
  QHelpEvent help(QEvent::ToolTip, local, under->mapToGlobal(local));
  QCoreApplication::sendEvent(under, &help);
  const QString shown = QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText();
  EXPECT_TRUE(shown.startsWith("DENY  /Users/a/secret/*")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("Never applies. The allow rule \u201C/Users/a/**\u201D")) << shown.toStdString();
  QToolTip::hideText();
}

// A volume table the daemon cut is no ground for exact answers: the path
// test says it is approximate and why, and no rule is called shadowed.
TEST(FileRulesSectionTest, ACutVolumeTableMakesThePathTestApproximateAndSaysWhy) {
  struct Case {
    bool cut;
    QString qualifier;
    bool shadowNote;
  } cases[] = {
      {false, "(simulated)", true},
      {true, "(approximate \u00b7 not every volume was listed)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    Tab t(HomeAboveSecret(), GrammarWithVolumes());
    t.scene().setVolumesReply(std::string(R"({"ok":true,"schema_version":1,"generation":1,)") +
                              R"("mounts":[{"mount_point":"/","kind":"ci_apfs"}],"truncated":)" +
                              (c.cut ? "true}" : "false}"));
    bool refreshed = false;
    t.vm().refreshWithVolumes([&] { refreshed = true; });
    ASSERT_TRUE(WaitFor([&] { return refreshed; }));
    QTest::keyClicks(t.tab().testBar()->field(), "/Users/a/notes.txt");
    ASSERT_TRUE(WaitFor([&] { return !t.tab().testBar()->resultTexts().isEmpty(); }));
    EXPECT_EQ(t.tab().testBar()->resultTexts().last(), c.qualifier);
    // The list redraws after the bar.
    EXPECT_TRUE(WaitFor([&] { return t.tab().list()->rows().at(1).shadowNote.has_value() == c.shadowNote; }));
  }
}

// A save of an edit redraws the tab at most once: the save's steps (the
// save starting, the saved policy adopted, re-fetched, the save ending)
// change nothing else the tab shows. The bar's placeholder is the example.
TEST(FileRulesSectionTest, ASaveRedrawsTheTabAtMostOnce) {
  Tab t(AcmeScene());
  EXPECT_EQ(t.tab().testBar()->findChild<QLineEdit*>()->placeholderText(), "~/path/to/file");
  int renders = 0;
  QObject::connect(&t.tab().model(), &FileRulesSectionModel::changed, [&] { ++renders; });
  ASSERT_TRUE(t.vm().setEnabledFile("f1", false));
  EXPECT_GE(renders, 1);  // the edit itself is drawn
  renders = 0;
  std::optional<bool> saved;
  t.vm().saveDraft([&](bool ok) { saved = ok; });
  ASSERT_TRUE(WaitFor([&] { return saved.has_value(); }));
  ASSERT_TRUE(*saved);
  EXPECT_LE(renders, 1);
  EXPECT_FALSE(t.tab().list()->rows().at(0).toolTip.empty());
}

// The volume table reaches the tab with the policy; the shadowing findings
// arrive once the analysis away from the GUI thread ends, and follow edits.
TEST(FileRulesSectionTest, ShadowNotesFollowTheVolumeTableAndEdits) {
  Tab t(HomeAboveSecret(), GrammarWithVolumes());
  MountVolumes(t);
  const auto note = [&](size_t row) { return t.tab().list()->rows().at(row).shadowNote; };
  EXPECT_FALSE(note(1));  // no volume table yet: nothing is reported
  t.vm().refreshWithVolumes();
  ASSERT_TRUE(WaitFor([&] { return note(1).has_value(); }));
  EXPECT_NE(note(1)->find("/Users/a/**"), std::string::npos) << *note(1);
  ASSERT_TRUE(t.vm().moveFileRule({1}, 0));
  ASSERT_TRUE(WaitFor([&] { return !t.tab().model().shadowAnalysis().running() && !note(0) && !note(1); }));
}

// Jobs held by the test: what the tab shows while an analysis runs, and
// which inputs run next.
struct HeldJobs {
  std::vector<std::function<void()>> jobs;
  FileShadowAnalysis::Runner runner() {
    return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
  }
  void runNext() {
    auto job = std::move(jobs.front());
    jobs.erase(jobs.begin());
    job();
    QCoreApplication::processEvents();
  }
};

TEST(FileShadowAnalysisTest, OneRunAtATimeForTheNewestInputs) {
  const MatchGrammar mounts{MatchGrammar::Mode::perVolume, {{"/", VolumeKind::caseInsensitiveAPFS}}};
  const std::vector<FileRule> covered{F("all", "/held/**", RuleAction::allow), F("d", "/held/x")};
  const std::vector<FileRule> moved{F("d", "/held/x"), F("all", "/held/**", RuleAction::allow)};
  const std::vector<FileRule> again{F("all", "/held/**", RuleAction::allow), F("d2", "/held/y")};
  HeldJobs held;
  FileShadowAnalysis analysis(held.runner());
  int published = 0;
  QObject::connect(&analysis, &FileShadowAnalysis::published, [&] { ++published; });

  EXPECT_TRUE(analysis.findings({covered, mounts, Edition::personal}).empty());
  ASSERT_EQ(held.jobs.size(), 1u);
  // Two changes while it runs: no second job, and the last shown stays.
  EXPECT_TRUE(analysis.findings({moved, mounts, Edition::personal}).empty());
  EXPECT_TRUE(analysis.findings({again, mounts, Edition::personal}).empty());
  EXPECT_EQ(held.jobs.size(), 1u);
  held.runNext();  // the first inputs are outdated: stopped, not published, the newest run
  EXPECT_EQ(published, 0);
  ASSERT_EQ(held.jobs.size(), 1u);
  held.runNext();
  EXPECT_EQ(published, 1);
  EXPECT_TRUE(analysis.findings({again, mounts, Edition::personal}).contains("d2"));
  EXPECT_TRUE(held.jobs.empty());

  // Known inputs and inputs never analysed answer at once.
  EXPECT_TRUE(analysis.findings({covered, mounts, Edition::team}).empty());
  EXPECT_TRUE(analysis.findings({again, mounts, Edition::personal}).contains("d2"));
  EXPECT_TRUE(held.jobs.empty());

  // A job that ends after its analysis is gone publishes nowhere.
  auto gone = std::make_unique<FileShadowAnalysis>(held.runner());
  gone->findings({moved, mounts, Edition::personal});
  gone.reset();
  held.runNext();
  EXPECT_EQ(published, 1);
}

// Inputs whose analysis runs until it is told to stop (a minute at most),
// and says whether it was.
struct UntilStopped {
  int id = 0;
  static inline std::mutex mutex;
  static inline std::condition_variable cv;
  static inline int started = 0;
  static inline int stopped = 0;
  bool analysed() const { return true; }
  RuleShadowMap analyse(const std::atomic<bool>& stop) const {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++started;
    }
    cv.notify_all();
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!stop.load() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (stop.load()) {
      std::lock_guard<std::mutex> lock(mutex);
      ++stopped;
    }
    return {};
  }
  static void awaitStarted(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [n] { return started >= n; });
  }
  friend bool operator==(const UntilStopped&, const UntilStopped&) = default;
};

// A running analysis that is no longer wanted stops between two rules:
// when newer inputs come (the newest then run) and when its owner goes
// (a window closed, or the application quitting, which waits for the pool).
TEST(ShadowAnalysisTest, NewerInputsAndTheOwnerGoingStopTheRunningAnalysis) {
  std::vector<std::thread> workers;
  auto analysis = std::make_unique<ShadowAnalysisOf<UntilStopped>>(
      [&](std::function<void()> job) { workers.emplace_back(std::move(job)); });
  analysis->findings({1});
  UntilStopped::awaitStarted(1);
  analysis->findings({2});
  workers[0].join();
  EXPECT_EQ(UntilStopped::stopped, 1);
  ASSERT_TRUE(WaitFor([&] { return workers.size() == 2; }));  // the newest runs once the stopped one is back
  UntilStopped::awaitStarted(2);
  analysis.reset();
  workers[1].join();
  EXPECT_EQ(UntilStopped::stopped, 2);
  QCoreApplication::processEvents();  // its findings find no owner
  EXPECT_EQ(workers.size(), 2u);
}

// The scans themselves look at the flag between two pairs of rules.
TEST(ShadowAnalysisTest, TheScansEndAtOnceWhenStopped) {
  const MatchGrammar mounts{MatchGrammar::Mode::perVolume, {{"/", VolumeKind::caseInsensitiveAPFS}}};
  const std::vector<FileRule> files{F("all", "/held/**", RuleAction::allow), F("d", "/held/x")};
  NetworkRule lan, deny;
  lan.id = "lan";
  lan.action = RuleAction::allow;
  lan.destinations = {Destination::make(DestKind::cidr, "10.0.0.0/8", 0, 0, NetProto::any)};
  deny.id = "deny";
  deny.action = RuleAction::deny;
  deny.destinations = {Destination::make(DestKind::ip, "10.1.2.3", 443, 443, NetProto::tcp)};
  std::atomic<bool> stop{false};
  EXPECT_EQ(RuleShadowing::file(files, mounts, Edition::personal, &stop).size(), 1u);
  EXPECT_EQ(RuleShadowing::network({lan, deny}, Edition::personal, &stop).size(), 1u);
  stop = true;
  EXPECT_TRUE(RuleShadowing::file(files, mounts, Edition::personal, &stop).empty());
  EXPECT_TRUE(RuleShadowing::network({lan, deny}, Edition::personal, &stop).empty());
}

}  // namespace
}  // namespace vantorell::menu
