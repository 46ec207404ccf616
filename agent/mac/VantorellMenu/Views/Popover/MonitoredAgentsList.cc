/*
 * Draws the list of monitored agents: a title line, then a header row per bucket and, under an
 * expanded one, a row per process. The constructor builds the whole tree once from its input. A
 * click on a header only hands the bucket's key and the opposite state to the caller's callback;
 * the rows drawn here stay as they are, so a toggle shows once a list is built with the new
 * choice. When a height limit is given, the rows go into a scroll box as tall as its content, up
 * to that limit.
 */
#include "VantorellMenu/Views/Popover/MonitoredAgentsList.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include "VantorellMenu/Models/PopoverContentModel.h"
#include "VantorellMenu/Theme/KitText.h"
#include "VantorellMenu/Utilities/VisibleText.h"
#include "VantorellMenu/Views/Atoms/ElidedLabel.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Popover/PopoverText.h"

namespace vantorell::menu {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The letter is white whatever the theme, so the fill has to be dark enough to read it on.
class LetterBadge : public QWidget {
 public:
  LetterBadge(QString letter, QColor fill) : letter_(std::move(letter)), fill_(std::move(fill)) { setFixedSize(16, 16); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), 4, 4);
    p.fillPath(tile, fill_);
    p.setPen(Qt::white);
    p.setFont(EqualWidthDigitsFont(9, QFont::Bold));
    DrawKitText(p, rect(), Qt::AlignCenter, letter_);
  }

 private:
  QString letter_;
  QColor fill_;
};

class Dot : public QWidget {
 public:
  explicit Dot(QColor fill) : fill_(std::move(fill)) { setFixedSize(6, 6); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Without a pen no outline is drawn, so the circle is the fill alone.
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawEllipse(QRectF(rect()));
  }

 private:
  QColor fill_;
};

// "2 blocked" on a faint red capsule.
class BlockedPill : public QLabel {
 public:
  BlockedPill(const QString& text, QColor tone) : tone_(std::move(tone)) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(SystemFont(10));
    SetTextColour(this, tone_);
    // The margins count towards the label's size hint, so the capsule reaches 5 px past the text
    // at each side and 1 px above and below.
    setContentsMargins(5, 1, 5, 1);
    setObjectName(QStringLiteral("blockedPill"));
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // Half the height as radius makes both ends half circles: a 16 px high pill gets a radius of
    // 8.
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    // Only this copy is thinned to 18 %; tone_ keeps its own alpha.
    QColor fill = tone_;
    fill.setAlphaF(0.18f);
    p.fillPath(capsule, fill);
    // Only one painter may be active on a widget, so this one ends before QLabel starts its own.
    // The text then lands on top of the capsule.
    p.end();
    QLabel::paintEvent(event);
  }

 private:
  QColor tone_;
};

// The clickable header row of one bucket.
class BucketHeader : public QWidget {
 public:
  explicit BucketHeader(std::function<void()> onClick) : onClick_(std::move(onClick)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A release outside the row does nothing, so dragging off before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_) onClick_();
  }

 private:
  std::function<void()> onClick_;
};

QWidget* ProcessRow(const ProcRow& proc, const ThemePalette& theme) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(6, 3, 6, 3);
  layout->setSpacing(8);
  const QColor dim = ToQColor(theme.text().textDim);
  QLabel* pid = PlainLabel(QString::number(proc.pid));
  pid->setFont(FontMonoBody());
  // One fixed width for every pid makes the commands start at the same x in all rows.
  pid->setFixedWidth(44);
  SetTextColour(pid, dim);
  layout->addWidget(pid);
  const QString shown = VisibleText(proc.command);
  QLabel* command = PlainLabel(shown);
  command->setFont(FontMonoBody());
  // With an Ignored width the command's length no longer sets the row's width; the stretch of 1
  // gives the label what pid and age leave.
  command->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  command->setMinimumWidth(0);
  SetTextColour(command, ToQColor(theme.text().text));
  SetPlainToolTip(command, shown);
  // The cut to 170 px is measured in the label's own font, so setFont has to come first. It is
  // made once and does not follow a later resize; the tooltip holds the uncut text.
  command->setText(command->fontMetrics().elidedText(shown, Qt::ElideRight, 170));
  layout->addWidget(command, 1);
  QLabel* age = PlainLabel(Q(proc.age));
  age->setFont(FontMonoBody());
  SetTextColour(age, dim);
  layout->addWidget(age);
  return row;
}

}  // namespace

CappedScrollBox::CappedScrollBox(QWidget* content, int maxHeight, const ThemePalette& theme, QWidget* parent)
    : QScrollArea(parent), maxHeight_(maxHeight) {
  setObjectName(QStringLiteral("CappedScrollBox"));
  // The style's own bar is drawn from the application palette: a light
  // track down a dark popover.
  verticalScrollBar()->setStyleSheet(
      QStringLiteral("QScrollBar:vertical { background: transparent; width: %1px; margin: 0; border: none; }"
                     "QScrollBar::handle:vertical { background: %2; border-radius: %3px; min-height: 18px; }"
                     "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
                     "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
          .arg(kBarWidth)
          .arg(ToQColor(theme.text().textFaint).name(QColor::HexArgb))
          .arg(kBarWidth / 2));
  // The scroll area owns the content from here on.
  setWidget(content);
  // The content follows the viewport's width, which it must, as there is no horizontal bar to
  // reach anything beyond it.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // setWidget turns the content's background fill on, so both fills are switched off after it;
  // earlier, the content's would come back and cover the popover's own background.
  viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The hint reads the content's height, so this comes after setWidget; before it the box would be
  // 0 px high. The height is fixed once: content that grows later scrolls instead of enlarging the
  // box.
  setFixedHeight(sizeHint().height());
}

QSize CappedScrollBox::sizeHint() const {
  const int content = widget() ? widget()->sizeHint().height() : 0;
  // With a limit of 200, content of 120 px gives 120 and content of 500 px gives 200.
  return {QScrollArea::sizeHint().width(), std::min(content, maxHeight_)};
}

MonitoredAgentsList::MonitoredAgentsList(const Input& input, const std::map<WatchGroupKey, bool>& userChoice,
                                         std::function<void(const WatchGroupKey&, bool)> onToggle,
                                         const ThemePalette& theme, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("MenuBarMonitoredAgents"));
  const QColor dim = ToQColor(theme.text().textDim);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* title = new QHBoxLayout();
  title->addWidget(PopoverText(tr("MONITORED"), 10.5, QFont::DemiBold, dim, 0.4));
  title->addStretch(1);
  QString live = input.staleSuffix ? tr("live \u00B7 ") + Q(*input.staleSuffix) : tr("live");
  QLabel* liveLabel = PopoverText(live, 10.5, QFont::Normal, dim);
  liveLabel->setObjectName(QStringLiteral("liveLabel"));
  title->addWidget(liveLabel);
  column->addLayout(title);

  // Called on both ways out, for an empty list and a filled one, so the line comes last in the
  // column. It captures by reference, so it must not outlive the constructor.
  auto moreNotShown = [&] {
    if (!input.moreNotShown) return;
    QLabel* more = PopoverText(QString::fromUtf8(kMoreNotShownLine), 11, QFont::Normal, dim);
    more->setObjectName(QStringLiteral("MonitoredAgentsList.moreNotShown"));
    more->setWordWrap(true);
    column->addWidget(more);
  };
  if (input.buckets.empty()) {
    QLabel* none = PopoverText(tr("No monitored agents"), 11.5, QFont::Normal, dim);
    none->setContentsMargins(0, 4, 0, 0);
    column->addWidget(none);
    moreNotShown();
    return;
  }

  // Worked out once from all the buckets, before the loop asks about each one.
  const std::set<WatchGroupKey> defaults = PopoverContentModel::defaultExpanded(input.buckets, input.initiallyExpanded);
  auto* list = new QWidget();
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);
  for (const AgentBucket& bucket : input.buckets) {
    const bool expanded = PopoverContentModel::isExpanded(bucket, defaults, userChoice);
    WatchGroupKey key = bucket.id();
    const bool expandable = bucket.isExpandable();
    // Captures copies, because the header outlives the loop's variables. The state is the one this
    // row was built with: an expanded row asks for false on each click. A bucket that can't expand
    // still gets a header, but its click does nothing.
    auto* header = new BucketHeader([onToggle, key, expanded, expandable] {
      if (expandable && onToggle) onToggle(key, !expanded);
    });
    header->setObjectName(QStringLiteral("bucketHeader"));
    header->setProperty("agent", Q(bucket.agent));
    header->setProperty("expanded", expanded);
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(6, 4, 6, 4);
    h->setSpacing(8);
    // A bucket that can't expand keeps a transparent chevron, so its badge and name line up with
    // the other rows.
    auto* chevron = new SymbolView(expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                   expandable ? dim : QColor(Qt::transparent), 9);
    chevron->setFixedSize(10, 10);
    h->addWidget(chevron);
    h->addWidget(new LetterBadge(Q(bucket.glyphLetter), ToQColor(bucket.glyphColor)));
    // A long name gives way (elided) before the row outgrows the list.
    auto* name = new ElidedLabel(VisibleText(bucket.agent), Qt::ElideRight);
    name->setObjectName(QStringLiteral("agentName"));
    name->setFont(SystemFont(12.5, QFont::Medium));
    SetTextColour(name, ToQColor(theme.text().text));
    h->addWidget(name, 0);
    if (bucket.rootInstance) {
      QLabel* rootPid = PopoverText(QStringLiteral("\u00B7 %1").arg(bucket.rootInstance->pid), 11, QFont::Normal, dim);
      rootPid->setFont(EqualWidthDigitsFont(11, QFont::Normal));
      h->addWidget(rootPid);
    }
    QLabel* count = PopoverText(QString::number(static_cast<qlonglong>(bucket.procs.size())), 12, QFont::Normal, dim);
    count->setFont(EqualWidthDigitsFont(12, QFont::Normal));
    h->addWidget(count);
    // Takes up the spare width, which pushes the pill and the dot to the right edge.
    h->addStretch(1);
    if (bucket.blockedCount >= 1) {
      h->addWidget(new BlockedPill(tr("%1 blocked").arg(static_cast<qlonglong>(bucket.blockedCount)),
                                   ToQColor(theme.semantic().bad)));
    }
    h->addWidget(new Dot(ToQColor(theme.semantic().ok)));
    if (bucket.rootProcessPath) SetPlainToolTip(header, VisibleText(*bucket.rootProcessPath));
    rows->addWidget(header);
    // A collapsed bucket gets no process widgets at all, so there is nothing hidden to show later.
    if (expanded) {
      auto* procs = new QWidget();
      procs->setObjectName(QStringLiteral("bucketProcesses"));
      auto* p = new QVBoxLayout(procs);
      // With each row's own 6 px margin the pid starts at 32 px, inside the badge's span of 24 to
      // 40 (6 margin, 10 chevron, 8 spacing, then 16 wide).
      p->setContentsMargins(26, 0, 0, 0);
      p->setSpacing(1);
      for (const ProcRow& proc : bucket.procs) p->addWidget(ProcessRow(proc, theme));
      rows->addWidget(procs);
    }
  }
  // The rows must all be in place by now, because the scroll box fixes its height from them when
  // it is built. Without a limit the list takes its full height.
  if (input.listMaxHeight) {
    column->addWidget(new CappedScrollBox(list, *input.listMaxHeight, theme, this));
  } else {
    column->addWidget(list);
  }
  moreNotShown();
}

}  // namespace vantorell::menu
