/*
 * Builds the details of one event as a single column, top to bottom, entirely in the constructor.
 * Sections whose data is missing are left out or replaced by a short note, and Orvane's own
 * records are worded differently from those of an AI tool. Most sections pass through field(),
 * which puts a small caption over the content. The policy serves to tell whether the matched id is
 * one of its rules and to work out an allow rule; that proposal is kept in prefill_ for the
 * button. Clicks leave only through the two callbacks.
 */
#include "VantorellMenu/Views/Composites/EventDetailPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "VantorellMenu/Models/ArgvChainParser.h"
#include "VantorellMenu/Models/EventDetailRules.h"
#include "VantorellMenu/Models/EventFilters.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Utilities/EventTimeFormat.h"
#include "VantorellMenu/Utilities/VisibleText.h"
#include "VantorellMenu/Views/Atoms/Hairline.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

// Converts without escaping. It serves the action, the formatted time, the tree glyphs and the
// host's unicode line; names from outside go through V().
QString Q(const std::string& s) { return QString::fromStdString(s); }

// A name from outside (path, command, host, rule id), or a sentence quoting
// one, with its control, bidi and zero-width characters shown as escapes.
QString V(const std::string& s) { return VisibleText(s); }

// Outside text (paths, commands, hosts) is always plain text.
QLabel* Text(const QString& text, const QFont& font, const QColor& colour, QWidget* parent, bool wrap = false) {
  QLabel* l = PlainLabel(text, font, colour, parent);
  l->setWordWrap(wrap);
  // Wrapped labels can be selected with the mouse, so a path or host can be copied.
  if (wrap) l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

QFont Weighted(QFont f, QFont::Weight w) {
  f.setWeight(w);
  return f;
}

}  // namespace

EventDetailPanel::EventDetailPanel(const AgentEvent& e, const ModeCapabilities& caps, const LocalPolicy* policy,
                                   JumpToRule onJump, AddRulePrefilled onAdd, QWidget* parent)
    : QWidget(parent) {
  // The policy pointer may be null and is used only while the constructor runs; it is not stored.
  setObjectName(QStringLiteral("event-detail"));
  // At least its own width; wider when the scroll view beside it has room
  // for a bar it does not show, so its ground reaches the window's edge.
  setMinimumWidth(kWidth);
  ThemePalette theme = ThemePalette::of(parent);
  QColor ink = ToQColor(theme.text().text);
  QColor dim = ToQColor(theme.text().textDim);
  QColor faint = ToQColor(theme.text().textFaint);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(14, 14, 14, 14);
  column_->setSpacing(14);

  // Header: the decision pill and the time.
  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(8);
  QColor pillColour = ToQColor(IsDenial(e.action) ? theme.semantic().bad : theme.semantic().ok);
  QLabel* pill = Text(Q(e.action).toUpper(), SystemFont(10, QFont::Bold), pillColour, header);
  pill->setObjectName(QStringLiteral("action-pill"));
  // The pill's ground is its text colour at alpha 31 of 255, about 12 percent.
  pill->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px; padding: 2px 7px;")
                          .arg(QColor(pillColour.red(), pillColour.green(), pillColour.blue(), 31).name(QColor::HexArgb)));
  headerRow->addWidget(pill);
  headerRow->addWidget(Text(Q(EventTimeFormat::fullText(e.timestamp, EventTimeFormat::systemTimeZone(),
                                                        EventTimeFormat::systemLocale())),
                            FontMonoBody(), dim, header));
  headerRow->addStretch(1);
  column_->addWidget(header);

  // Resource.
  auto* resource = new QWidget(this);
  auto* resourceCol = new QVBoxLayout(resource);
  resourceCol->setContentsMargins(0, 0, 0, 0);
  resourceCol->setSpacing(2);
  resourceCol->addWidget(Text(V(EventDetail::isOwnRecord(e) ? e.displayTarget() : e.targetPath),
                              Weighted(EventDetail::isOwnRecord(e) ? FontUI() : FontMonoBody(), QFont::Medium), ink, resource,
                              true));
  // The event type is shown only together with an access mode; without a mode the whole line is
  // left out.
  if (!e.accessMode.empty()) {
    resourceCol->addWidget(Text(V(e.eventType + " \u00B7 " + e.accessMode), FontSmall(), dim, resource));
  }
  column_->addWidget(field(QStringLiteral("Resource"), resource));

  if (!e.remoteHost.empty()) {
    auto* host = new QWidget(this);
    auto* hostCol = new QVBoxLayout(host);
    hostCol->setContentsMargins(0, 0, 0, 0);
    hostCol->setSpacing(2);
    hostCol->addWidget(Text(V(e.remoteHost), FontMonoBody(), ink, host, true));
    // Built here, its labels set apart by bidi isolates of its own; a host
    // holding an invisible character gets no such line.
    if (std::optional<std::string> line = EventDetail::unicodeLine(e.remoteHost)) {
      QLabel* unicode = Text(Q(*line), FontSmall(), dim, host, true);
      unicode->setObjectName(QStringLiteral("unicode-line"));
      hostCol->addWidget(unicode);
    }
    column_->addWidget(field(QStringLiteral("Looked up as"), host));
  }

  // Agent.
  auto* agent = new QWidget(this);
  auto* agentRow = new QHBoxLayout(agent);
  agentRow->setContentsMargins(0, 0, 0, 0);
  agentRow->setSpacing(6);
  // Orvane's own record names no process of an AI tool.
  agentRow->addWidget(Text(V(EventDetail::isOwnRecord(e) ? EventDetail::processDisplay(e)
                                             : EventDetail::lastPathComponent(e.parentPath)),
                           FontUI(QFont::Medium), ink, agent));
  // The pid goes with the parent process name, so it is left out for an own record.
  if (!EventDetail::isOwnRecord(e)) agentRow->addWidget(Text(QStringLiteral("pid %1").arg(e.pid), FontMonoBody(), dim, agent));
  agentRow->addStretch(1);
  column_->addWidget(field(QStringLiteral("Agent"), agent));

  // Process tree.
  std::vector<ArgvChainEntry> chain = ParseArgvChain(e.ancestorChain.empty() ? e.argvChain : e.ancestorChain);
  // The ancestor chain is preferred; the argv chain is parsed only when the former is empty. An
  // empty result gives one faint line instead of a tree.
  auto* tree = new QWidget(this);
  auto* treeCol = new QVBoxLayout(tree);
  treeCol->setContentsMargins(0, 0, 0, 0);
  treeCol->setSpacing(0);
  if (chain.empty()) {
    treeCol->addWidget(Text(EventDetail::isOwnRecord(e) ? QStringLiteral("(recorded by Orvane itself)")
                                            : QStringLiteral("(no argv chain captured)"),
                            FontSmall(), faint, tree));
  }
  for (size_t i = 0; i < chain.size(); ++i) {
    auto* entry = new QWidget(tree);
    auto* entryRow = new QHBoxLayout(entry);
    entryRow->setContentsMargins(0, 0, 0, 0);
    entryRow->setSpacing(6);
    // The glyph is chosen from the entry's position and the length of the chain, so both are
    // passed.
    entryRow->addWidget(Text(Q(std::string(EventDetail::treeGlyph(i, chain.size()))), FontMonoBody(), faint, entry));
    QLabel* cmd = Text(V(chain[i].cmd), FontMonoBody(), ink, entry);
    // Cut in the middle so that the start and the end of the command both stay readable. The limit
    // is 360 - 60 = 300 pixels: the column's margins take 28, the spacing 6, and 26 remain for the
    // glyph. It counts from kWidth, so a wider panel does not change the cut.
    cmd->setText(cmd->fontMetrics().elidedText(V(chain[i].cmd), Qt::ElideMiddle, kWidth - 60));
    // The tooltip holds the whole command, escaped like the label.
    SetPlainToolTip(cmd, V(chain[i].cmd));
    entryRow->addWidget(cmd, 1);
    treeCol->addWidget(entry);
  }
  column_->addWidget(field(QStringLiteral("Process tree"), tree));

  // Matched rule.
  EventDetail::MatchedRule matched = EventDetail::matchedRuleDisplay(
      e.matchedRuleID, e.action, e.eventType,
      policy && EventDetail::isPolicyRule(e.matchedRuleID, e.eventType, *policy));
  // Without a policy the last argument above is false, so the id is not treated as a policy rule.
  // Of the possible kinds, a rule gives a button and a note gives a text; another kind adds no
  // section.
  if (matched.kind == EventDetail::MatchedRule::Kind::rule) {
    auto* jump = new QPushButton(this);
    jump->setObjectName(QStringLiteral("jump-to-rule"));
    jump->setFlat(true);
    jump->setCursor(Qt::PointingHandCursor);
    SetPlainToolTip(jump, QStringLiteral("Jump to this rule in the rules editor"));
    // The button has no text of its own; a layout inside it carries the rule's name on the left
    // and the arrow on the right.
    auto* jumpRow = new QHBoxLayout(jump);
    jumpRow->setContentsMargins(8, 8, 8, 8);
    jumpRow->setSpacing(6);
    jumpRow->addWidget(Text(V(matched.text), Weighted(FontMonoBody(), QFont::DemiBold), ink, jump));
    jumpRow->addStretch(1);
    jumpRow->addWidget(new SymbolView(QStringLiteral("arrow.up.right"), ToQColor(tokens::kAccentBlue), 10, jump));
    // A push button takes its size hint from its own text and icon, not from a layout inside it,
    // so the height for the row is set by hand.
    jump->setMinimumHeight(32);
    jump->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 0.5px solid %2; border-radius: 6px; }")
                            .arg(ToQColor(theme.surface().bg).name(QColor::HexArgb),
                                 ToQColor(theme.text().border).name(QColor::HexArgb)));
    MainSection target = EventDetail::jumpTargetSection(e.eventType);
    // Section and id are copied into the lambda, because the event is the caller's and may be gone
    // by the time of the click. The id passed on is the raw one, not the escaped text on the
    // button.
    std::string id = e.matchedRuleID;
    connect(jump, &QPushButton::clicked, this, [onJump, target, id] {
      if (onJump) onJump(target, id);
    });
    column_->addWidget(field(QStringLiteral("Matched rule"), jump));
  } else if (matched.kind == EventDetail::MatchedRule::Kind::note) {
    auto* note = new QWidget(this);
    note->setObjectName(QStringLiteral("matched-note"));
    QColor warn = ToQColor(theme.semantic().warn);
    // The selector names this widget, so the ground and the radius do not spread to the labels
    // inside. Alpha 26 of 255 is about 10 percent.
    note->setStyleSheet(QStringLiteral("#matched-note { background: %1; border-radius: 6px; }")
                            .arg(QColor(warn.red(), warn.green(), warn.blue(), 26).name(QColor::HexArgb)));
    auto* noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(8, 8, 8, 8);
    noteRow->setSpacing(6);
    noteRow->addWidget(new SymbolView(QStringLiteral("info.circle.fill"), warn, 12, note));
    noteRow->addWidget(Text(V(matched.text), FontSmall(), ink, note, true), 1);
    column_->addWidget(field(QStringLiteral("Matched rule"), note));
  }

  // The proposal, drawn once with this panel: the button hands over exactly it.
  std::optional<std::string> whyNone;
  // Without a policy both results stay empty, so neither the reason nor the button appears.
  if (policy) {
    EventDetail::AllowProposal proposal = EventDetail::proposeAllowRule(e, caps, *policy);
    // Kept in a member because it is needed after the constructor: by the click below and by
    // prefill().
    prefill_ = std::move(proposal.prefill);
    whyNone = std::move(proposal.whyNone);
  }
  if (whyNone) {
    QLabel* why = Text(V(*whyNone), FontSmall(), ToQColor(theme.text().textDim), this, true);
    why->setObjectName(QStringLiteral("add-allow-refused"));
    column_->addWidget(why);
  }
  // Tested apart from the reason above: each part appears exactly when its own value is present.
  if (prefill_) {
    KitButton* add = DefaultButton(QStringLiteral("Add allow rule"), Icons::plus, this);
    add->setObjectName(QStringLiteral("add-allow-rule"));
    auto* actions = new QHBoxLayout();
    actions->setSpacing(6);
    actions->addWidget(add);
    actions->addStretch(1);
    column_->addLayout(actions);
    connect(add, &KitButton::clicked, this, [this, onAdd] {
      // The prefill is read at the click, through the panel. With the panel as context the
      // connection ends when the panel is deleted, so the lambda never runs on a dead one.
      if (onAdd && prefill_) onAdd(*prefill_);
    });
  }
  // Takes up the spare height, so the sections stay together at the top.
  column_->addStretch(1);
}

// Returns the box without placing it; the caller adds it to the column. The caption is set in
// capitals, so "Agent" reads "AGENT".
QWidget* EventDetailPanel::field(const QString& label, QWidget* content) {
  auto* box = new QWidget(this);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  QFont f = SystemFont(10, QFont::DemiBold);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  // Asks the parent for its palette, as the constructor does, so captions and contents get their
  // colours from the same source.
  col->addWidget(Text(label.toUpper(), f, ToQColor(ThemePalette::of(parentWidget()).text().textDim), box));
  // The content is made as a child of the panel and moves to the box here, so the box deletes it.
  content->setParent(box);
  col->addWidget(content);
  return box;
}

void EventDetailPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  ThemePalette theme = ThemePalette::of(this);
  // The ground goes first, since the line at the left edge is drawn over it. Both colours are read
  // at each paint.
  p.fillRect(rect(), ToQColor(theme.surface().bgAlt));
  p.fillRect(LeftHairline(this), ToQColor(theme.text().border));
}

}  // namespace vantorell::menu
