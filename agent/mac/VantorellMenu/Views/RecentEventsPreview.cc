/*
 * Lists recent events as lines of icon, target and relative time. The constructor does all the
 * work: it cleans outside text, picks the widget for the target and records each line in lines_
 * beside the widgets. Nothing refreshes afterwards, so the times stand as they were at
 * construction. The unread flag changes the text shown for an empty list, or adds a note under the
 * lines of a filled one.
 */
#include "VantorellMenu/Views/RecentEventsPreview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <ctime>

#include "VantorellMenu/Models/EventDetailRules.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Utilities/RelativeTime.h"
#include "VantorellMenu/Utilities/VisibleText.h"
#include "VantorellMenu/Views/Atoms/PathText.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

// Keyed on the names iconSymbol returns, so the two must change together: a name not listed here
// turns grey, as the question mark does.
QColor IconColour(const QString& symbol, const QColor& secondary) {
  if (symbol == QLatin1String("xmark.circle.fill")) return ToQColor(tokens::kSystemRed);
  if (symbol == QLatin1String("checkmark.circle")) return ToQColor(tokens::kSystemGreen);
  if (symbol == QLatin1String("eye.circle")) return secondary;
  return ToQColor(tokens::kSystemGrey);
}

// A target path cut at its head, so the end of the path stays visible.
class HeadElidedLabel : public QLabel {
 public:
  explicit HeadElidedLabel(const QString& text) : full_(text) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setMinimumWidth(0);
    // Ignoring the width hint keeps a long path from widening the popover; the label takes what
    // the row's stretch gives it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // Cut again from the full path each time, not from the text shown, so a wider label brings
    // back what a narrow one dropped.
    setText(fontMetrics().elidedText(full_, Qt::ElideLeft, width()));
    QLabel::resizeEvent(event);
  }

 private:
  QString full_;
};

}  // namespace

// Both word forms match exactly, case included; anything else, even an empty action, gets the
// question mark.
QString RecentEventsPreview::iconSymbol(const std::string& action) {
  if (action == "denied" || action == "deny") return QStringLiteral("xmark.circle.fill");
  if (action == "allowed" || action == "allow") return QStringLiteral("checkmark.circle");
  if (action == "logged" || action == "log") return QStringLiteral("eye.circle");
  return QStringLiteral("questionmark.circle");
}

QString RecentEventsPreview::relativeTime(const std::string& timestamp, int64_t nowUnix) {
  return QString::fromStdString(RelativeTime(timestamp, nowUnix));
}

RecentEventsPreview::RecentEventsPreview(const std::vector<AgentEvent>& events, QWidget* parent, int64_t nowUnix,
                                         bool unread)
    : QWidget(parent) {
  QColor secondary = ToQColor(ThemePalette::of(parent).text().textDim);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  // Returns with lines_ empty; the text tells a list that could not be read from one that has no
  // events.
  if (events.empty()) {
    QLabel* empty = PlainLabel(unread ? unreadText() : emptyText());
    empty->setFont(FontSmall());
    SetTextColour(empty, secondary);
    column->addWidget(empty);
    return;
  }
  QFont caption = FontSmall();
  QFont caption2 = SystemFont(10);
  // Takes the first events in the order given, without sorting, so the caller decides which ones
  // make the cut.
  for (size_t i = 0; i < events.size() && i < kMaxLines; ++i) {
    const AgentEvent& e = events[i];
    // Orvane's own record reads as its sentence, never as its stored text.
    // Paths and hosts come from outside: a control or bidi character in one
    // is shown as an escape, never left to break or reorder the line.
    const QString target = VisibleText(EventDetail::isOwnRecord(e) ? e.displayTarget() : e.targetPath);
    const QString host = VisibleText(e.remoteHost);
    Line line{iconSymbol(e.action), target, {}};
    // A nowUnix of 0 means the current clock; any other value fixes the time that ages are counted
    // from.
    line.time = relativeTime(e.timestamp, nowUnix ? nowUnix : static_cast<int64_t>(std::time(nullptr)));

    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    row->addWidget(new SymbolView(line.symbol, IconColour(line.symbol, secondary), 12), 0, Qt::AlignVCenter);
    if (!e.remoteHost.empty()) {
      // The recorded line gets the host as well, since the widget shows the two together.
      line.target += NetworkTargetText::separator() + host;
      row->addWidget(new NetworkTargetText(VisibleText(e.targetPath), host, caption), 1);
    } else {
      auto* shown = new HeadElidedLabel(target);
      shown->setFont(caption);
      row->addWidget(shown, 1);
    }
    row->addSpacing(8);
    QLabel* time = PlainLabel(line.time);
    time->setFont(caption2);
    SetTextColour(time, secondary);
    // The time keeps its full width, so a narrow row shortens the target instead.
    time->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(time);
    column->addLayout(row);
    // Holds the uncut target, whatever the label had to elide; line must not be used after this
    // move.
    lines_.push_back(std::move(line));
  }
  // Reached only when there are events, as the empty case has returned above.
  if (unread) {
    QLabel* notCurrent = PlainLabel(notCurrentText());
    notCurrent->setObjectName(QStringLiteral("recentActivityNotCurrent"));
    notCurrent->setFont(caption2);
    notCurrent->setWordWrap(true);
    SetTextColour(notCurrent, secondary);
    column->addWidget(notCurrent);
  }
}

}  // namespace vantorell::menu
