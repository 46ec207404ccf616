// The UI kit rendered offscreen: what each view shows (texts, enabled state,
// colours of the palette in effect), not pixels.
#include <gtest/gtest.h>

#include <algorithm>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "VantorellMenu/AppKit/ToolTipDelayStyle.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/KeyValueRow.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/LinkButton.h"
#include "VantorellMenu/Views/Atoms/LogoMark.h"
#include "VantorellMenu/Views/Atoms/PathText.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SegmentedTab.h"
#include "VantorellMenu/Views/Atoms/SourceTag.h"
#include "VantorellMenu/Views/Atoms/SpinnerView.h"
#include "VantorellMenu/Views/Atoms/StatusDot.h"
#include "VantorellMenu/Views/Atoms/StatusPill.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Composites/ExternalChangeBanner.h"
#include "VantorellMenu/Views/Composites/NetworkTestConnectionBar.h"
#include "VantorellMenu/Views/Composites/ProtectionNoticeBanner.h"
#include "VantorellMenu/Views/Composites/TestPathBar.h"
#include "VantorellMenu/Views/RecentEventsPreview.h"
#include "support/DaemonScene.h"

namespace vantorell::menu {
namespace {

using testing::DaemonScene;

// QColor equality takes alpha into account, so a translucent token has to be given its alpha here:
// Hex(0x000000, 0.55) does not equal opaque black.
QColor Hex(uint32_t hex, double alpha = 1.0) { return ToQColor(tokens::Rgba{hex, alpha}); }

// The same dot is read three times and never rebuilt, so color() has to follow whichever scheme
// the ancestor carries at the moment of the call. A colour stored at construction would fail the
// second check.
TEST(ThemePaletteTest, NearestThemedAncestorElseLight) {
  QWidget root;
  auto* dot = new StatusDot(StatusKind::stopped, &root);
  EXPECT_EQ(dot->color(), Hex(0xD11A1A));  // no themed ancestor: light
  ThemePalette::apply(&root, tokens::Scheme::dark);
  EXPECT_EQ(dot->color(), Hex(0xFF453A));
  // Applying a scheme also changes the root's own QPalette, not just what its descendants look up.
  EXPECT_EQ(root.palette().color(QPalette::Window), Hex(0x1E1E1F));
  ThemePalette::apply(&root, tokens::Scheme::light);
  EXPECT_EQ(dot->color(), Hex(0xD11A1A));
}

// The first click, while enabled, shows that the signal is wired and the button reachable. Only
// then does an unchanged count after disabling mean that the button refused the click.
TEST(KitButtonTest, DisabledButtonNeverActsAndLetsClicksThrough) {
  QWidget window;
  KitButton* button = PrimaryButton("Save", {}, &window);
  int clicks = 0;
  QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
  window.show();
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  button->setEnabled(false);
  // This attribute takes the button out of Qt's mouse hit-testing, so a click at its place goes to
  // whatever lies beneath. It must come off again on re-enabling, or the button would stay out of
  // the mouse's reach.
  EXPECT_TRUE(button->testAttribute(Qt::WA_TransparentForMouseEvents));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  button->setEnabled(true);
  EXPECT_FALSE(button->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(KitButtonTest, HeightIsFixedWidthFollowsTitleAndIcon) {
  KitButton* plain = DefaultButton("Cancel");
  KitButton* longer = DefaultButton("Cancel everything that is pending");
  KitButton* withIcon = DefaultButton("Cancel", "touchid");
  EXPECT_EQ(plain->sizeHint().height(), 26);
  EXPECT_EQ(longer->sizeHint().height(), 26);
  EXPECT_GT(longer->sizeHint().width(), plain->sizeHint().width());
  // Both buttons have the same title, so the text's width cancels out and the extra 18 is checked
  // independently of the font.
  EXPECT_EQ(withIcon->sizeHint().width(), plain->sizeHint().width() + 12 + 6);
  KitButton* danger = DangerButton("Delete", true);
  EXPECT_TRUE(danger->filled());
  EXPECT_EQ(danger->text(), "Delete");
  // These buttons were made without a parent, so nothing else deletes them. The checks above are
  // EXPECT, not ASSERT, which lets a failing run still get here.
  for (QWidget* w : std::initializer_list<QWidget*>{plain, longer, withIcon, danger}) delete w;
}

// A link's title starts at its leading edge, level with the text it sits
// under, at whole and half sizes (drawn exactly by the application's style).
TEST(LinkButtonTest, TitleStartsAtTheLeadingEdge) {
  // QWidget::setStyle does not take ownership, so the style is declared outside the loop and
  // outlives the links that use it.
  ToolTipDelayStyle style(ToolTipDelayStyle::kDelayMs);
  for (double size : {10.5, 11.0, 12.0, 12.5}) {
    SCOPED_TRACE(size);
    QWidget host;
    QAbstractButton* link = LinkButton(QStringLiteral("How to update macOS"), SystemFont(size), &host);
    link->setStyle(&style);
    link->resize(link->sizeHint());
    const QImage image = link->grab().toImage();
    // The image's width stands for "no ink found yet" and also keeps the outer loop going. A blank
    // grab leaves it unchanged and so fails the check below.
    int first = image.width();
    for (int x = 0; x < image.width() && first == image.width(); ++x) {
      for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(x, y);
        // Link ink is told by its hue: blue must exceed red by more than 60. A grey such as (200,
        // 200, 200) gives 0 and is passed over, as are fully transparent pixels and faintly tinted
        // edges.
        if (c.alpha() > 0 && c.blue() - c.red() > 60) {
          first = x;
          break;
        }
      }
    }
    EXPECT_LE(first, 1) << "the title's first ink column";
  }
}

// The spy's final count of 1 covers the whole test: the first click reports once, while neither
// disabling the toggle nor clicking it afterwards adds a signal.
TEST(PillToggleTest, ClickFlipsUnlessDisabled) {
  PillToggle toggle(false);
  toggle.show();
  QSignalSpy spy(&toggle, &QAbstractButton::toggled);
  QTest::mouseClick(&toggle, Qt::LeftButton);
  EXPECT_TRUE(toggle.isChecked());
  EXPECT_EQ(toggle.accessibleValue(), "On");
  toggle.setEnabled(false);
  QTest::mouseClick(&toggle, Qt::LeftButton);
  EXPECT_TRUE(toggle.isChecked());
  EXPECT_EQ(toggle.accessibleValue(), "On");
  EXPECT_EQ(spy.count(), 1);
}

// A list sets its rows' switches quietly (signals blocked, so no toggle is
// reported back); the switch draws the state it was given all the same, at
// once, and only a click slides the knob.
TEST(PillToggleTest, AStateSetFromOutsideIsDrawnAtOnce) {
  // The reference images come from switches constructed in the wanted state, so they show the knob
  // at rest with no change behind it.
  auto draw = [](bool on) {
    PillToggle toggle(on);
    return toggle.grab().toImage();
  };
  const QImage drawnOn = draw(true), drawnOff = draw(false);
  // If both states looked alike, the image comparisons below would pass whatever was drawn, so the
  // test stops here.
  ASSERT_NE(drawnOn, drawnOff);
  for (bool blocked : {true, false}) {
    SCOPED_TRACE(blocked ? "signals blocked" : "signals open");
    PillToggle toggle(false);
    toggle.show();
    // The toggle starts off, so true, false, true makes each setChecked a real change. Setting the
    // state it already has would exercise nothing.
    for (bool on : {true, false, true}) {
      {
        // A blocker on nullptr does nothing, which gives the open case. With signals blocked, a
        // knob moved only in answer to toggled would be left behind. The inner scope lifts the
        // block before the checks run.
        QSignalBlocker quiet(blocked ? &toggle : nullptr);
        toggle.setChecked(on);
      }
      // The event loop does not run between setChecked and this read, so a knob that slid here
      // would still be near its old end instead of at exactly 1.0 or 0.0.
      EXPECT_EQ(toggle.knobPosition(), on ? 1.0 : 0.0);
      EXPECT_EQ(toggle.grab().toImage(), on ? drawnOn : drawnOff);
      EXPECT_EQ(toggle.accessibleDescription(), on ? "On" : "Off");
    }
  }
  PillToggle clicked(false);
  clicked.show();
  QTest::mouseClick(&clicked, Qt::LeftButton);
  EXPECT_TRUE(clicked.isChecked());
  EXPECT_LT(clicked.knobPosition(), 1.0);  // on its way
  // qWaitFor keeps the event loop running, which the slide needs to advance. The comparison is
  // exact, so the slide has to finish on 1.0 itself and not merely close to it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return clicked.knobPosition() == 1.0; }));
  EXPECT_EQ(clicked.grab().toImage(), drawnOn);
}

// The initial selection "none" matches neither segment, so the tab must accept an id it does not
// know.
TEST(SegmentedTabTest, ClickSelectsAndReselects) {
  SegmentedTab tab({{"a", "Alpha"}, {"b", "Beta"}}, "none");
  tab.resize(tab.sizeHint());
  tab.show();
  QSignalSpy spy(&tab, &SegmentedTab::selectionChanged);
  auto rects = tab.segmentRects();
  // This is an ASSERT because rects[1] is indexed next.
  ASSERT_EQ(rects.size(), 2u);
  QTest::mouseClick(&tab, Qt::LeftButton, {}, rects[1].center());
  EXPECT_EQ(tab.selection(), "b");
  QTest::mouseClick(&tab, Qt::LeftButton, {}, rects[1].center());
  // The second click lands on the segment already selected and is reported all the same, with its
  // id. Receivers therefore can't take selectionChanged to mean that the value differs.
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(spy.at(1).at(0).toString(), "b");

  SegmentedTab empty({}, "x");
  EXPECT_EQ(empty.sizeHint(), QSize(4, 22));  // only the track's padding
}

TEST(SourceTagTest, TextFormsAndColours) {
  EXPECT_EQ(SourceKindFromText("LOCAL"), SourceKind::local);
  // Matching is exact: a lower-case form or a trailing space gives no kind at all, rather than a
  // near guess.
  EXPECT_FALSE(SourceKindFromText("org"));
  EXPECT_FALSE(SourceKindFromText("ORG "));
  QWidget root;
  auto* org = new SourceTag(SourceKind::org, &root);
  auto* unknown = new SourceTag(SourceKind::unknown, &root);
  EXPECT_EQ(org->text(), "ORG");
  EXPECT_EQ(org->color(), Hex(0x1D4ED8));
  EXPECT_EQ(unknown->text(), QString::fromUtf8("\u2014"));
  EXPECT_EQ(unknown->color(), Hex(0x000000, 0.55));
  ThemePalette::apply(&root, tokens::Scheme::dark);
  EXPECT_EQ(org->color(), Hex(0x7AA2FF));
}

// The label is upper-cased but the value is kept as given. Plain text format matters because
// QLabel's default detects markup and would show "<b>v1</b>" as a bold v1.
TEST(KeyValueRowTest, UpperCaseLabelAndPlainValue) {
  KeyValueRow kv("Daemon", "<b>v1</b>");
  EXPECT_EQ(kv.labelText(), "DAEMON");
  EXPECT_EQ(kv.valueText(), "<b>v1</b>");
  for (QLabel* label : kv.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
  KeyValueRow empty("Mode", "");
  // An empty value must not collapse the row: its height stays above half that of a row with a
  // one-character value.
  EXPECT_GT(empty.sizeHint().height(), KeyValueRow("Mode", "x").sizeHint().height() / 2);
}

TEST(PlainToolTipTest, OutsideTextShowsLiterally) {
  QWidget w;
  SetPlainToolTip(&w, "<img src=x> & co");
  // Qt tool tips render text that looks like HTML, so "<" has to arrive as "&lt;" and "&" as
  // "&amp;". The check uses contains, leaving room for markup around the escaped text.
  EXPECT_TRUE(w.toolTip().contains("&lt;img src=x&gt; &amp; co"));
  SetPlainToolTip(&w, "");
  // Qt shows no tip for an empty string. Wrapping nothing in markup would make the string
  // non-empty, so empty input has to stay empty.
  EXPECT_TRUE(w.toolTip().isEmpty());
}

TEST(PathTextTest, FolderDimmedNameKept) {
  PathText path("/usr/local/bin/git");
  // The split falls after the last slash, so the folder part keeps its trailing slash and the two
  // parts join back into the full path.
  EXPECT_EQ(path.dirText(), "/usr/local/bin/");
  EXPECT_EQ(path.baseText(), "git");
  path.resize(path.sizeHint());
  EXPECT_EQ(path.shownDir(), "/usr/local/bin/");
  // Narrow: the folder gives way first, the name keeps its full width.
  QFontMetrics fm(FontMonoBody());
  // There is room for "git" plus the width of "/usr", while the folder needs the longer
  // "/usr/local/bin/". Something must be cut, and the checks below say it is the folder.
  path.resize(fm.horizontalAdvance("git") + fm.horizontalAdvance("/usr") , 20);
  EXPECT_EQ(path.shownBase(), "git");
  EXPECT_NE(path.shownDir(), "/usr/local/bin/");

  NetworkTargetText target("10.0.0.1:443", "api.example.com", FontSmall());
  target.resize(target.sizeHint());
  EXPECT_EQ(target.shownTarget(), "10.0.0.1:443");
  EXPECT_EQ(target.shownHost(), "api.example.com");
  // Narrower: the host gives way at its head first, the target stays whole.
  QFontMetrics small(FontSmall());
  target.resize(small.horizontalAdvance("10.0.0.1:443") + small.horizontalAdvance(NetworkTargetText::separator()) +
                    small.horizontalAdvance(QString::fromUtf8("\u2026example.com")) + 1,
                20);
  EXPECT_EQ(target.shownTarget(), "10.0.0.1:443");
  EXPECT_TRUE(target.shownHost().endsWith("example.com")) << target.shownHost().toStdString();
  EXPECT_TRUE(target.shownHost().startsWith(QString::fromUtf8("\u2026"))) << target.shownHost().toStdString();
}

// A 24 by 24 rectangle at the origin maps the design grid one to one, so the bounds read here are
// the drawing's own coordinates.
TEST(LogoMarkTest, DesignGridCentredAndScaled) {
  QRectF shield = OrvaneShieldPath(QRectF(0, 0, 24, 24)).boundingRect();
  EXPECT_DOUBLE_EQ(shield.bottom(), 22);
  EXPECT_DOUBLE_EQ(shield.left(), 4);
  QRectF letter = OrvaneLetterPath(QRectF(0, 0, 24, 24)).boundingRect();
  EXPECT_NEAR(letter.left(), 8.6, 1e-9);
  EXPECT_NEAR(letter.right(), 15.4, 1e-9);
  EXPECT_NEAR(letter.top(), 8.5, 1e-9);
  EXPECT_NEAR(letter.bottom(), 15.5, 1e-9);
  // The shorter side sets the scale: 24 / 24 = 1. The spare width is split evenly, (48 - 24) / 2 =
  // 12, which moves the left edge from 4 to 16 and the right edge from 20 to 32.
  QRectF wide = OrvaneShieldPath(QRectF(0, 0, 48, 24)).boundingRect();
  EXPECT_DOUBLE_EQ(wide.left(), 16);
  EXPECT_DOUBLE_EQ(wide.right(), 32);
  // A rectangle without area must give a path without area, not one with undefined coordinates
  // from the scaling.
  QRectF none = OrvaneShieldPath(QRectF(5, 5, 0, 0)).boundingRect();
  EXPECT_EQ(none.size(), QSizeF(0, 0));
  EXPECT_EQ(LogoMark(Qt::black, 17).size(), QSize(17, 17));
}

TEST(StatusPillTest, LabelsAndTones) {
  QWidget root;
  struct Case {
    StatusPillStatus status;
    const char* label;
    QColor light;
  };
  const Case cases[] = {
      {{StatusPillStatus::Kind::breakglass, "4:59"}, "Break-glass \u00B7 4:59", Hex(0xD11A1A)},
      {{StatusPillStatus::Kind::enforce}, "Enforce", Hex(0x1F9D44)},
      {{StatusPillStatus::Kind::degraded}, "Degraded", Hex(0xB88300)},
      {{StatusPillStatus::Kind::offline}, "Offline", Hex(0xD11A1A)},
      {{StatusPillStatus::Kind::connecting}, "Connecting\u2026", Hex(0x000000, 0.55)},
      {{StatusPillStatus::Kind::checking}, "Checking\u2026", Hex(0x000000, 0.55)},
      {{StatusPillStatus::Kind::setupNeeded}, "Not protected", Hex(0xB88300)},
  };
  for (const Case& c : cases) {
    // The root has no theme yet, so the pills fall back to the light colours in the table. The
    // root owns them and deletes them when it goes.
    auto* pill = new StatusPill(c.status, &root);
    EXPECT_EQ(pill->label(), QString::fromUtf8(c.label));
    EXPECT_EQ(pill->tone(), c.light) << c.label;
  }
  // This pill is made before the scheme is applied, so its tone has to be looked up afresh and not
  // kept from construction.
  auto* dark = new StatusPill({StatusPillStatus::Kind::setupNeeded}, &root);
  ThemePalette::apply(&root, tokens::Scheme::dark);
  EXPECT_EQ(dark->tone(), Hex(0xFFD60A));
}

TEST(ProtectionNoticeBannerTest, OffersFinishSetupOnlyWhenAsked) {
  ProtectionNoticeBanner plain({"Your rules are not loaded", std::nullopt}, {});
  EXPECT_EQ(plain.message(), "Your rules are not loaded");
  // A notice without an action has no button at all, so callers must check the pointer for null
  // before using it.
  EXPECT_EQ(plain.finishSetupButton(), nullptr);

  int finished = 0;
  ProtectionNoticeBanner withAction({"Not protected <b>now</b>", ProtectionNotice::Action::finishSetup},
                                    {[&] { ++finished; }, {}, {}, {}});
  withAction.show();
  ASSERT_NE(withAction.finishSetupButton(), nullptr);
  EXPECT_EQ(withAction.finishSetupButton()->text(), "Finish setup");
  QTest::mouseClick(withAction.finishSetupButton(), Qt::LeftButton);
  EXPECT_EQ(finished, 1);
  // The message carries markup on purpose: plain text labels show "<b>" literally instead of
  // interpreting it.
  for (QLabel* label : withAction.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// Rules that can't be read: the two remedies, each to its own action.
TEST(ProtectionNoticeBannerTest, OffersBothRemediesForRulesThatCantBeRead) {
  std::vector<std::string> pressed;
  // The callbacks are positional: finish setup first, then the starter rules, then the import.
  // Each one records its own name, so a swapped pair shows up in the recorded list.
  ProtectionNoticeBanner banner(ProtectionNotice::unreadableRules(),
                                {[&] { pressed.push_back("setup"); }, [&] { pressed.push_back("starter"); },
                                 [&] { pressed.push_back("import"); }, {}});
  banner.show();
  EXPECT_EQ(banner.finishSetupButton(), nullptr);
  ASSERT_TRUE(banner.useStarterButton() && banner.importFileButton());
  EXPECT_EQ(banner.useStarterButton()->text(), QStringLiteral("Use Starter Rules\u2026"));
  // Import is clicked first although its callback comes after the starter's, so the expected list
  // reflects the clicks and not the order in which the callbacks were passed.
  QTest::mouseClick(banner.importFileButton(), Qt::LeftButton);
  QTest::mouseClick(banner.useStarterButton(), Qt::LeftButton);
  EXPECT_EQ(pressed, (std::vector<std::string>{"import", "starter"}));
}

// Several notices: each line carries its own warning sign, beside its first
// line of text, whatever the lengths of the others.
TEST(ProtectionNoticeBannerTest, EveryNoticeLineCarriesItsWarningSign) {
  QWidget window;
  window.resize(420, 300);
  // The first notice wraps over several lines at this width, while the two further ones are short.
  // That mix brings out signs placed by an even share of the height.
  auto* banner = new ProtectionNoticeBanner(
      {"Network filter not running \u2014 connections are not checked, and this sentence runs over several lines "
       "in a narrow window.",
       std::nullopt},
      {}, &window, {{"Event history kept in memory only", std::nullopt}, {"Files set aside", std::nullopt}});
  banner->resize(420, banner->sizeHint().height());
  window.show();
  // Positions are read only once the window is exposed, when the layout has placed the signs and
  // labels.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QList<SymbolView*> signs = banner->findChildren<SymbolView*>(QStringLiteral("notice-warning-sign"));
  QList<QLabel*> labels = banner->findChildren<QLabel*>();
  // A widget's own y is relative to its parent. Mapping to the banner makes signs and labels
  // comparable even if they sit in different containers.
  const auto top = [banner](const QWidget* w) { return w->mapTo(banner, QPoint()).y(); };
  // Sorting both lists from top to bottom pairs sign i with label i, without relying on the order
  // in which findChildren returns them.
  std::sort(signs.begin(), signs.end(), [&](auto* a, auto* b) { return top(a) < top(b); });
  std::sort(labels.begin(), labels.end(), [&](auto* a, auto* b) { return top(a) < top(b); });
  ASSERT_EQ(signs.size(), 3);
  ASSERT_EQ(labels.size(), 3);
  for (int i = 0; i < 3; ++i) {
    const QRect sign(signs[i]->mapTo(banner, QPoint()), signs[i]->size());
    const QRect label(labels[i]->mapTo(banner, QPoint()), labels[i]->size());
    // The bound is one line of the label's font, not the label's full height. A sign centred
    // beside the wrapped first notice would therefore reach below it and fail.
    const int firstLine = QFontMetrics(labels[i]->font()).height();
    EXPECT_GE(sign.top(), label.top()) << i;
    EXPECT_LE(sign.bottom(), label.top() + firstLine) << i;
    EXPECT_LT(sign.right(), label.left()) << i;
  }
}

TEST(RecentEventsPreviewTest, LinesIconsAndEmptyState) {
  RecentEventsPreview empty({});
  EXPECT_TRUE(empty.lines().empty());
  bool sawEmptyText = false;
  for (QLabel* label : empty.findChildren<QLabel*>()) sawEmptyText |= label->text() == "No recent blocks or rule matches";
  EXPECT_TRUE(sawEmptyText);

  const int64_t now = 1772884800;  // 2026-03-07T12:00:00Z
  std::vector<AgentEvent> events;
  const char* actions[] = {"deny", "allowed", "log", "DENIED", ""};
  // The actions repeat every five events, so indexes 0 to 4 show one of each: index 3 is "DENIED"
  // and index 4 the empty action.
  for (int i = 0; i < 20; ++i) events.push_back(DaemonScene::Event(100 - i, actions[i % 5]));
  events[1].remoteHost = "api.example.com";
  events[1].targetPath = "10.0.0.1:443";
  events[2].timestamp = "2026-03-07T11:55:00Z";
  RecentEventsPreview preview(events, nullptr, now);
  // Twenty events go in and fifteen lines come out: the preview caps its list and keeps the given
  // order from the front.
  ASSERT_EQ(preview.lines().size(), 15u);
  EXPECT_EQ(preview.lines()[0].symbol, "xmark.circle.fill");
  EXPECT_EQ(preview.lines()[1].symbol, "checkmark.circle");
  EXPECT_EQ(preview.lines()[2].symbol, "eye.circle");
  // "DENIED" is not treated as "deny": like an empty action, it gets the question mark.
  EXPECT_EQ(preview.lines()[3].symbol, "questionmark.circle");
  EXPECT_EQ(preview.lines()[4].symbol, "questionmark.circle");
  EXPECT_EQ(preview.lines()[1].target, QString::fromUtf8("10.0.0.1:443 \u00B7 api.example.com"));
  // The passed-in clock makes this repeatable: 11:55:00 is 300 seconds before now, which is 5
  // minutes.
  EXPECT_EQ(preview.lines()[2].time, "5 min. ago");
  EXPECT_EQ(preview.lines()[0].time, "now");
}

// A filled symbol's mark is cut out of its fill: drawn in the text colour of
// the dark scheme (near white), the mark still shows, as the backdrop, and
// the same holds on a scaled painter.
TEST(SymbolIconsTest, FilledSymbolsCutTheirMarkOutOfTheFill) {
  const QColor backdrop(0x1E, 0x1E, 0x1F);
  const struct {
    const char* name;
    QPointF mark;  // on the 24-unit grid
    QPointF fill;
  } cases[] = {
      {"exclamationmark.circle.fill", {12, 10}, {5, 12}},
      {"info.circle.fill", {12, 14}, {5, 12}},
      {"exclamationmark.triangle.fill", {12, 11.5}, {7, 18}},
      {"xmark.circle.fill", {12, 12}, {12, 5}},
      {"checkmark.circle.fill", {10.5, 15.5}, {12, 5}},
  };
  for (double scale : {1.0, 2.0}) {
    for (const auto& c : cases) {
      QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
      image.fill(backdrop);
      {
        // The painter's scope closes before pixels are read, so drawing on the image has ended by
        // then.
        QPainter p(&image);
        p.scale(scale, scale);
        // The rectangle shrinks as the painter's scale grows: at scale 2 it is 24 units wide and
        // still covers 48 device pixels. The same sample points therefore serve both scales.
        PaintSymbol(p, QString::fromLatin1(c.name), QRectF(0, 0, 48 / scale, 48 / scale),
                    QColor(235, 235, 235));
      }
      // Two device pixels per grid unit: the mark at (12, 10) is sampled at pixel (24, 20).
      const double px = 48.0 / 24.0;
      const QColor mark = image.pixelColor((c.mark * px).toPoint());
      const QColor fill = image.pixelColor((c.fill * px).toPoint());
      // name() compares red, green and blue without alpha. A hole punched through to transparency
      // would read as black here, not as the backdrop, so the mark must leave the existing pixels
      // in place.
      EXPECT_EQ(mark.name(), backdrop.name()) << c.name << " at scale " << scale;
      EXPECT_EQ(fill.name(), QColor(235, 235, 235).name()) << c.name << " at scale " << scale;
    }
  }
  // A check box's tick stays white on its fill, as the control draws it.
  QImage box(48, 48, QImage::Format_ARGB32_Premultiplied);
  box.fill(backdrop);
  {
    QPainter p(&box);
    PaintSymbol(p, QStringLiteral("checkmark.square.fill"), QRectF(0, 0, 48, 48), ToQColor(tokens::kAccentBlue));
  }
  // At two pixels per grid unit, (21, 32) is the grid point (10.5, 16), which lies on the tick.
  EXPECT_EQ(box.pixelColor(21, 32), QColor(Qt::white));
}

// The small spinner: the leading spoke in the scheme's dimmed text colour,
// stepping on only while shown.
TEST(SpinnerViewTest, DrawnInTheSchemeAndSpinsOnlyWhileShown) {
  for (tokens::Scheme scheme : {tokens::Scheme::light, tokens::Scheme::dark}) {
    QWidget host;
    ThemePalette::apply(&host, scheme);
    auto* spinner = new SpinnerView(&host);
    EXPECT_EQ(spinner->size(), QSize(16, 16));
    // Creating the spinner does not start it; showing the host, and the spinner with it, does.
    EXPECT_FALSE(spinner->spinning());
    host.show();
    EXPECT_TRUE(spinner->spinning());
    // The grab comes straight after showing, before the test runs the event loop, so the sampled
    // spoke is still that of the starting phase.
    const QImage shot = spinner->grab().toImage();
    // Phase 0 leads straight up: its spoke runs from 2 to 4 points below the top.
    const QColor lead = shot.pixelColor(8, 3);
    const ThemePalette theme(scheme);
    const QColor dim = ToQColor(theme.text().textDim);
    const QColor ground = ToQColor(theme.surface().bg);
    const double a = dim.alphaF();
    // Blends one channel of the translucent text colour over the opaque ground. With ground 255,
    // text 0 and alpha 0.55, 255 * 0.45 = 114.75 rounds to 115.
    auto mix = [a](int u, int t) { return static_cast<int>(std::lround(u * (1 - a) + t * a)); };
    const QColor want(mix(ground.red(), dim.red()), mix(ground.green(), dim.green()), mix(ground.blue(), dim.blue()));
    // The spoke's edge is smoothed across the pixel: near, not equal.
    EXPECT_NEAR(lead.red(), want.red(), 20) << static_cast<int>(scheme);
    EXPECT_NEAR(lead.blue(), want.blue(), 20) << static_cast<int>(scheme);
    const int start = spinner->phase();
    // The phase can step only while events are processed, hence the wait; it gives up after 2000
    // ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return spinner->phase() != start; }, 2000));
    spinner->hide();
    EXPECT_FALSE(spinner->spinning());
  }
}

// The rule lists' header buttons, their empty states and the event panel's
// jump button name these symbols; a name the catalogue lacks is drawn as the
// question-mark fallback.
TEST(SymbolIconsTest, RuleListAndJumpSymbolsHaveTheirOwnDrawing) {
  const auto draw = [](const QString& name) {
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    // A transparent ground lets alpha alone tell ink from background in the count below.
    image.fill(Qt::transparent);
    QPainter p(&image);
    PaintSymbol(p, name, QRectF(0, 0, 48, 48), Qt::black);
    // The painter has to finish before the image is returned, since it must not still be active on
    // an image that is handed on.
    p.end();
    return image;
  };
  const QImage fallback = draw(QStringLiteral("questionmark.circle"));
  for (const char* name : {"arrow.up.to.line", "folder.badge.plus", "arrow.down.doc", "network.slash", "arrow.up.right"}) {
    EXPECT_TRUE(HasSymbol(QString::fromLatin1(name))) << name;
    const QImage image = draw(QString::fromLatin1(name));
    EXPECT_NE(image, fallback) << name;
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) ink += qAlpha(image.pixel(x, y)) > 128;
    // Differing from the fallback is not enough, because a blank image differs too. More than 40
    // of the 2304 pixels must be over half opaque.
    EXPECT_GT(ink, 40) << name;
  }
}

// The hairlines under bars and banners show on a 1x screen: a half-pixel
// rectangle fills nothing there.
TEST(HairlineTest, BarsAndBannersShowTheirBottomLine) {
  QWidget host;
  ThemePalette::apply(&host, tokens::Scheme::light);
  // The host is the parent of these widgets and deletes them, so the table holds plain pointers.
  const std::pair<const char*, QWidget*> widgets[] = {
      {"test path bar", new TestPathBar(QStringLiteral("/path/to/file"), nullptr, &host)},
      {"test connection bar", new NetworkTestConnectionBar(&host)},
      {"external change banner", new ExternalChangeBanner({7, 9, 1}, [] {}, [] {}, &host)},
      {"protection notice", new ProtectionNoticeBanner({"Not protected", std::nullopt}, {}, &host)},
  };
  for (const auto& [name, widget] : widgets) {
    // A height of at least 30 keeps the sampled rows inside the widget even when its size hint is
    // smaller.
    widget->resize(400, std::max(30, widget->sizeHint().height()));
    const QImage shot = widget->grab().toImage();
    const int bottom = shot.height() - 1;
    // The last row is compared with the one two rows above it. Without a drawn line both would
    // show the same background, so the check needs no particular line colour.
    EXPECT_NE(shot.pixelColor(200, bottom), shot.pixelColor(200, bottom - 2)) << name;
  }
}

}  // namespace
}  // namespace vantorell::menu
