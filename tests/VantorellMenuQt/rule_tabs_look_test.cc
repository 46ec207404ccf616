// How the rule tabs look, rendered offscreen: a scheme applied after the
// tab was built recolours the pack and group headers and both test bars,
// and a file or process row keeps its shadow mark right after the path,
// which gives way (elided in the middle) when the row is narrow.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/NetworkTestResult.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/Views/Atoms/ElidedLabel.h"
#include "VantorellMenu/Views/Atoms/ShadowMark.h"
#include "VantorellMenu/Views/Composites/FileRuleRow.h"
#include "VantorellMenu/Views/Composites/LocalFileRulesList.h"
#include "VantorellMenu/Views/Composites/NetworkTestConnectionBar.h"
#include "VantorellMenu/Views/Composites/ProcessRuleRow.h"
#include "VantorellMenu/Views/Composites/TestPathBar.h"
#include "VantorellMenu/Views/Composites/UserGroupHeader.h"
#include "VantorellMenu/Views/Composites/VendorPackRow.h"
#include "VantorellMenu/Views/Sections/FileRulesSection.h"
#include "support/DaemonScene.h"
#include "support/FakeAuthorizationServices.h"
#include "support/PolicyScene.h"

namespace vantorell::menu {
namespace {

using testing::PolicyScene;
using testing::WaitFor;

// Without a group the rule is a plain row. An allow rule is made silent here, while other actions
// keep their events.
FileRule F(const std::string& id, const std::string& path, RuleAction action, std::optional<std::string> group = {},
           std::optional<std::string> label = {}) {
  FileRule r;
  r.id = id;
  r.path = path;
  r.action = action;
  r.noEvent = action == RuleAction::allow;
  r.vendorGroup = std::move(group);
  r.vendorGroupLabel = std::move(label);
  return r;
}

// A pack, an expanded user group and plain rules, as the file tab lists them.
LocalPolicy PacksAndGroups() {
  LocalPolicy p;
  // The order matters: the path tested below, /Users/a/x, is matched by the last rule, which is
  // why the test bar is expected to show "#5". The two acme rules form the one pack and w1 the one
  // user group.
  p.fileRules = {F("f1", "/Users/a/.ssh/**", RuleAction::deny),
                 F("v1", "/Users/a/.aws/**", RuleAction::deny, "acme", "Acme"),
                 F("v2", "/Users/a/.kube/**", RuleAction::deny, "acme", "Acme"),
                 F("w1", "/Users/a/work/**", RuleAction::deny, "user:00112233aabbccdd", "Work"),
                 F("f4", "/Users/a/x", RuleAction::allow)};
  return p;
}

// Searches the whole subtree for an exact text and gives the first match, or null, which the probe
// loop reports as a failure.
QLabel* LabelWithText(const QWidget& root, const QString& text) {
  for (QLabel* l : root.findChildren<QLabel*>()) {
    if (l->text() == text) return l;
  }
  return nullptr;
}

// The colour a widget shows for `role` once its style (sheet) has been applied.
QColor Shown(QWidget* w, QPalette::ColorRole role) {
  // A style sheet reaches the palette when the widget is polished, so reading the colour earlier
  // could return the value from before the scheme.
  w->ensurePolished();
  return w->palette().color(role);
}

TEST(RuleTabsLookTest, ADarkSchemeAppliedAfterBuildingRecoloursHeadersAndTestBars) {
  PolicyScene scene(7, PacksAndGroups().toJson());
  PolicyViewModel vm(PolicyViewModel::Options{scene.socketPath(), std::make_shared<FakeAuthorizationServices>(), {}});
  bool loaded = false;
  // The refresh finishes later through its callback. The tab is built after that, so its rows and
  // its test come from the loaded rules.
  vm.refresh([&] { loaded = true; });
  ASSERT_TRUE(WaitFor([&] { return loaded; }));
  ModeCapabilities caps;
  caps.canEditDenyRules = true;
  caps.edition = Edition::personal;
  FileRulesSection::Inputs in;
  // The section keeps working with this view model by pointer, so vm is declared before the tab
  // and outlives it.
  in.policy = &vm;
  in.caps = [caps] { return caps; };
  in.canSubmitEdits = [] { return true; };
  FileRulesSection tab(std::move(in));
  tab.resize(900, 600);
  // Run before the dark scheme is applied, so the result labels belong to the parts that must be
  // recoloured.
  tab.testBar()->setInput("/Users/a/x");

  QWidget networkHost;
  auto* networkBar = new NetworkTestConnectionBar(&networkHost);
  (new QVBoxLayout(&networkHost))->addWidget(networkBar);
  networkBar->setText("example.com:443");
  // An empty match makes the bar show its miss label, which has the warning colour and not the dim
  // one.
  networkBar->setResult(NetworkTestResult::make("example.com:443", std::nullopt));

  // Built light (no scheme yet); the dark scheme comes afterwards.
  ThemePalette::apply(&tab, tokens::Scheme::dark);
  ThemePalette::apply(&networkHost, tokens::Scheme::dark);
  tab.show();
  networkHost.show();
  // Lets pending style and layout events run before the colours are read.
  QApplication::processEvents();

  // findChild returns the first match, which is unambiguous here with one pack and one user group
  // in the policy.
  auto* pack = tab.findChild<VendorPackRow*>();
  auto* group = tab.findChild<UserGroupHeader*>();
  ASSERT_NE(pack, nullptr);
  ASSERT_NE(group, nullptr);
  TestPathBar* fileBar = tab.testBar();
  // The labels "matches rule" and "#5" looked up below depend on a hit, so a miss is caught here
  // with a clearer failure.
  ASSERT_EQ(fileBar->result().kind, TestPathResult::Kind::hit);

  // The expected colours come from a palette made directly from the scheme, not from the widgets,
  // so a widget stuck on the light colours cannot agree with itself.
  const ThemePalette dark(tokens::Scheme::dark);
  const QColor text = ToQColor(dark.text().text);
  const QColor dim = ToQColor(dark.text().textDim);
  const QColor field = ToQColor(dark.surface().bgAlt);
  // One colour to check: the role says which part of the widget's palette has to carry the
  // expected value, such as Base for a field's fill.
  struct Probe {
    const char* what;
    QWidget* widget;
    QPalette::ColorRole role;
    QColor expected;
  };
  const Probe probes[] = {
      {"pack name", pack->nameLabel(), QPalette::WindowText, text},
      {"group name", group->nameLabel(), QPalette::WindowText, text},
      {"group member count", group->countLabel(), QPalette::WindowText, dim},
      {"file bar label", LabelWithText(*fileBar, "Test path"), QPalette::WindowText, dim},
      {"file bar result", LabelWithText(*fileBar, "matches rule"), QPalette::WindowText, dim},
      {"file bar rule number", LabelWithText(*fileBar, "#5"), QPalette::WindowText, text},
      {"file bar field fill", fileBar->field(), QPalette::Base, field},
      {"file bar field text", fileBar->field(), QPalette::Text, text},
      {"network bar label", LabelWithText(networkHost, "Test connection"), QPalette::WindowText, dim},
      {"network bar miss", networkBar->noMatchLabel(), QPalette::WindowText, ToQColor(dark.semantic().warn)},
      {"network bar field fill", networkBar->field(), QPalette::Base, field},
      {"network bar field text", networkBar->field(), QPalette::Text, text},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    ASSERT_NE(p.widget, nullptr);
    // Comparing names in ARGB form includes the alpha and prints both colours readably on failure.
    EXPECT_EQ(Shown(p.widget, p.role).name(QColor::HexArgb), p.expected.name(QColor::HexArgb));
  }
}

// Lays a row out at `width` and reports where the path text and the mark sit.
struct RowGeometry {
  // Rectangles are in the coordinates of each widget's parent, so they can be compared as long as
  // the three sit in the same one.
  QRect text, mark, action;
  // The text as displayed, possibly elided, and the whole path behind it.
  QString shown, full;
  bool markVisible = false;
};

// Works for both row types because each offers shadowMark(). The path label and the trailing
// control are passed in, as the rows name them differently.
template <typename Row>
RowGeometry LayOut(Row& row, QLabel* text, QWidget* trailing, int width) {
  row.resize(width, row.sizeHint().height());
  row.show();
  // The resize takes effect in the layout and the elided label through events, so geometry and
  // text are read after these have run.
  QApplication::processEvents();
  // The values follow the field order of RowGeometry; the whole path comes from the label's
  // fullText property because text() may be shortened.
  return {text->geometry(), row.shadowMark()->geometry(), trailing->geometry(), text->text(),
          text->property("fullText").toString(), row.shadowMark()->isVisible()};
}

// Chosen to fit in a row 1200 wide but not in one 320 wide, so both the full and the elided form
// occur.
const std::string kLongPath = "/Users/a/projects/a-rather-long-client-name/build/output/cache/**";
const QString kNote = QStringLiteral("Never applies: rule #1 matches first");

TEST(RuleTabsLookTest, TheShadowMarkFollowsThePathAtEveryWidth) {
  FileRuleRow::Inputs fileIn;
  fileIn.rule = F("f2", kLongPath, RuleAction::deny);
  fileIn.canEdit = true;
  // The shadow mark shows because the row has a note.
  fileIn.shadowNote = kNote.toStdString();
  fileIn.onToggleEnabled = [](bool) {};
  FileRuleRow fileRow(std::move(fileIn));

  ProcessRuleRow::Inputs processIn;
  processIn.rule.id = "p2";
  processIn.rule.agent = "*";
  processIn.rule.app = kLongPath;
  processIn.rule.action = RuleAction::deny;
  processIn.canEdit = true;
  processIn.shadowNote = kNote.toStdString();
  processIn.onToggleEnabled = [](bool) {};
  ProcessRuleRow processRow(std::move(processIn));

  // Wide, then narrow, then wide again: each resize measures the path anew.
  for (int width : {1200, 320, 1200}) {
    SCOPED_TRACE(width);
    // The same two row objects are laid out at each width, so a path that stayed elided after the
    // narrow step would fail at the second 1200.
    const RowGeometry rows[] = {
        LayOut(fileRow, fileRow.pathText(), fileRow.actionButton(), width),
        LayOut(processRow, processRow.appText(), processRow.actionButton(), width),
    };
    for (const RowGeometry& g : rows) {
      ASSERT_TRUE(g.markVisible);
      ASSERT_EQ(g.full, QString::fromStdString(kLongPath));
      if (width > 1000) {
        EXPECT_EQ(g.shown, g.full);
      } else {
        EXPECT_NE(g.shown, g.full);
        // U+2026 is the ellipsis; finding it shows that the text was shortened with a mark and not
        // just cut off.
        EXPECT_TRUE(g.shown.contains(QChar(0x2026))) << g.shown.toStdString();
      }
      // Directly after the path (one spacing of the line), and clear of the
      // controls at the trailing side.
      EXPECT_EQ(g.mark.left() - (g.text.right() + 1), 8);
      EXPECT_LT(g.mark.right(), g.action.left());
      if (width > 1000) {
        // In a wide row the spare room has to lie between the mark and the controls. If the path
        // label stretched instead, the mark would be pushed to the trailing side, far from the
        // text it belongs to.
        EXPECT_GT(g.action.left() - g.mark.right(), 200);
      }
    }
  }
}

}  // namespace
}  // namespace vantorell::menu
