#include "VantorellMenu/Views/Tabs/EventsTab.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "VantorellMenu/AppKit/SystemSavePanel.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Theme/SchemePainters.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Atoms/SpinnerView.h"
#include "VantorellMenu/Views/Composites/EventsFilterBar.h"
#include "VantorellMenu/Views/Tabs/EventsTable.h"

namespace vantorell::menu {
namespace {

QWidget* Hairline(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setObjectName(QStringLiteral("events-hairline"));
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  return line;
}

void SetWindowColour(QWidget* widget, const QColor& colour) {
  QPalette pal = widget->palette();
  pal.setColor(QPalette::Window, colour);
  widget->setPalette(pal);
}

}  // namespace

QString EventsTab::capNotice() {
  QLocale posix(QLocale::C);
  posix.setNumberOptions(QLocale::DefaultNumberOptions);  // the C locale omits grouping by default
  QString cap = posix.toString(static_cast<qlonglong>(EventsViewModel::kLoadedCap));
  if (cap.isEmpty()) cap = QString::number(EventsViewModel::kLoadedCap);
  return cap + QStringLiteral(" events loaded \u2014 narrow the filter or use orvanectl get-events for full history");
}

QString EventsTab::countsText(const EventsViewModel& vm, size_t filteredCount, size_t displayedCount) {
  QString range = QString::fromUtf8(RawValue(vm.filters().range).data()).toLower();
  if (!vm.totalMatching()) {
    return QStringLiteral("Showing %1 of %2 \u00B7 %3").arg(filteredCount).arg(vm.events().size()).arg(range);
  }
  qlonglong shown = static_cast<qlonglong>(displayedCount);
  return QStringLiteral("Showing %1 of %2 matching events \u00B7 %3")
      .arg(shown)
      .arg(std::max<qlonglong>(*vm.totalMatching(), shown))
      .arg(range);
}

EventsTab::EventsTab(EventsViewModel& vm, PreferencesStore* prefs, Inputs inputs, QWidget* parent)
    : QWidget(parent), vm_(vm), prefs_(prefs), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("events-tab"));
  setAutoFillBackground(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new QWidget(this);
  barHost_ = new QHBoxLayout(bar);
  barHost_->setContentsMargins(12, 8, 12, 8);
  column->addWidget(bar);
  QWidget* barLine = Hairline(this);
  column->addWidget(barLine);

  auto* middle = new QHBoxLayout();
  middle->setSpacing(0);
  EventsColumnLayout stored(prefs_ ? prefs_->eventsColumnWidths() : std::map<std::string, double>{});
  table_ = new EventsTable(stored, [this](const std::map<std::string, double>& widths) {
    if (prefs_) prefs_->setEventsColumnWidths(widths);
  }, this);
  middle->addWidget(table_, 1);
  detailScroll_ = new QScrollArea(this);
  detailScroll_->setWidgetResizable(true);
  detailScroll_->setFrameShape(QFrame::NoFrame);
  detailScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Room for the panel and the scroll bar; the panel takes the bar's room
  // while there is none.
  detailScroll_->setFixedWidth(EventDetailPanel::kWidth + detailScroll_->verticalScrollBar()->sizeHint().width());
  detailScroll_->hide();
  middle->addWidget(detailScroll_);
  column->addLayout(middle, 1);
  connect(table_, &EventsTable::rowClicked, this, [this](int64_t id) { vm_.setSelectedEventID(id); });

  QWidget* footerLine = Hairline(this);
  column->addWidget(footerLine);
  auto* footer = new QWidget(this);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(12, 6, 12, 6);
  footerRow->setSpacing(8);
  loadOlder_ = DefaultButton(QStringLiteral("Load older"), {}, footer);
  loadOlder_->setObjectName(QStringLiteral("load-older"));
  connect(loadOlder_, &KitButton::clicked, this, [this] { vm_.loadOlder(); });
  spinner_ = new SpinnerView(footer);
  spinner_->setObjectName(QStringLiteral("load-older-spinner"));
  cap_ = PlainLabel(capNotice(), footer);
  counts_ = PlainLabel({}, footer);
  error_ = PlainLabel({}, footer);
  error_->setObjectName(QStringLiteral("events-error"));
  error_->setFont(FontSmall());
  for (QLabel* l : {cap_, counts_}) l->setFont(FontSmall());
  footerRow->addWidget(loadOlder_);
  footerRow->addWidget(spinner_);
  footerRow->addWidget(cap_);
  footerRow->addWidget(error_);
  footerRow->addStretch(1);
  footerRow->addWidget(counts_);
  column->addWidget(footer);

  // Colours handed to Qt follow the scheme; the detail panel, drawn once
  // for its event, is drawn again in the new one.
  auto* painters = new SchemePainters(this);
  painters->add([this, barLine, footerLine](const ThemePalette& theme) {
    SetWindowColour(this, ToQColor(theme.surface().bg));
    for (QWidget* line : {barLine, footerLine}) SetWindowColour(line, ToQColor(theme.text().border));
    SetTextColour(error_, ToQColor(theme.semantic().bad));
    for (QLabel* l : {cap_, counts_}) SetTextColour(l, ToQColor(theme.text().textFaint));
    // On a later turn: the palette is still on its way down through the panel.
    if (detail_ && detailScheme_ != theme.scheme()) QTimer::singleShot(0, this, &EventsTab::refreshDetail);
  });

  // The exports ask where to write through a save panel of this window,
  // answered later: the Export menu's click has returned by then, and the
  // filter bar (or this tab) may be rebuilt meanwhile. The panel belongs to
  // the window, so a tab built anew leaves it up and its answer still counts.
  QPointer<EventsTab> self(this);
  vm_.setSaveLocation([self](const SavePanelRequest& request, EventsViewModel::SaveAnswer answer) {
    if (!self) return;
    SystemSavePanel::open(self->window(), request, std::move(answer));
  });

  connect(&vm_, &EventsViewModel::changed, this, [this] { sync(); });
  connect(&vm_, &EventsViewModel::liveApplied, this, &EventsTab::applyLive);
  connect(&vm_, &EventsViewModel::actionFilterChanged, this, [this] { vm_.refresh(kPageSize); });
  connect(&vm_, &EventsViewModel::liveTailChanged, this, [this](bool on) {
    if (!onScreen_) return;
    if (on) {
      followFromNow();
    } else {
      vm_.stopTailing();
    }
  });
  sync();
}

EventsTab::~EventsTab() {
  // The save location stays: it asks nothing once this tab is gone, and the
  // tab that follows (built before this one is freed) has set its own. The
  // stream is this tab's only while it is on screen: a hidden tab stopped
  // it already, and the one that follows may be running its own.
  if (onScreen_) vm_.stopTailing();
}

void EventsTab::rebuildFilterBar() {
  Edition edition = inputs_.caps ? inputs_.caps().edition : Edition::unknown;
  if (filterBar_ && edition == edition_) {
    filterBar_->sync();
    return;
  }
  edition_ = edition;
  // A control of the old bar may still be inside its own event.
  RetireWidget(filterBar_);
  filterBar_ = new EventsFilterBar(vm_, edition, this);
  barHost_->addWidget(filterBar_);
}

void EventsTab::followEdition() {
  rebuildFilterBar();
  table_->setColumns(EventsColumns::visible(edition_ == Edition::team));
}

void EventsTab::followWindow() {
  if (away_) return;
  Edition edition = inputs_.caps ? inputs_.caps().edition : Edition::unknown;
  if (edition != edition_) followEdition();
  refreshDetail();
}

void EventsTab::sync() {
  if (away_) return;
  followEdition();
  std::vector<AgentEvent> shown = vm_.filtered();
  newestShown_ = shown.size();
  std::vector<AgentEvent> older = vm_.olderFiltered();
  shown.insert(shown.end(), std::make_move_iterator(older.begin()), std::make_move_iterator(older.end()));
  table_->setEvents(std::move(shown), vm_.selectedEventID());
  refreshDetail();
  syncFooter();
}

void EventsTab::applyLive(const std::vector<EventsViewModel::LiveStep>& steps) {
  const std::deque<AgentEvent>& rows = table_->model()->events();
  std::optional<int64_t> selected = vm_.selectedEventID();
  bool selectionMoved = false;
  table_->beginLive();
  auto dropLast = [&] {
    if (rows.size() == newestShown_) --newestShown_;
    if (selected == rows.back().id) selectionMoved = true;
    table_->removeLast(1);
  };
  for (const EventsViewModel::LiveStep& step : steps) {
    // Its row among the newest rows shown, which keep the newest list's order.
    table_->insertEvent(DescendingInsertionIndex(rows, step.event.id, newestShown_), step.event);
    ++newestShown_;
    if (selected == step.event.id) selectionMoved = true;
    // The oldest newest events that moved to the older pages keep their
    // rows; only the boundary moves.
    for (auto id = step.movedToOlder.rbegin(); id != step.movedToOlder.rend(); ++id) {
      if (newestShown_ > 0 && rows[newestShown_ - 1].id == *id) --newestShown_;
    }
    for (auto id = step.dropped.rbegin(); id != step.dropped.rend(); ++id) {
      if (!rows.empty() && rows.back().id == *id) dropLast();
    }
  }
  // The oldest rows may have aged out of the range meanwhile.
  while (!rows.empty() && !vm_.displays(rows.back())) dropLast();
  table_->endLive();
  if (selectionMoved) refreshDetail();
  syncFooter();
}

void EventsTab::syncFooter() {

  bool more = vm_.serverHasMoreOlder() && !vm_.loadedCapReached();
  loadOlder_->setVisible(more && !vm_.isLoadingOlder());
  loadOlder_->setEnabled(vm_.canLoadOlder());
  spinner_->setVisible(more && vm_.isLoadingOlder());
  cap_->setVisible(!more && vm_.loadedCapReached());
  counts_->setText(countsText(vm_, newestShown_, table_->model()->events().size()));
  error_->setText(QString::fromStdString(vm_.lastError().value_or(std::string())));
  error_->setVisible(vm_.lastError().has_value());
}

void EventsTab::refreshDetail() {
  if (away_) return;
  std::optional<AgentEvent> selected = vm_.selectedEvent();
  if (!selected) {
    if (detail_) {
      RetireWidget(detailScroll_->takeWidget());
      detail_ = nullptr;
    }
    detailScroll_->hide();
    return;
  }
  ModeCapabilities caps = inputs_.caps ? inputs_.caps() : ModeCapabilities{};
  const LocalPolicy* read = inputs_.localPolicy ? inputs_.localPolicy() : nullptr;
  std::optional<LocalPolicy> policy = read ? std::optional<LocalPolicy>(*read) : std::nullopt;
  const tokens::Scheme scheme = ThemePalette::of(this).scheme();
  if (detail_ && detailFor_ == *selected && detailCaps_ == caps && detailPolicy_ == policy &&
      detailScheme_ == scheme) {
    return;
  }
  // The panel's own button may be inside its click.
  if (detail_) RetireWidget(detailScroll_->takeWidget());
  detail_ = new EventDetailPanel(*selected, caps, policy ? &*policy : nullptr, inputs_.onJumpToRule,
                                 inputs_.onAddRulePrefilled, this);
  detailFor_ = *selected;
  detailScheme_ = scheme;
  detailCaps_ = std::move(caps);
  detailPolicy_ = std::move(policy);
  detailScroll_->setWidget(detail_);
  detailScroll_->show();
}

void EventsTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (onScreen_) return;
  onScreen_ = true;
  if (away_) {
    away_ = false;
    sync();
  }
  if (vm_.liveTailEnabled()) {
    followFromNow();
  } else {
    vm_.refresh(kPageSize);
  }
}

void EventsTab::followFromNow() {
  // A stream carries only what happens after it starts: whatever the daemon
  // stored while no stream ran (this tab away, Live off, the daemon
  // restarting) comes with a snapshot taken once the stream runs, so nothing
  // falls between them; the merge keeps one row per event, and the
  // snapshot's success clears the error the ended stream left.
  QPointer<EventsTab> self(this);
  vm_.startTailingAndWaitReady([self] {
    if (self && self->onScreen_) self->vm_.refresh(kPageSize);
  });
}

void EventsTab::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  onScreen_ = false;
  away_ = true;
  vm_.stopTailing();
}

}  // namespace vantorell::menu
