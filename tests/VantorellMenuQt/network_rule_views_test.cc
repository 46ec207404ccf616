// The network tab's widgets offscreen: the rule dialog (what enables its
// primary button, the destination rows, Esc and Return), the test bar's result
// line, and a rule row's controls and inline editing driven by keys and clicks.
#include <gtest/gtest.h>

#include <array>

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QVariantAnimation>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Atoms/SegmentedTab.h"
#include "VantorellMenu/Views/Atoms/SoftOffEffect.h"
#include "VantorellMenu/Views/Atoms/SourceTag.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Composites/LocalNetworkRulesSection.h"
#include "VantorellMenu/Views/Composites/NetworkRuleRow.h"
#include "VantorellMenu/Views/Modals/RuleGroupField.h"
#include "VantorellMenu/Views/Composites/NetworkTestConnectionBar.h"
#include "VantorellMenu/Views/Modals/AppListAddNetworkRuleDialog.h"
#include "VantorellMenu/Views/Composites/RuleGroupRows.h"
#include "VantorellMenu/Views/Composites/RuleRowBackground.h"
#include "VantorellMenu/Views/Composites/RuleRowGrip.h"
#include "VantorellMenu/Views/Composites/VendorPackRow.h"
#include "support/DaemonScene.h"
#include "support/PaintedColour.h"
#include "support/RowDrag.h"

namespace vantorell::menu {
namespace {

// A tooltip as the user reads it (tooltips are set as escaped markup).
QString Tip(const QWidget* w) { return QTextDocumentFragment::fromHtml(w->toolTip()).toPlainText(); }

// Opens a dialog and records what it reports, so a test can tell a cancel from a submit. The
// callbacks capture this, so the probe has to stay in place and outlive the dialog; the tests
// declare it first, which destroys it last.
struct DialogProbe {
  int cancels = 0;
  std::vector<std::pair<NetworkRule, bool>> submits;
  // A null prefill opens the dialog for a new rule, and a pointer to a rule opens it for editing.
  // The bool stored with each submit reports which of the two it was.
  std::unique_ptr<AppListAddNetworkRuleDialog> open(const NetworkRule* prefill) {
    auto d = std::make_unique<AppListAddNetworkRuleDialog>(
        prefill, tokens::Scheme::light, [this] { ++cancels; },
        [this](const NetworkRule& r, bool isEdit) { submits.emplace_back(r, isEdit); });
    d->show();
    return d;
  }
};

TEST(NetworkRuleDialog, AddRuleWaitsForAValueAndReturnOrEscNeverSubmit) {
  DialogProbe probe;
  auto dialog = probe.open(nullptr);
  ASSERT_EQ(dialog->rows().size(), 1u);
  const auto& row = dialog->rows()[0];
  EXPECT_EQ(row.kind->currentText(), "Hostname");
  EXPECT_EQ(row.port->text(), "443");
  EXPECT_FALSE(dialog->submitButton()->isEnabled());
  // The destination row's own label carries the reason the primary button is off, so the two are
  // checked as a pair here and after typing.
  EXPECT_EQ(row.message->text(), "Destination value required");
  EXPECT_FALSE(row.remove->isEnabled());
  EXPECT_EQ(Tip(row.remove), "At least one destination required.");

  QTest::keyClicks(row.value, "api.example.com");
  EXPECT_TRUE(dialog->submitButton()->isEnabled());
  EXPECT_TRUE(row.message->isHidden());
  // The button is enabled by now, so an empty submits list means that Return and Enter do not
  // reach it, not that an incomplete form held them back.
  QTest::keyClick(row.value, Qt::Key_Return);
  QTest::keyClick(row.port, Qt::Key_Enter);
  EXPECT_TRUE(probe.submits.empty());
  EXPECT_TRUE(dialog->isVisible());

  // The probe's cancel callback just counts, and the typed form is still there for the submit
  // below.
  QTest::keyClick(row.value, Qt::Key_Escape);
  EXPECT_EQ(probe.cancels, 1);
  EXPECT_TRUE(probe.submits.empty());

  // Segment 2 is deny with an event, which the submitted rule shows as action deny and noEvent
  // false. The click goes to the centre of the segment's rectangle because the segments belong to
  // one control.
  QTest::mouseClick(dialog->actionControl(), Qt::LeftButton, {},
                    dialog->actionControl()->segmentRects()[2].center());
  QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
  ASSERT_EQ(probe.submits.size(), 1u);
  const NetworkRule& rule = probe.submits[0].first;
  EXPECT_FALSE(probe.submits[0].second);
  EXPECT_EQ(std::make_pair(rule.action, rule.noEvent), std::make_pair(RuleAction::deny, false));
  ASSERT_EQ(rule.destinations.size(), 1u);
  EXPECT_EQ(rule.destinations[0].value, "api.example.com");
  // A single port is stored as a range with equal ends, so the untouched default text 443 becomes
  // 443 to 443.
  EXPECT_EQ(std::make_pair(rule.destinations[0].portLo, rule.destinations[0].portHi), std::make_pair(443, 443));
}

TEST(NetworkRuleDialog, PortMessagesAndRemovingRows) {
  DialogProbe probe;
  auto dialog = probe.open(nullptr);
  // A value comes first, because an empty one has its own message and keeps the button off. With
  // "h" in place, what the label says depends on the port text.
  QTest::keyClicks(dialog->rows()[0].value, "h");
  // A plain range passes. A range with zero at just one end is refused, as zero stands for any
  // port only when both ends are zero. Spaces around the dash make the text unreadable as a port,
  // although the same numbers pass without them.
  const std::pair<const char*, const char*> cases[] = {
      {"8000-9000", ""},
      {"0-65535", "Mixed-zero port range — use 0/0 for any port or a real range"},
      {"8000 - 9000", "Port must be in [0, 65535]"},
  };
  for (const auto& [port, message] : cases) {
    QLineEdit* field = dialog->rows()[0].port;
    field->clear();
    QTest::keyClicks(field, port);
    EXPECT_EQ(dialog->rows()[0].message->text(), message) << port;
    // An empty message has to mean an enabled button and any other text a disabled one, so one
    // column of the table drives both checks.
    EXPECT_EQ(dialog->submitButton()->isEnabled(), std::string(message).empty()) << port;
  }
  // The field still holds the last case, "8000 - 9000". Text that can't be read comes out of the
  // form as -1 for both ends, outside the valid range of 0 to 65535, so it can't be mistaken for
  // any port.
  EXPECT_EQ(std::make_pair(dialog->form().destinations[0].portLo, dialog->form().destinations[0].portHi),
            std::make_pair(-1, -1));

  // A second row unlocks removal of the first, since one destination would still remain. The new
  // row starts without a value and shows its own message.
  QTest::mouseClick(dialog->addDestinationButton(), Qt::LeftButton);
  ASSERT_EQ(dialog->rows().size(), 2u);
  EXPECT_TRUE(dialog->rows()[0].remove->isEnabled());
  EXPECT_EQ(Tip(dialog->rows()[1].remove), "Remove destination");
  EXPECT_EQ(dialog->rows()[1].message->text(), "Destination value required");
  QTest::keyClicks(dialog->rows()[1].value, "second.example");
  // Removing the first row moves the second to index 0 with its text kept. As the last one left,
  // it has its remove button locked again. The rows are read afresh from the dialog each time
  // because their positions change here.
  dialog->rows()[0].remove->click();
  ASSERT_EQ(dialog->rows().size(), 1u);
  EXPECT_EQ(dialog->rows()[0].value->text(), "second.example");
  EXPECT_FALSE(dialog->rows()[0].remove->isEnabled());
}

TEST(NetworkRuleDialog, EditingShowsTheStoredRuleAndAnIPv6MessageWithTheIdLocked) {
  NetworkRule stored;
  stored.id = "n1";
  stored.action = RuleAction::deny;
  stored.noEvent = true;
  // Ports 0 and 0 mean any port, as the dialog's own message about mixed ranges says.
  stored.destinations = {Destination::make(DestKind::cidr, "fe80::/10", 0, 0, NetProto::any)};
  DialogProbe probe;
  auto dialog = probe.open(&stored);
  EXPECT_FALSE(dialog->idField()->isEnabled());
  EXPECT_EQ(dialog->submitButton()->text(), "Save changes");
  EXPECT_EQ(dialog->rows()[0].kind->currentText(), "CIDR");
  EXPECT_EQ(dialog->rows()[0].message->text(),
            "IPv6 is not editable in this version. Open local-policy.json to author IPv6 rules directly.");
  // The stored rule is shown as it is, but its IPv6 value blocks saving until it is replaced.
  EXPECT_FALSE(dialog->submitButton()->isEnabled());
  dialog->rows()[0].value->clear();
  QTest::keyClicks(dialog->rows()[0].value, "10.0.0.1/8");
  QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
  ASSERT_EQ(probe.submits.size(), 1u);
  EXPECT_TRUE(probe.submits[0].second);
  // Nothing touched the action control, so deny without an event must come back from the prefill
  // unchanged.
  EXPECT_EQ(std::make_pair(probe.submits[0].first.action, probe.submits[0].first.noEvent),
            std::make_pair(RuleAction::deny, true));
}

TEST(NetworkTestBar, ResultLine) {
  NetworkTestConnectionBar bar;
  bar.show();
  // Reads the bar as a user would: the no-match text if it is visible, else the three parts of the
  // hit row joined by spaces, else nothing. isVisible() is false for children of an unshown
  // window, hence the show() above.
  auto shown = [&] {
    if (bar.noMatchLabel()->isVisible()) return bar.noMatchLabel()->text().toStdString();
    if (!bar.hitRow()->isVisible()) return std::string();
    return (bar.ruleNumberLabel()->text() + " " + bar.actionLabel()->text() + " " + bar.fidelityLabel()->text())
        .toStdString();
  };
  bar.setResult(NetworkTestResult::make("", std::nullopt));
  EXPECT_EQ(shown(), "");
  // Only an empty input leaves the line blank. Two spaces count as a tested input, so the missing
  // hit is reported as no match.
  bar.setResult(NetworkTestResult::make("  ", std::nullopt));
  EXPECT_EQ(shown(), "no rule matches · logged (allow + record)");
  // The hit's index counts from 0 and the label from 1, so index 0 reads "#1". The hit's last
  // field, true here, is what marks the result as approximate.
  bar.setResult(NetworkTestResult::make("a:443", PolicyTestSimulator::NetHit{0, "n", RuleAction::allow, true}));
  EXPECT_EQ(shown(), "#1 allow (approximate)");
  EXPECT_TRUE(Tip(bar.fidelityLabel()).startsWith("Approximate"));
}

// A row over a rule the test applies edits to, as the list would.
class RowHarness {
 public:
  // The rule and the capabilities are set before inputs() runs, because the row is built from a
  // snapshot of both. The row is shown so that isVisible() on its controls tells something.
  explicit RowHarness(NetworkRule rule, bool canEdit = true, Edition edition = Edition::personal) : rule_(rule) {
    caps_.canEditDenyRules = canEdit;
    caps_.edition = edition;
    row_ = std::make_unique<NetworkRuleRow>(inputs());
    row_->resize(640, 40);
    row_->show();
  }
  // Builds a fresh snapshot of the harness state. The row keeps no truth of its own: its callbacks
  // change the rule or the editing id here, and refresh() hands the result back, which closes the
  // same loop a list would.
  NetworkRuleRow::Inputs inputs() {
    NetworkRuleRow::Inputs in;
    in.rule = rule_;
    in.caps = caps_;
    in.show = show;
    in.editingRowID = [this] { return editingRowID; };
    // The new id is stored before the refresh, since the row asks for it through editingRowID
    // while it takes the new inputs.
    in.setEditingRowID = [this](std::optional<std::string> id) {
      editingRowID = std::move(id);
      refresh();
    };
    in.onToggleEnabled = [this](bool on) {
      rule_.enabled = on;
      refresh();
    };
    in.onDelete = [this] { ++deletes; };
    // The row sends a function that changes a rule, not a finished rule. It is applied to the
    // stored rule first and the row is refreshed after, so the row shows the edited values. The id
    // is ignored because there is just one rule.
    in.onEdit = [this](const std::string&, network_row::Mutation m) {
      ++edits;
      m(rule_);
      refresh();
    };
    return in;
  }
  // Changing show or another field here has no effect on the row until this runs. The callbacks
  // call it too, so setInputs() must cope with being called while the row is still inside its own
  // click or key handler.
  void refresh() { row_->setInputs(inputs()); }

  NetworkRule rule_;
  ModeCapabilities caps_;
  bool show = true;
  std::optional<std::string> editingRowID;
  int edits = 0, deletes = 0;
  // Declared last, so it is destroyed first, while the state its callbacks reach through this
  // still exists.
  std::unique_ptr<NetworkRuleRow> row_;
};

// The kind stays host whatever the value is, so the tests can pass "::1" for an IPv6 rule or an
// empty string for an invalid one. The fixed id n1 is what the row ids and callback checks below
// expect.
NetworkRule OneDest(std::string value, int lo = 443, int hi = 443) {
  NetworkRule r;
  r.id = "n1";
  r.noEvent = true;
  r.destinations = {Destination::make(DestKind::host, std::move(value), lo, hi, NetProto::tcp)};
  return r;
}

TEST(NetworkRuleRowView, ControlsFollowRightsShowAndIPv6) {
  RowHarness h(OneDest("a.com"));
  NetworkRuleRow& row = *h.row_;
  EXPECT_EQ(row.summaryLabel()->text(), "→ a.com:443/tcp");
  EXPECT_EQ(row.actionBadge()->text(), "ALLOW");
  EXPECT_TRUE(row.inlineEditButton()->isVisible());
  EXPECT_FALSE(row.dialogEditButton()->isVisible());  // no onEditRule
  EXPECT_FALSE(row.sourceTag()->isVisible());         // personal
  EXPECT_FALSE(row.v6Badge()->isVisible());
  // With show off the inline edit button goes away, while the delete button stays. In the list,
  // show follows the pointer.
  h.show = false;
  h.refresh();
  EXPECT_FALSE(row.inlineEditButton()->isVisible());
  EXPECT_TRUE(row.deleteButton()->isVisible());

  // This row has edit rights and show on, so the missing edit button comes from the IPv6 value
  // alone. The badge appears although the destination's kind is host, so it goes by the value.
  RowHarness v6(OneDest("::1"), true, Edition::team);
  EXPECT_TRUE(v6.row_->v6Badge()->isVisible());
  EXPECT_TRUE(Tip(v6.row_->v6Badge()).endsWith(", or delete via the row trash icon."));
  EXPECT_FALSE(v6.row_->inlineEditButton()->isVisible());
  EXPECT_TRUE(v6.row_->sourceTag()->isVisible());

  RowHarness readOnly(OneDest("a.com"), false);
  EXPECT_FALSE(readOnly.row_->inlineEditButton()->isVisible());

  RowHarness invalid(OneDest(""));
  EXPECT_TRUE(invalid.row_->showsInvalidBar());
  EXPECT_EQ(Tip(invalid.row_.get()), "Destination value required");
  // The valid row is the counterpart: neither a bar nor a tooltip, so the marks above come from
  // the empty value.
  EXPECT_FALSE(h.row_->showsInvalidBar());
  EXPECT_EQ(Tip(h.row_.get()), "");
}

TEST(NetworkRuleRowView, InlineEditCommitsOnReturnAndEscLeavesEditMode) {
  RowHarness h(OneDest("a.com"));
  NetworkRuleRow& row = *h.row_;
  row.inlineEditButton()->click();
  // The row id is the rule id behind a prefix for its source, "user:" here and "vendor:" for a
  // pack's rule.
  EXPECT_EQ(h.editingRowID, "user:n1");
  ASSERT_TRUE(row.inlineCells()->isVisible());
  EXPECT_FALSE(row.summaryLabel()->isVisible());
  EXPECT_FALSE(row.inlineEditButton()->isVisible());
  // Entering edit mode opens the value field at once, with no second click, filled with the stored
  // value.
  ASSERT_TRUE(row.valueField()->isVisible());
  EXPECT_EQ(row.valueField()->text(), "a.com");

  row.valueField()->selectAll();
  // The spaces around the typed host are dropped on commit, so the rule gets "b.com".
  QTest::keyClicks(row.valueField(), " b.com ");
  QTest::keyClick(row.valueField(), Qt::Key_Return);
  EXPECT_EQ(h.rule_.destinations[0].value, "b.com");
  EXPECT_FALSE(row.valueField()->isVisible());
  // Return commits and closes the one field, but the row stays in edit mode, so another cell can
  // be opened next.
  EXPECT_EQ(h.editingRowID, "user:n1");

  QTest::mouseClick(row.portsLabel(), Qt::LeftButton);
  ASSERT_TRUE(row.portsField()->isVisible());
  row.portsField()->selectAll();
  QTest::keyClicks(row.portsField(), "80-443");
  // Esc does not throw the draft away: the typed 80-443 is committed as ports 80 to 443, and then
  // the row leaves edit mode.
  QTest::keyClick(row.portsField(), Qt::Key_Escape);
  EXPECT_EQ(std::make_pair(h.rule_.destinations[0].portLo, h.rule_.destinations[0].portHi), std::make_pair(80, 443));
  EXPECT_EQ(h.editingRowID, std::nullopt);
  EXPECT_TRUE(row.summaryLabel()->isVisible());
  // One mutation for the value and one for the ports. A higher count would mean that closing a
  // field commits it a second time.
  EXPECT_EQ(h.edits, 2);
}

}  // namespace
}  // namespace vantorell::menu

namespace vantorell::menu {
namespace {

TEST(NetworkRuleDialog, ANewGroupNamedLikeAnExistingOneBlocksTheButton) {
  std::vector<std::pair<NetworkRule, GroupChoice>> grouped;
  // The dialog is given one existing group, Work, and starts on a new group without a name. The
  // first submit callback does nothing, so a recorded entry must have come through the one that
  // also carries the group choice.
  AppListAddNetworkRuleDialog dialog(
      nullptr, tokens::Scheme::light, [] {}, [](const NetworkRule&, bool) {},
      RuleGroupFieldConfig{{{"user:w", "Work"}}, GroupChoice::newGroup("")},
      [&](const NetworkRule& r, bool, const GroupChoice& g) { grouped.emplace_back(r, g); });
  dialog.show();
  // The destination is made valid first, so that the group name is the sole reason for the
  // disabled button.
  QTest::keyClicks(dialog.rows()[0].value, "a.example");
  ASSERT_NE(dialog.groupField(), nullptr);
  // Names are compared without regard to case: "work" clashes with "Work", and the message quotes
  // the existing spelling.
  QTest::keyClicks(dialog.groupField()->nameField(), "work");
  EXPECT_FALSE(dialog.submitButton()->isEnabled());
  EXPECT_EQ(dialog.groupField()->errorLabel()->text(), "A group named “Work” already exists on this tab.");
  dialog.groupField()->nameField()->clear();
  QTest::keyClicks(dialog.groupField()->nameField(), "Home");
  QTest::mouseClick(dialog.submitButton(), Qt::LeftButton);
  ASSERT_EQ(grouped.size(), 1u);
  EXPECT_EQ(grouped[0].second, GroupChoice::newGroup("Home"));
}

TEST(NetworkRuleListView, KeysActOnTheSelectedSingleRuleOnly) {
  std::vector<std::string> deleted, edited;
  LocalNetworkRulesSection::Inputs in;
  NetworkRule single = OneDest("a.com");
  NetworkRule packed = OneDest("b.com");
  // A vendor group turns this rule into a pack row even as its single member, and its row id
  // becomes "vendor:p1".
  packed.id = "p1";
  packed.vendorGroup = "acme";
  packed.vendorGroupLabel = "Acme";
  in.rules = {single, packed};
  in.caps.canEditDenyRules = true;
  in.onDelete = [&](const std::string& id) { deleted.push_back(id); };
  in.onEditRule = [&](const NetworkRule& r) { edited.push_back(r.id); };
  in.onEdit = [](const std::string&, network_row::Mutation) {};
  LocalNetworkRulesSection list(in);
  list.resize(700, 300);
  list.show();
  list.setFocus();
  ASSERT_EQ(list.rowWidgets().size(), 2u);
  QTest::mouseClick(list.rowWidgets()[1], Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(list.state().selectedRowID, "vendor:p1");
  // The pack is selected, yet neither key may reach a callback, since both act on a single rule.
  QTest::keyClick(&list, Qt::Key_Delete);
  QTest::keyClick(&list, Qt::Key_Return);
  EXPECT_TRUE(deleted.empty());
  EXPECT_TRUE(edited.empty());
  QTest::mouseClick(list.rowWidgets()[0], Qt::LeftButton, {}, QPoint(4, 4));
  QTest::keyClick(&list, Qt::Key_Return);
  // onDelete just records the id and the list keeps its inputs, so the row stays selected from one
  // key to the next.
  QTest::keyClick(&list, Qt::Key_Backspace);
  EXPECT_EQ(edited, std::vector<std::string>{"n1"});
  EXPECT_EQ(deleted, std::vector<std::string>{"n1"});
  // The header without edit rights keeps only the JSON button.
  in.caps.canEditDenyRules = false;
  in.onViewJson = [] {};
  // The callback for adding is set, so the missing button is due to the missing right and not to a
  // missing callback.
  in.onAddRule = [] {};
  list.setInputs(in);
  ASSERT_EQ(list.headerButtons().size(), 1u);
  EXPECT_EQ(list.headerButtons()[0]->text(), "View JSON");
}

// Rules with the same group key share one top-level row: a key beginning with "user:" makes a user
// group, and the others used here make vendor packs. Without a key the rule gets a row of its own.
NetworkRule Named(std::string id, std::string host, std::optional<std::string> group = {},
                  std::optional<std::string> label = {}) {
  NetworkRule r = OneDest(std::move(host));
  r.id = std::move(id);
  r.vendorGroup = std::move(group);
  r.vendorGroupLabel = std::move(label);
  return r;
}

// Each header button shows its own symbol, and the empty list its own icon.
TEST(NetworkRuleListView, HeaderButtonsAndTheEmptyListShowTheirSymbols) {
  LocalNetworkRulesSection::Inputs in;
  in.rules = {OneDest("a.com")};
  in.caps.canEditDenyRules = true;
  in.onSmartOptimize = [] {};
  in.onViewJson = [] {};
  in.onAddRuleAtTop = [] {};
  in.onNewGroup = [] {};
  in.onAddRule = [] {};
  LocalNetworkRulesSection list(in);
  QStringList symbols;
  // Each callback set above brings one button, and the comparison below also fixes their order
  // from left to right.
  for (KitButton* b : list.headerButtons()) {
    EXPECT_TRUE(HasSymbol(b->symbol())) << b->symbol().toStdString();
    symbols << b->symbol();
  }
  EXPECT_EQ(symbols, (QStringList{"wand.and.stars", "doc.on.doc", "arrow.up.to.line", "folder.badge.plus", "plus"}));

  in.rules.clear();
  list.setInputs(in);
  QStringList icons;
  for (SymbolView* v : list.findChildren<SymbolView*>()) {
    // The list is not shown in this test, so isVisible() would be false for each icon. isHidden()
    // still tells which ones were hidden themselves.
    if (!v->isHidden()) icons << v->symbolName();
  }
  EXPECT_TRUE(icons.contains("network.slash")) << icons.join(' ').toStdString();
}

TEST(NetworkRuleListView, DraggingTheLastRowToTheTopReportsTheMoveBeforeIt) {
  std::vector<std::pair<std::set<size_t>, long>> moves;
  LocalNetworkRulesSection::Inputs in;
  in.rules = {Named("a", "a.com"), Named("p1", "b.com", "acme", "Acme"), Named("p2", "c.com", "acme", "Acme"),
              Named("z", "z.com")};
  in.caps.canEditDenyRules = true;
  in.onEdit = [](const std::string&, network_row::Mutation) {};
  LocalNetworkRulesSection list(in);
  list.resize(700, 400);
  list.show();
  EXPECT_TRUE(list.findChildren<RuleRowGrip*>().isEmpty());  // no grip without a move callback
  in.onMove = [&](const std::set<size_t>& from, long to) { moves.emplace_back(from, to); };
  list.setInputs(in);
  // Four rules make three rows, because p1 and p2 share the Acme pack. The grips follow the rows,
  // not the rules.
  ASSERT_EQ(list.rowWidgets().size(), 3u);
  EXPECT_EQ(list.findChildren<RuleRowGrip*>().size(), 3);
  testing::DragRow(list.rowWidgets()[2], list.rowWidgets()[0], 0.1);
  testing::DragRow(list.rowWidgets()[0], list.rowWidgets()[1], 0.9);
  ASSERT_EQ(moves.size(), 2u);
  // Positions count rows: z is rule 3 but row 2, and it goes to 0.
  EXPECT_EQ(moves[0], (std::pair<std::set<size_t>, long>{{2}, 0}));
  // The target is an insertion point counted with the dragged row still in place. Row 0 dropped on
  // the lower part of row 1 therefore reports 2, not 1. The first drag left the order alone, as
  // onMove just records.
  EXPECT_EQ(moves[1], (std::pair<std::set<size_t>, long>{{0}, 2}));
  // The row in inline edit stays put.
  list.selectRow("user:a");
  QTest::mouseClick(list.ruleRow("a")->inlineEditButton(), Qt::LeftButton);
  ASSERT_EQ(list.state().editingRowID, "user:a");
  testing::DragRow(list.rowWidgets()[0], list.rowWidgets()[2], 0.9);
  EXPECT_EQ(moves.size(), 2u);
}

TEST(NetworkRuleListView, MembersOfAnOpenUserGroupShowEditIconsUnderThePointer) {
  LocalNetworkRulesSection::Inputs in;
  in.rules = {Named("g1", "a.com", "user:00000000000000aa", "Work"), Named("g2", "b.com", "user:00000000000000aa", "Work")};
  in.caps.canEditDenyRules = true;
  in.expandedGroupKeys = {"user:00000000000000aa"};
  in.onEditRule = [](const NetworkRule&) {};
  in.onDelete = [](const std::string&) {};
  in.onEdit = [](const std::string&, network_row::Mutation) {};
  LocalNetworkRulesSection list(in);
  list.resize(700, 300);
  list.show();
  auto* group = list.rowWidgets()[0]->findChild<ExpandedRuleGroup*>();
  ASSERT_TRUE(group);
  ASSERT_EQ(group->members().size(), 2u);
  // The cast relies on this list filling its groups with NetworkRuleRow widgets.
  auto* second = static_cast<NetworkRuleRow*>(group->members()[1]->row());
  EXPECT_FALSE(second->inputs().show);
  // The pointer is simulated by sending the hover events straight to the row. They carry a type
  // and no position.
  QEvent enter(QEvent::HoverEnter);
  QApplication::sendEvent(second, &enter);
  EXPECT_TRUE(second->inputs().show);
  // Hover belongs to one member, so its neighbour in the same group keeps its icons hidden.
  EXPECT_FALSE(static_cast<NetworkRuleRow*>(group->members()[0]->row())->inputs().show);
  QEvent leave(QEvent::HoverLeave);
  QApplication::sendEvent(second, &leave);
  EXPECT_FALSE(second->inputs().show);
}

TEST(NetworkRuleListView, TheHighlightBarFadesInAndOutAcrossRebuiltRows) {
  LocalNetworkRulesSection::Inputs in;
  in.rules = {Named("a", "a.com"), Named("b", "b.com")};
  in.onEdit = [](const std::string&, network_row::Mutation) {};
  LocalNetworkRulesSection list(in);
  // Looks the bar up anew on each call, because new inputs may replace the row widgets and leave
  // an old pointer dangling.
  auto bar = [&](size_t row) {
    return list.rowWidgets()[row]->findChild<RuleRowFade*>("highlightBarFade", Qt::FindDirectChildrenOnly);
  };
  ASSERT_TRUE(bar(1));
  EXPECT_EQ(bar(1)->strength(), 0.0);
  in.highlightedRuleId = "b";
  list.setInputs(in);
  QVariantAnimation* easing = bar(1)->easing();
  ASSERT_EQ(easing->state(), QAbstractAnimation::Running);
  EXPECT_EQ(easing->startValue().toDouble(), 0.0);
  // Jumps to the end of the easing instead of waiting for it, so the bar is at full strength
  // whatever the speed of the machine.
  easing->setCurrentTime(300);
  EXPECT_EQ(bar(1)->strength(), 1.0);
  EXPECT_EQ(bar(0)->easing()->state(), QAbstractAnimation::Stopped);
  in.highlightedRuleId.reset();
  list.setInputs(in);
  easing = bar(1)->easing();
  ASSERT_EQ(easing->state(), QAbstractAnimation::Running);
  // The fade out has to start from the strength reached before, 1.0, even if the row was built
  // anew. Starting from 0 would make the bar vanish at once.
  EXPECT_EQ(easing->startValue().toDouble(), 1.0);
  EXPECT_EQ(easing->endValue().toDouble(), 0.0);
}

// Whether a top-level row paints the test's hit bar at its leading edge.
bool PaintsHitBar(QWidget* row) {
  // grab() paints the row with its children into an image, so this checks what is drawn and not a
  // flag. One pixel is read, in column 1 at half height.
  const QImage image = row->grab().toImage();
  return testing::NearColour(image.pixelColor(1, image.height() / 2), ToQColor(tokens::kAccentBlue), 8);
}

// The opacity `w` is drawn at: the product of the fades on it and above it.
double DrawnOpacity(const QWidget* w) {
  double opacity = 1.0;
  // Starts at the widget itself and climbs to the window. A row greyed to 0.5 inside a frame faded
  // to 0.45 gives 0.225, while a second grey on the way would give 0.1125, which is how doubled
  // dimming shows up.
  for (; w; w = w->parentWidget()) {
    const QGraphicsEffect* effect = w->graphicsEffect();
    // A disabled effect stays attached but draws nothing, so its opacity must not count.
    if (!effect || !effect->isEnabled()) continue;
    if (const auto* soft = qobject_cast<const SoftOffEffect*>(effect)) opacity *= soft->opacity();
    if (const auto* fade = qobject_cast<const QGraphicsOpacityEffect*>(effect)) opacity *= fade->opacity();
  }
  return opacity;
}

// The open group's header and members, and the closed pack, as drawn.
std::array<double, 4> GroupFades(QWidget* groupFrame, QWidget* packFrame) {
  auto* group = groupFrame->findChild<ExpandedRuleGroup*>();
  // An unexpected shape returns four zeros. No caller expects those, so the comparison fails there
  // instead of reading past the members.
  if (!group || group->members().size() != 2) return {};
  return {DrawnOpacity(group->header()), DrawnOpacity(group->members()[0]), DrawnOpacity(group->members()[1]),
          DrawnOpacity(packFrame->findChild<VendorPackRow*>())};
}

// A pack whose members are all off is greyed once, open or closed: 0.5, and
// 0.225 before the test's hit, never the row's grey on top of the pack's own
// or of each open member's; its IPv6 badge and source tag with it.
TEST(NetworkRuleListView, APackWithEveryMemberOffIsDimmedOnce) {
  LocalNetworkRulesSection::Inputs in;
  // Each pack holds one IPv6 member, so both show the badge that is checked for fading below.
  std::vector<NetworkRule> off = {Named("p1", "c.com", "acme", "Acme"), Named("p2", "::1", "acme", "Acme"),
                                  Named("q1", "e.com", "beta", "Beta"), Named("q2", "fe80::/10", "beta", "Beta")};
  for (NetworkRule& r : off) r.enabled = false;
  in.rules = off;
  in.rules.push_back(Named("z", "z.com"));
  in.expandedGroupKeys = {"acme"};  // Acme open, Beta closed
  in.onToggleEnabled = [](const std::string&, bool) {};
  in.caps.edition = Edition::team;  // the packs carry a source tag
  struct Case {
    const char* what;
    std::optional<size_t> hitIndex;
    std::optional<std::string> hitRuleId;
    // Index 2 is the row of z after the two packs, although z is the fifth rule.
    double expected;
  } cases[] = {{"no test", std::nullopt, std::nullopt, 0.5}, {"a hit below both packs", 2, "z", 0.225}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in.hitIndex = c.hitIndex;
    in.hitRuleId = c.hitRuleId;
    for (bool updated : {false, true}) {
      SCOPED_TRACE(updated ? "marks moved on built rows" : "rows built with the hit");
      LocalNetworkRulesSection::Inputs first = in;
      // The first inputs drop the hit and setInputs() brings it in later. Both routes must end at
      // the same opacity, since marks can be set while rows are built or moved afterwards.
      if (updated) first.hitIndex.reset(), first.hitRuleId.reset();
      LocalNetworkRulesSection list(first);
      if (updated) list.setInputs(in);
      ASSERT_EQ(list.rowWidgets().size(), 3u);
      auto* group = list.rowWidgets()[0]->findChild<ExpandedRuleGroup*>();
      ASSERT_TRUE(group);
      ASSERT_EQ(group->members().size(), 2u);
      EXPECT_DOUBLE_EQ(DrawnOpacity(group->header()->findChild<VendorPackRow*>()), c.expected);
      for (ExpandedRuleGroupMember* m : group->members()) EXPECT_DOUBLE_EQ(DrawnOpacity(m->row()), c.expected);
      EXPECT_DOUBLE_EQ(DrawnOpacity(list.rowWidgets()[1]->findChild<VendorPackRow*>()), c.expected);
      // Checks the open pack's header and the closed pack alike, as the badge and the tag could be
      // dimmed apart from the pack row.
      for (QWidget* pack : {group->header(), list.rowWidgets()[1]}) {
        QWidget* badge = pack->findChild<QWidget*>("packV6Badge");
        QWidget* tag = pack->findChild<SourceTag*>();
        ASSERT_TRUE(badge && tag);
        EXPECT_DOUBLE_EQ(DrawnOpacity(badge), c.expected);
        EXPECT_DOUBLE_EQ(DrawnOpacity(tag), c.expected);
      }
    }
  }
}

// A keystroke in the test bar only moves the hit (and a pulse only the
// highlight): every row stays the widget it was, with its draft, focus and
// hover, and only the marks move: the hit bar, the member's hit and the fade
// of the rows before the hit.
TEST(NetworkRuleListView, ANewHitOrHighlightKeepsTheRowsAndMovesTheirMarks) {
  const std::string work = "user:00000000000000aa";
  LocalNetworkRulesSection::Inputs in;
  in.rules = {Named("a", "a.com"),         Named("b", "b.com"),         Named("p1", "c.com", "acme", "Acme"),
              Named("p2", "d.com", "acme", "Acme"), Named("g1", "e.com", work, "Work"), Named("g2", "f.com", work, "Work"),
              Named("z", "z.com")};
  in.caps.canEditDenyRules = true;
  in.expandedGroupKeys = {work};
  in.onEdit = [](const std::string&, network_row::Mutation) {};
  in.onToggleEnabled = [](const std::string&, bool) {};
  LocalNetworkRulesSection list(in);
  list.resize(700, 500);
  list.show();
  // Rows: a, b, the Acme pack, the open Work group, z.
  const std::vector<QWidget*> frames = list.rowWidgets();
  ASSERT_EQ(frames.size(), 5u);
  auto* group = frames[3]->findChild<ExpandedRuleGroup*>();
  ASSERT_TRUE(group);
  // The vector is a copy, so the comparison in the loop sets the original members against those
  // the group has after each update.
  const std::vector<ExpandedRuleGroupMember*> members = group->members();
  ASSERT_EQ(members.size(), 2u);
  // The rules outside any group with their row positions. The pack and the open group take rows 2
  // and 3, which puts z at 4.
  const std::map<std::string, size_t> singles = {{"a", 0}, {"b", 1}, {"z", 4}};
  std::map<std::string, NetworkRuleRow*> rows;
  for (const auto& [id, index] : singles) rows[id] = list.ruleRow(id);

  struct Case {
    const char* what;
    std::optional<size_t> hitIndex;
    std::optional<std::string> hitRuleId;
    std::optional<std::string> highlighted;
    std::optional<size_t> hitFrame;
    std::optional<size_t> hitMember;
    // The open group's header, its two members and the closed pack: faded
    // once before the hit, never twice.
    std::array<double, 4> fades;
  } cases[] = {
      {"a hit on b", 1, "b", std::nullopt, 1, std::nullopt, {1, 1, 1, 1}},
      {"a hit inside the open group", 3, "g2", std::nullopt, std::nullopt, 1, {1, 0.45, 1, 0.45}},
      {"a hit on the last rule, a highlight on b", 4, "z", "b", 4, std::nullopt, {0.45, 0.45, 0.45, 0.45}},
      {"the test cleared", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {1, 1, 1, 1}},
  };
  // The cases run in order on one list, so each also has to clear the marks of the one before.
  // With the hit on g2 in row 3, the closed pack in row 2 and g1 above it fade to 0.45, while the
  // group's header and g2 stay at 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in.hitIndex = c.hitIndex;
    in.hitRuleId = c.hitRuleId;
    in.highlightedRuleId = c.highlighted;
    // The tab hands new callbacks with every input.
    in.onEdit = [](const std::string&, network_row::Mutation) {};
    list.setInputs(in);
    EXPECT_EQ(list.rowWidgets(), frames);
    EXPECT_EQ(frames[3]->findChild<ExpandedRuleGroup*>(), group);
    EXPECT_EQ(group->members(), members);
    // An empty hitFrame equals no index, so no row may paint the bar then. That covers the hit
    // inside the open group too: the member is marked and not the frame around it.
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(PaintsHitBar(frames[i]), c.hitFrame == i) << "row " << i;
    for (size_t m = 0; m < members.size(); ++m) EXPECT_EQ(members[m]->isHit(), c.hitMember == m) << "member " << m;
    for (const auto& [id, index] : singles) {
      EXPECT_EQ(list.ruleRow(id), rows[id]);
      // The comparison is strict, so the hit row keeps full strength: with the hit at 1, a at 0
      // fades while b at 1 and z at 4 do not. An unfaded row must have no effect at all, not one
      // at full opacity.
      const bool fadedBeforeHit = c.hitIndex && index < *c.hitIndex;
      EXPECT_EQ(rows[id]->graphicsEffect() != nullptr, fadedBeforeHit) << id;
    }
    const RuleRowFade* bar = frames[1]->findChild<RuleRowFade*>("highlightBarFade", Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(bar);
    // The bar may still be easing right after the update, so its goal is compared while it moves
    // and its strength once it rests.
    const bool easing = bar->easing()->state() == QAbstractAnimation::Running;
    EXPECT_EQ(easing ? bar->easing()->endValue().toDouble() : bar->strength(), c.highlighted ? 1.0 : 0.0);
    EXPECT_EQ(GroupFades(frames[3], frames[2]), c.fades);
  }
  {
    // Rows built with the hit already below them fade once too.
    LocalNetworkRulesSection built(in);
    EXPECT_EQ(GroupFades(built.rowWidgets()[3], built.rowWidgets()[2]), (std::array<double, 4>{1, 1, 1, 1}));
    in.hitIndex = 4;
    in.hitRuleId = "z";
    LocalNetworkRulesSection fadedAtOnce(in);
    EXPECT_EQ(GroupFades(fadedAtOnce.rowWidgets()[3], fadedAtOnce.rowWidgets()[2]),
              (std::array<double, 4>{0.45, 0.45, 0.45, 0.45}));
    // The hit is cleared again so that the inputs below differ from the list's last ones in their
    // rules, and the rebuild can't be put down to a moved hit.
    in.hitIndex.reset();
    in.hitRuleId.reset();
  }
  // A change of the rules themselves builds the rows anew.
  in.rules.pop_back();
  list.setInputs(in);
  EXPECT_EQ(list.rowWidgets().size(), 4u);
  // The first rule did not change, yet its widget did: a change in the rules rebuilds the other
  // rows too.
  EXPECT_NE(list.rowWidgets()[0], frames[0]);
}

TEST(NetworkRuleListView, AHighlightedRuleFarDownIsScrolledIntoView) {
  LocalNetworkRulesSection::Inputs in;
  // Thirty rows are far more than fit in the 300 pixels of height given below, so there is
  // something to scroll.
  for (int i = 0; i < 30; ++i) in.rules.push_back(Named("r" + std::to_string(i), "h" + std::to_string(i) + ".com"));
  in.onEdit = [](const std::string&, network_row::Mutation) {};
  LocalNetworkRulesSection list(in);
  list.resize(700, 300);
  list.show();
  QScrollBar* bar = list.scrollArea()->verticalScrollBar();
  // The scroll range is known only after the layout has run, so this waits for it. Checking the
  // position earlier would find 0 for want of a range.
  ASSERT_TRUE(testing::WaitFor([&] { return bar->maximum() > 0; }));
  EXPECT_EQ(bar->value(), 0);  // no highlight, no scroll
  in.highlightedRuleId = "r29";
  list.setInputs(in);
  ASSERT_TRUE(list.revealer()->lastTarget());
  EXPECT_EQ(list.revealer()->lastTarget()->rowID, "user:r29");
  // r29 is the last row, so bringing it into view ends at the bottom of the range. The scroll need
  // not be finished when setInputs() returns, hence the wait.
  EXPECT_TRUE(testing::WaitFor([&] { return bar->value() == bar->maximum(); }));
}

}  // namespace
}  // namespace vantorell::menu
