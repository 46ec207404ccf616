// The shared pieces of the rule lists rendered offscreen: pack rows and
// their badge and note, the expanded group with its marks, the chevron, the
// grip, the shadow mark, the group field, the list revealer and the ease of
// the highlight marks.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <map>
#include <optional>
#include <string>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Atoms/ShadowMark.h"
#include "VantorellMenu/Views/Atoms/SoftOffEffect.h"
#include "VantorellMenu/Views/Composites/RuleGroupRows.h"
#include "VantorellMenu/Views/Composites/RuleListCell.h"
#include "VantorellMenu/Views/Composites/RuleRowBackground.h"
#include "VantorellMenu/Views/Composites/RuleRowGrip.h"
#include "VantorellMenu/Views/Composites/VendorPackRow.h"
#include "VantorellMenu/Views/Modals/RuleGroupField.h"

namespace vantorell::menu {
namespace {

// Builds a file rule that already carries the "acme" group and label, so the result can go
// straight into Pack. noEvent is false unless asked for, which makes an allowed rule count as LOG
// rather than a silent allow.
FileRule F(const std::string& id, const std::string& path, bool enabled, RuleAction action, bool noEvent = false) {
  FileRule r;
  r.id = id;
  r.path = path;
  r.enabled = enabled;
  r.action = action;
  r.noEvent = noEvent;
  r.vendorGroup = "acme";
  r.vendorGroupLabel = "Acme";
  return r;
}

// Takes the members over by move and does not check that their own group fields agree with "acme".
VendorGroup<FileRule> Pack(std::vector<FileRule> members) { return {"acme", "Acme", std::move(members)}; }

TEST(VendorPackRowModelTest, HoverTextAndBadge) {
  // One rule is on and one off, so the header reads "1 of 2 on". The member that is off is listed
  // as OFF in place of its action. Its silent allow still counts towards the aggregate: with the
  // deny beside it there is no common choice, so aggChoice is empty.
  auto partly = VendorPackRowModel::file(Pack({F("f2", "/a/<b>", true, RuleAction::deny),
                                               F("f3", "/c", false, RuleAction::allow, true)}));
  EXPECT_EQ(partly.helpText, "Pack partly enabled \u00B7 1 of 2 on\n2 PATTERNS\nDENY  /a/<b>\nOFF  /c");
  EXPECT_FALSE(partly.aggChoice);
  // With no member on, the header turns to the soft-off wording and drops the count. The word
  // PATTERNS stays plural for a single member.
  EXPECT_EQ(VendorPackRowModel::file(Pack({F("x", "/tmp/x", false, RuleAction::deny)})).helpText,
            "Pack disabled (soft-off)\n1 PATTERNS\nOFF  /tmp/x");

  ProcessRule p;
  p.id = "p1";
  p.app = "/bin/sh";
  p.argvPattern = "-c *";
  // q is copied before p gets its action, so both need allow set on their own.
  ProcessRule q = p;
  q.id = "p2";
  // An empty argument pattern must leave nothing behind the app path, not even the two separating
  // spaces.
  q.argvPattern = "";
  q.action = RuleAction::allow;
  q.noEvent = false;
  p.action = RuleAction::allow;
  // The group copies p and q here, so any change to them has to come before this line.
  VendorGroup<ProcessRule> procs{"v", "V", {p, q}};
  EXPECT_EQ(VendorPackRowModel::process(procs).helpText, "Pack enabled\n2 PATTERNS\nLOG  /bin/sh  -c *\nLOG  /bin/sh");
  EXPECT_EQ(VendorPackRowModel::process(procs).aggChoice, RuleActionChoice::log);

  // The note belongs to the row's tooltip and stays out of helpText: rowToolTip joins the two with
  // a blank line between them.
  auto noted = VendorPackRowModel::file(Pack({F("x", "/x", true, RuleAction::deny)}), "Never applies: covered");
  EXPECT_EQ(noted.rowToolTip(), noted.helpText + "\n\nNever applies: covered");

  // An empty choice is how the members' disagreement reaches the badge, which then reads MIXED.
  EXPECT_EQ(AggregateBadgeModel::of(std::nullopt).text, "MIXED");
  EXPECT_EQ(AggregateBadgeModel::of(RuleActionChoice::log).text, "LOG");
  EXPECT_EQ(AggregateBadgeModel::of(RuleActionChoice::deny).kind, RuleActionChoices::SemanticKind::negative);
}

TEST(VendorPackRowTest, ControlsFollowCallbacksAndTheSwitchWaitsForTheRebuild) {
  QWidget root;
  // The scheme is set on the root before the row exists, so the row's colours can be compared with
  // the palette it finds through its parents.
  ThemePalette::apply(&root, tokens::Scheme::light);
  // Both rules deny but only one is on: the badge can show a common DENY while the note reports 1
  // of 2.
  auto pack = Pack({F("f2", "/a", true, RuleAction::deny), F("f3", "/c", false, RuleAction::deny)});
  std::vector<bool> switched;
  int clones = 0, expands = 0;
  // The callbacks stand in the order clone, switch, expand. Each one just records its call, so the
  // row's own state shows what it does without an owner that reacts.
  VendorPackRowActions all{[&] { ++clones; }, [&](bool on) { switched.push_back(on); }, [&] { ++expands; }};
  auto* row = new VendorPackRow(VendorPackRowModel::file(pack), true, false, all, &root);
  root.show();
  ASSERT_TRUE(row->chevron() && row->packSwitch());
  EXPECT_EQ(row->chevron()->symbolName(), "chevron.right");
  EXPECT_EQ(row->packSwitch()->toolTip(), "Pack partly enabled");
  EXPECT_EQ(row->packSwitch()->accessibleName(), "Vendor pack Acme");
  // isVisible is true only when the parents are shown too, hence root.show() before these checks.
  EXPECT_TRUE(row->partlyOnNote()->isVisible());
  EXPECT_EQ(row->partlyOnNote()->text(), "1 of 2 on");
  EXPECT_FALSE(row->shadowMark()->isVisible());
  EXPECT_EQ(row->badge()->text(), "DENY");
  EXPECT_EQ(row->badge()->color(), ToQColor(ThemePalette::of(row).semantic().bad));
  EXPECT_TRUE(row->customizeButton()->isVisible());
  EXPECT_FALSE(IsSoftOff(row));
  EXPECT_TRUE(row->toolTip().contains("DENY  /a"));

  // A partly enabled pack shows its switch as on, so the first click asks for off. The callback
  // gets the wanted state, and the switch itself keeps showing the old one.
  row->packSwitch()->click();  // on -> off
  EXPECT_EQ(switched, std::vector<bool>{false});
  EXPECT_TRUE(row->packSwitch()->isChecked());  // until the rows change
  row->customizeButton()->click();
  row->chevron()->click();
  EXPECT_EQ(clones, 1);
  EXPECT_EQ(expands, 1);

  // The row was built from a model, not from this pack, so changing the rules has no effect on it
  // until setModel below.
  for (FileRule& r : pack.children) r.enabled = false;
  // The same row takes the new model in place, now without the edit right and expanded. With both
  // rules off, the switch goes off, the "1 of 2" note hides and the whole row gets the soft-off
  // effect.
  row->setModel(VendorPackRowModel::file(pack), false, true);
  EXPECT_FALSE(row->packSwitch()->isChecked());
  EXPECT_EQ(row->chevron()->symbolName(), "chevron.down");
  EXPECT_FALSE(row->partlyOnNote()->isVisible());
  EXPECT_FALSE(row->customizeButton()->isVisible());  // no edit right
  EXPECT_TRUE(IsSoftOff(row));

  // Without callbacks the chevron and the switch are not built at all, even though editing is
  // allowed, so callers must test both pointers for null.
  auto* bare = new VendorPackRow(VendorPackRowModel::file(pack), true, false, {}, &root);
  EXPECT_EQ(bare->chevron(), nullptr);
  EXPECT_EQ(bare->packSwitch(), nullptr);
  EXPECT_FALSE(bare->customizeButton()->isVisible());
}

TEST(VendorPackRowTest, NamesAndNotesStayPlainText) {
  QWidget root;
  auto pack = Pack({F("f2", "/a", true, RuleAction::deny)});
  // Names and notes can hold markup characters. The label copes by being set to plain text and
  // keeps the raw string, whereas Qt would detect rich text in a tooltip, so there the note has to
  // be escaped.
  pack.label = "<b>Acme</b>";
  auto* row = new VendorPackRow(VendorPackRowModel::file(pack, "<i>note</i>"), true, false, {}, &root);
  EXPECT_EQ(row->nameLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(row->nameLabel()->text(), "<b>Acme</b>");
  EXPECT_TRUE(row->toolTip().contains("&lt;i&gt;note&lt;/i&gt;"));
  EXPECT_TRUE(row->shadowMark()->toolTip().contains("&lt;i&gt;"));
  // The accessible name is a fixed phrase; the note itself is found in the tooltip.
  EXPECT_EQ(row->shadowMark()->accessibleName(), "Never applies");
  EXPECT_EQ(row->shadowMark()->color(), ToQColor(ThemePalette::of(row).semantic().warn));
}

TEST(ExpandedRuleGroupTest, MarksDimsAndReusesMemberRows) {
  QWidget root;
  auto* header = new QLabel("header");
  auto* group = new ExpandedRuleGroup(header, ExpandedRuleGroup::kFileProcessDim, &root);
  int built = 0;
  // Called for each member with its index and the row it had before, if there was one. Returning
  // that row keeps it; the counter therefore counts real builds only.
  auto factory = [&](size_t i, QWidget* existing) -> QWidget* {
    if (existing) return existing;
    ++built;
    return new QLabel(QString::number(i));
  };
  // The hit state holds the header's dimming, one dimming flag per member and the index of the hit
  // member. Here a and b are dimmed, and c (index 2) is both hit and highlighted. The highlight's
  // 0.22 wins over the 0.18 a plain hit gets further down.
  group->setMembers({"a", "b", "c"}, GroupRowHitState{false, {true, true, false}, 2}, "c", factory);
  ASSERT_EQ(group->members().size(), 3u);
  EXPECT_TRUE(group->members()[0]->isDimmed());
  EXPECT_TRUE(group->members()[1]->isDimmed());
  EXPECT_FALSE(group->members()[2]->isDimmed());
  EXPECT_EQ(group->members()[2]->backgroundOpacity(), 0.22);  // highlighted and hit
  EXPECT_TRUE(group->members()[2]->isHit());
  EXPECT_FALSE(group->members()[0]->backgroundOpacity());

  // Remembered to prove that rows are matched by member id and not by position: b moves from index
  // 1 to index 0 and must keep this widget.
  QWidget* rowB = group->members()[1]->row();
  // There are two members but only one dimming flag, so d lies beyond the end of the list. The hit
  // index 0 now means b, which is no longer competing with a highlight and gets 0.18.
  group->setMembers({"b", "d"}, GroupRowHitState{true, {true}, 0}, std::nullopt, factory);
  EXPECT_EQ(built, 4);  // only "d" is new
  EXPECT_EQ(group->members()[0]->row(), rowB);
  EXPECT_EQ(group->members()[0]->backgroundOpacity(), 0.18);
  EXPECT_FALSE(group->members()[1]->isDimmed());  // no entry: not dimmed
  EXPECT_TRUE(group->headerDimmed());
}

TEST(RuleRowFadeTest, AHighlightChangeEasesOutFromWhatShowsAndOtherChangesLandAtOnce) {
  QWidget row;
  auto* fade = new RuleRowFade(&row);
  QVariantAnimation* easing = fade->easing();
  // The second argument says whether the highlight changed. True eases from the strength now
  // showing to the new one, false jumps there.
  fade->setStrength(0.22, true);  // a row that comes on screen highlighted fades in
  ASSERT_EQ(easing->state(), QAbstractAnimation::Running);
  EXPECT_EQ(easing->startValue().toDouble(), 0.0);
  EXPECT_EQ(fade->target(), 0.22);
  // Setting the time by hand moves the animation without waiting for a real clock. 300 is the full
  // duration, so the fade lands on its target and stops.
  easing->setCurrentTime(300);
  EXPECT_EQ(fade->strength(), 0.22);
  EXPECT_EQ(easing->state(), QAbstractAnimation::Stopped);

  fade->setStrength(0, true);
  ASSERT_EQ(easing->state(), QAbstractAnimation::Running);
  EXPECT_EQ(easing->duration(), 300);
  EXPECT_EQ(easing->easingCurve().type(), QEasingCurve::OutCubic);
  EXPECT_EQ(easing->startValue().toDouble(), 0.22);
  EXPECT_EQ(easing->endValue().toDouble(), 0.0);
  easing->setCurrentTime(150);
  // OutCubic has covered 1 - 0.5^3 = 0.875 of the way at half time, which leaves about 0.22 *
  // 0.125 = 0.0275, well under the linear 0.11.
  const double half = fade->strength();
  EXPECT_GT(half, 0.0);
  EXPECT_LT(half, 0.11);  // ease-out: past halfway at half the time
  // Turned back midway, it eases from where it stands.
  fade->setStrength(0.22, true);
  // Starting from 0 or 0.22 instead would make the row jump when a highlight is turned back
  // midway.
  EXPECT_EQ(easing->startValue().toDouble(), half);
  easing->setCurrentTime(300);
  EXPECT_EQ(fade->strength(), 0.22);
  EXPECT_EQ(easing->state(), QAbstractAnimation::Stopped);

  fade->setStrength(0.18, false);  // a new test hit, the highlight unchanged
  EXPECT_EQ(fade->strength(), 0.18);
  EXPECT_EQ(easing->state(), QAbstractAnimation::Stopped);
}

TEST(RuleRowFadeTest, ARowCellEasesFromItsColourToTheHighlightedOne) {
  QWidget root;
  // Both cells have the same text and size and differ in the highlight alone, so a difference in
  // colour can come from nothing else.
  auto makeCell = [&](bool highlighted) {
    auto* cell = new RuleListCell("user:a", false, &root);
    cell->setBody(new QLabel("a"), "rule", false);
    cell->resize(200, 30);
    cell->setMarks(false, highlighted, false, false);
    // A cell that is highlighted from the start fades in as well, so its ease is run to the end
    // before its colour is taken as the reference.
    if (highlighted) cell->wash()->easing()->setCurrentTime(RuleRowFade::kEaseMs);  // faded in
    return cell;
  };
  // The pixel sits 10 from the right edge of a cell 200 wide, away from the one-letter label, so
  // it shows the background and not text. grab renders the cell without it being on screen.
  auto colour = [](QWidget* w) { return w->grab().toImage().pixelColor(190, 10); };
  const QColor lit = colour(makeCell(true));
  RuleListCell* cell = makeCell(false);
  const QColor clear = colour(cell);
  // If the two colours were equal, the comparisons below would pass without any easing.
  ASSERT_NE(lit, clear);
  cell->setMarks(false, true, false, false);
  QVariantAnimation* easing = cell->wash()->easing();
  ASSERT_EQ(easing->state(), QAbstractAnimation::Running);
  // Pins the ease to its first moment: the cell must still look unhighlighted although its marks
  // already say otherwise.
  easing->setCurrentTime(0);
  EXPECT_EQ(colour(cell), clear);
  easing->setCurrentTime(300);
  EXPECT_EQ(colour(cell), lit);
}

TEST(RuleRowFadeTest, AGroupBuiltAnewCarriesOnItsMembersEases) {
  QWidget root;
  // Ignores the existing row on purpose, since the second group is built from nothing and has no
  // rows to reuse.
  auto factory = [](size_t i, QWidget*) -> QWidget* { return new QLabel(QString::number(i)); };
  auto* before = new ExpandedRuleGroup(new QLabel("header"), ExpandedRuleGroup::kFileProcessDim, &root);
  before->setMembers({"a", "b"}, GroupRowHitState{}, "a", factory);
  // Member a has to stand at its full 0.22 before the handover, or the start value checked below
  // would be some point midway.
  before->members()[0]->wash()->easing()->setCurrentTime(300);  // faded in
  ASSERT_EQ(before->members()[0]->wash()->strength(), 0.22);
  auto* after = new ExpandedRuleGroup(new QLabel("header"), ExpandedRuleGroup::kFileProcessDim, &root);
  after->setMembers({"a", "b"}, GroupRowHitState{}, std::nullopt, factory);
  // Called after setMembers, because the new group needs its members before it can pair them with
  // the old ones. Member a was highlighted before and is not now, so it eases from 0.22 to 0;
  // without the handover it would simply appear unlit.
  after->takeFadesFrom(*before);
  QVariantAnimation* easing = after->members()[0]->wash()->easing();
  ASSERT_EQ(easing->state(), QAbstractAnimation::Running);
  EXPECT_EQ(easing->startValue().toDouble(), 0.22);
  EXPECT_EQ(easing->endValue().toDouble(), 0.0);
  // Member b was unlit in both groups, so there is nothing to ease.
  EXPECT_EQ(after->members()[1]->wash()->easing()->state(), QAbstractAnimation::Stopped);
  before->grab();  // the group given up still paints
}

TEST(RuleGroupKitTest, ChevronGripAndSpacer) {
  QWidget root;
  RuleGroupChevron chevron(true, "Acme");
  EXPECT_EQ(chevron.symbolName(), "chevron.down");
  EXPECT_EQ(chevron.toolTip(), "Collapse");
  EXPECT_EQ(chevron.accessibleName(), "Collapse Acme");
  EXPECT_EQ(chevron.accessibleValue(), "Expanded");
  // The tooltip names what a click will do, while the accessible value names the present state, so
  // the two read as opposites.
  chevron.setExpanded(false);
  EXPECT_EQ(chevron.toolTip(), "Expand");
  EXPECT_EQ(chevron.accessibleValue(), "Collapsed");

  // The grip lets presses reach the row; it and the spacer are one width.
  auto* line = new QHBoxLayout(&root);
  auto* grip = new RuleRowGrip(&root);
  auto* spacer = new RuleRowGripSpacer(&root);
  // The layout gives both widgets real geometry once the root is shown; the centre point and the
  // widths below depend on it.
  line->addWidget(grip);
  line->addWidget(spacer);
  root.show();
  EXPECT_TRUE(grip->testAttribute(Qt::WA_TransparentForMouseEvents));
  // childAt skips widgets that are transparent for the mouse, so null means a press at the grip's
  // centre lands on the row behind it.
  EXPECT_EQ(root.childAt(grip->geometry().center()), nullptr);
  EXPECT_EQ(grip->width(), spacer->width());
  EXPECT_EQ(grip->toolTip(), "Drag to reorder");
}

TEST(RuleGroupFieldTest, PickerNameFieldAndMessage) {
  std::vector<UserGroupRef> groups = {{"user:000000000000000a", "Work"}};
  RuleGroupField field(groups, GroupFieldSelection::none(), "");
  field.show();
  QStringList items;
  for (int i = 0; i < field.picker()->count(); ++i) items << field.picker()->itemText(i);
  // The empty entry is the separator. With one group the picker holds none at 0, the group at 1,
  // the separator at 2 and the new group at 3, and the indexes used below shift when groups are
  // added.
  EXPECT_EQ(items, (QStringList{"No group", "Work", "", "New group\u2026"}));
  EXPECT_FALSE(field.nameField()->isVisible());

  field.picker()->setCurrentIndex(3);
  EXPECT_EQ(field.selection(), GroupFieldSelection::newGroup());
  EXPECT_TRUE(field.nameField()->isVisible());
  // The message is worked out by the model and handed to the field. A blank name gives no message,
  // so the user is not scolded before typing.
  field.setNameError(RuleGroupFieldModel::nameError(field.selection(), "", groups));
  EXPECT_FALSE(field.errorLabel()->isVisible());  // blank: no message
  field.nameField()->setText("work");
  // Names are compared without regard to case: "work" collides with "Work", and the message quotes
  // the existing spelling.
  field.setNameError(RuleGroupFieldModel::nameError(field.selection(), "work", groups));
  EXPECT_TRUE(field.errorLabel()->isVisible());
  EXPECT_EQ(field.errorLabel()->text(), "A group named \u201CWork\u201D already exists on this tab.");

  field.picker()->setCurrentIndex(1);
  EXPECT_EQ(field.selection(), GroupFieldSelection::existing("user:000000000000000a"));
  EXPECT_FALSE(field.nameField()->isVisible());
  EXPECT_EQ(field.newName(), "work");  // kept for a switch back

  // A selection whose group is not in the list falls back to no group instead of leaving the
  // picker without a valid entry.
  RuleGroupField gone(groups, GroupFieldSelection::existing("user:gone"), "");
  EXPECT_EQ(gone.selection(), GroupFieldSelection::none());
  EXPECT_EQ(gone.picker()->currentIndex(), 0);
}

// `count` rows 40 pixels high in `area`, named "user:r<i>", and what the
// revealer reads of them.
struct RevealRows {
  // The area takes ownership of the content and so of the labels; the map holds plain pointers
  // that are valid only while the area lives.
  RevealRows(QScrollArea& area, int count) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    // Without margins and spacing row i starts at exactly 40 * i, which the expected scroll
    // positions rely on.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int i = 0; i < count; ++i) {
      auto* w = new QLabel(QString::number(i));
      w->setFixedHeight(40);
      column->addWidget(w);
      std::string id = "r" + std::to_string(i);
      rows["user:" + id] = w;
      // The row is known by its prefixed name, "user:r3", but a highlight names the rule inside
      // it, "r3", so each entry ties the two together.
      reveal.push_back({"user:" + id, std::nullopt, {id}});
    }
    area.setWidget(content);
    area.setWidgetResizable(true);
  }
  std::map<std::string, QWidget*> rows;
  std::vector<RuleListRevealRow> reveal;
};

TEST(RuleListRevealerTest, ScrollsOnceToANewHighlightAfterTheUpdate) {
  QScrollArea area;
  area.resize(200, 100);
  RevealRows list(area, 20);
  std::map<std::string, QWidget*>& rows = list.rows;
  const std::vector<RuleListRevealRow>& reveal = list.reveal;
  area.show();
  // The count check keeps operator[] from adding a null entry for an unknown id.
  RuleListRevealer revealer(&area, [&](const std::string& id) { return rows.count(id) ? rows[id] : nullptr; });

  revealer.reveal(reveal, {{}, std::nullopt});  // shown without a highlight: no scroll
  QCoreApplication::processEvents();
  EXPECT_EQ(area.verticalScrollBar()->value(), 0);

  revealer.reveal(reveal, {{}, "r10"});
  EXPECT_EQ(area.verticalScrollBar()->value(), 0);  // not before the update settles
  // Row r10 is brought to the middle: its top is at 400 and its centre at 420, so a viewport 100
  // high would give 420 - 50 = 370.
  QTRY_COMPARE_WITH_TIMEOUT(area.verticalScrollBar()->value(), 10 * 40 + 20 - area.viewport()->height() / 2, 2000);

  // Moved away from the target by hand, so a second scroll to the same highlight would show up as
  // a value other than 0.
  area.verticalScrollBar()->setValue(0);
  revealer.reveal(reveal, {{}, "r10"});  // same state: nothing
  QCoreApplication::processEvents();
  EXPECT_EQ(area.verticalScrollBar()->value(), 0);
}

// A list built with its highlight and shown afterwards (the jump from the
// Events detail panel): the first scroll meets a list with no size yet; it
// is made again once the list has one, and the rule near the end comes on
// screen.
// 100 rows in a window not shown yet, the revealer asked for `highlighted`
// and its first scroll made.
struct ListShownLater {
  explicit ListShownLater(const std::string& highlighted) {
    (new QVBoxLayout(&window))->addWidget(area);
    list.emplace(*area, 100);
    // The lookup captures this, so the object has to stay where it was built.
    revealer.emplace(area, [this](const std::string& id) { return list->rows.count(id) ? list->rows[id] : nullptr; });
    revealer->reveal(list->reveal, {{}, highlighted});
    QCoreApplication::processEvents();  // the first scroll, before the window is shown
  }
  void show() {
    window.resize(240, 200);
    window.show();
  }
  QWidget window;
  QScrollArea* area = new QScrollArea;
  // Both are optional because they need the area, which the constructor body first puts into the
  // window.
  std::optional<RevealRows> list;
  std::optional<RuleListRevealer> revealer;  // goes first
};

TEST(RuleListRevealerTest, AListWithoutItsSizeYetScrollsOnceItHasOne) {
  ListShownLater shown("r98");
  shown.show();
  QScrollArea* area = shown.area;
  QWidget* row = shown.list->rows["user:r98"];
  // Checks that the middle of the row, 20 below its top, is within the viewport instead of an
  // exact value, since so close to the end the range may not allow centring.
  QTRY_VERIFY_WITH_TIMEOUT(area->viewport()->rect().contains(row->mapTo(area->viewport(), QPoint(0, 20))), 2000);
}

// The wait for a list's size ends without a clock: at the row when the list
// is laid out (the last row, which the range cannot centre, included), or at
// the user's own scroll. Neither scrolls the list again when it grows later.
TEST(RuleListRevealerTest, TheWaitForTheListsSizeEndsAtTheRowOrAtTheUsersScroll) {
  for (bool userScrolls : {false, true}) {
    SCOPED_TRACE(userScrolls ? "the user scrolls first" : "the last row reached");
    ListShownLater shown("r99");
    QScrollArea* area = shown.area;
    QScrollBar* bar = area->verticalScrollBar();
    // triggerAction reports a slider action even when the value is already 0, which setValue does
    // not, so it can stand for the user's own scroll.
    if (userScrolls) bar->triggerAction(QAbstractSlider::SliderToMinimum);
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.window));
    if (userScrolls) {
      QCoreApplication::processEvents();
      // The highlight on r99 would have pulled the list to its end; after the user's scroll it has
      // to stay at the top.
      EXPECT_EQ(bar->value(), 0);
    } else {
      // The centre of r99 is at 3960 of 4000, so centring it asks for more than the bar can give.
      // Reaching the maximum has to count as arrival, or the wait would go on.
      QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), 2000);
      // Leaves the target again, so a later pull back to it can be seen.
      bar->setValue(0);
    }
    // The list grows afterwards: nothing brings the old target back.
    auto* more = new QLabel("more");
    more->setFixedHeight(400);
    area->widget()->layout()->addWidget(more);
    // Before the extra label the maximum is below 4000, the content height less the viewport. With
    // 400 more it passes 4000, which shows the new layout has taken effect.
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 100 * 40, 2000);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
  }
}

}  // namespace
}  // namespace vantorell::menu
