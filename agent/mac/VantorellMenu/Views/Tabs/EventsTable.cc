/*
 * Shows the events as a scrolling table: the model holds the events beside a parallel cache of
 * what each cell last drew, a delegate paints the cells from both, and a separate header carries
 * the titles and resize handles. Events arrive either as a full reset through setEvents(), or one
 * by one through insertEvent() and removeLast() between beginLive() and endLive(), which then
 * shifts the painted rows rather than repainting them where it can. Header, rows, separators and
 * handles take their x positions from one column layout fitted to the table's width, and
 * relayout() pushes it to them. Clicks leave as event ids and finished drags as column widths; the
 * selection to highlight comes back in with setEvents().
 */
#include "VantorellMenu/Views/Tabs/EventsTable.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>

#include <algorithm>
#include <cmath>

#include "VantorellMenu/Models/EventDetailRules.h"
#include "VantorellMenu/Models/EventFilters.h"
#include "VantorellMenu/Theme/KitText.h"
#include "VantorellMenu/Theme/SchemePainters.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Utilities/EventTimeFormat.h"
#include "VantorellMenu/Utilities/VisibleText.h"
#include "VantorellMenu/Views/Atoms/Hairline.h"
#include "VantorellMenu/Views/Atoms/PathText.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

constexpr int kHeaderHeight = 26;
// Fixed for every row: gutter() and endLive() multiply it by row counts to get pixel heights, so
// rows of varying height would break both.
constexpr int kRowHeight = 30;
constexpr int kHandleWidth = 8;
// Space on each side of a cell's content. A column is therefore its slot width plus 2 * kPad, in
// the header and in the rows alike.
constexpr double kPad = 8;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The hairlines between the columns, over the full height of `target` (the
// header or the rows, which lie at the same x).
void PaintSeparators(const EventsTable* table, QWidget* target) {
  // Before the first layout with a width there are no meaningful separator positions to draw.
  if (table->tableWidth() <= 0) return;
  QPainter p(target);
  QColor border = ToQColor(ThemePalette::of(target).text().border);
  for (double x : table->separatorXs()) p.fillRect(QRectF(x, 0, HairlineThickness(target), target->height()), border);
}

// Wrapped in markup so that Qt takes the tip as rich text; the escaping keeps the text itself
// literal, and pre-wrap keeps its runs of spaces while still letting long paths wrap.
QString PlainTip(const QString& text) {
  return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace

// Model.

EventsTableModel::EventsTableModel(QObject* parent)
    : QAbstractTableModel(parent),
      zone_(EventTimeFormat::systemTimeZone()),
      locale_(EventTimeFormat::systemLocale()) {}

void EventsTableModel::setEvents(std::vector<AgentEvent> events) {
  beginResetModel();
  events_.assign(std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
  // Keeps drawn_ the same length as events_, entry for entry. Every change of the rows must touch
  // both, or a cell would show another event's text.
  drawn_.assign(events_.size(), {});
  endResetModel();
}

void EventsTableModel::insertEvent(size_t row, AgentEvent event) {
  // A row past the end appends. The clamp comes before beginInsertRows() because Qt must be told
  // the row really used.
  row = std::min(row, events_.size());
  beginInsertRows({}, static_cast<int>(row), static_cast<int>(row));
  events_.insert(events_.begin() + static_cast<std::ptrdiff_t>(row), std::move(event));
  drawn_.emplace(drawn_.begin() + static_cast<std::ptrdiff_t>(row));
  endInsertRows();
}

void EventsTableModel::removeLast(size_t count) {
  count = std::min(count, events_.size());
  // Removing nothing must not reach beginRemoveRows(), whose last row would then lie before its
  // first. With 10 events and a count of 3, the range is rows 7 to 9.
  if (count == 0) return;
  int first = static_cast<int>(events_.size() - count);
  beginRemoveRows({}, first, static_cast<int>(events_.size()) - 1);
  events_.erase(events_.end() - static_cast<std::ptrdiff_t>(count), events_.end());
  drawn_.erase(drawn_.end() - static_cast<std::ptrdiff_t>(count), drawn_.end());
  endRemoveRows();
}

void EventsTableModel::setColumns(std::vector<EventsColumn> columns) {
  if (columns == columns_) return;
  beginResetModel();
  columns_ = std::move(columns);
  endResetModel();
}

void EventsTableModel::setTimeZone(std::string zone, std::string locale) {
  beginResetModel();
  zone_ = std::move(zone);
  locale_ = std::move(locale);
  // The cached time texts were made in the old zone and locale, and their cell widths have not
  // changed, so nothing else would mark them stale.
  forgetDrawn();
  endResetModel();
}

// Const because the delegate calls it while painting, through a const model. It empties the
// entries but keeps one per event.
void EventsTableModel::forgetDrawn() const { drawn_.assign(events_.size(), {}); }

int EventsTableModel::rowCount(const QModelIndex& parent) const {
  // A valid parent means a question about the children of a cell, and a flat table has none.
  return parent.isValid() ? 0 : static_cast<int>(events_.size());
}

int EventsTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QString EventsTableModel::cellText(const AgentEvent& e, EventsColumn c) const {
  switch (c) {
    case EventsColumn::time: return Q(EventTimeFormat::shortText(e.timestamp, zone_, locale_));
    // Names from outside show their invisible characters as escapes: a line
    // feed or a bidi control in a path can neither forge a row nor reorder it.
    case EventsColumn::process: return VisibleText(EventDetail::processDisplay(e));
    case EventsColumn::path: return VisibleText(e.displayTarget());
    case EventsColumn::action: return Q(e.action);
    // Both spellings of the source come down to this prefix test; the row tint and the tag colour
    // in the delegate repeat it and have to agree with it.
    case EventsColumn::source: return e.source.rfind("org_", 0) == 0 ? QStringLiteral("ORG") : QStringLiteral("LOCAL");
    // Rule id 0 stands for no rule and shows as a dash.
    case EventsColumn::rule: return e.ruleID != 0 ? QString::number(e.ruleID) : QStringLiteral("\u2014");
    case EventsColumn::uploaded: return QStringLiteral("\u2014");
  }
  return {};
}

QVariant EventsTableModel::data(const QModelIndex& index, int role) const {
  // Also covers the time before setColumns() has run, when there are rows but no columns.
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  const AgentEvent& e = events_[static_cast<size_t>(index.row())];
  EventsColumn c = columns_[static_cast<size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole: return cellText(e, c);
    case kEventIdRole: return QVariant::fromValue<qlonglong>(e.id);
    case Qt::ToolTipRole:
      // Paths and hosts come from outside: escaped, never read as markup.
      if (c == EventsColumn::time) return PlainTip(Q(EventTimeFormat::fullText(e.timestamp, zone_, locale_)));
      if (c == EventsColumn::path) return PlainTip(VisibleText(e.displayTarget()));
      return {};
    default: return {};
  }
}

// Row drawing.

class RowDelegate : public QStyledItemDelegate {
 public:
  RowDelegate(EventsTable* table) : QStyledItemDelegate(table), table_(table) {}

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* model = table_->model();
    const size_t row = static_cast<size_t>(index.row());
    const AgentEvent& e = model->events()[row];
    EventsColumn c = model->columns()[static_cast<size_t>(index.column())];
    ThemePalette theme = ThemePalette::of(table_);
    // The runs carry the scheme's colours: another scheme draws them anew.
    if (theme.scheme() != scheme_) {
      // Has to come before the reference into the cache is taken below, so that the width test
      // sees the emptied entry.
      model->forgetDrawn();
      scheme_ = theme.scheme();
    }
    QRectF r = option.rect;
    p->save();
    p->fillRect(r, ToQColor(e.source.rfind("org_", 0) == 0 ? theme.rowOrgTint() : theme.rowLocalTint()));
    bool selected = table_->selectedID() == e.id;
    if (selected) {
      p->fillRect(r, ToQColor(tokens::kAccentBlue, 0.1));
      // The accent bar belongs to the row, not to each cell, so only the first column draws it.
      if (index.column() == 0) p->fillRect(QRectF(r.left(), r.top(), 3, r.height()), ToQColor(tokens::kAccentBlue));
    }
    QRectF cell = r.adjusted(kPad, 0, -kPad, 0);
    QFont mono = FontMonoBody();
    QColor dim = ToQColor(theme.text().textDim);
    QColor ink = ToQColor(theme.text().text);
    // What the cell drew at this width before, or nothing yet.
    EventsCellText& drawn = model->drawn(row, c);
    // Compared before the new width is stored on the next line; the other way round every cell
    // would look fresh and never be measured. Text, runs and extent are recomputed only when this
    // is false, so whatever else they depend on (font, scheme, time zone) has to call
    // forgetDrawn().
    const bool fresh = drawn.width == cell.width();
    drawn.width = cell.width();
    auto drawText = [&](const QFont& font, const QColor& color, Qt::Alignment align, Qt::TextElideMode mode) {
      p->setFont(font);
      p->setPen(color);
      if (!fresh) drawn.text = KitFontMetrics(font).elidedText(model->cellText(e, c), mode, cell.width());
      DrawKitText(*p, cell, static_cast<int>(align | Qt::AlignVCenter), drawn.text);
    };
    switch (c) {
      case EventsColumn::time: drawText(mono, dim, Qt::AlignLeft, Qt::ElideRight); break;
      case EventsColumn::process: drawText(mono, ink, Qt::AlignLeft, Qt::ElideMiddle); break;
      case EventsColumn::path: {
        QRect rect = cell.toAlignedRect();
        if (!fresh) drawn.runs = EventsTable::targetRuns(e, theme, rect.width());
        PaintTextRuns(*p, rect, mono, drawn.runs);
        break;
      }
      case EventsColumn::action: {
        // Icon and text are centred as one block. A denial reserves 14 for the 10 wide icon and
        // its gap: with a text 50 wide in a cell of 100, the extent is 65, the block starts 17.5
        // in, and the text starts 14 after that. A text too long for the cell is elided to what
        // the icon leaves, and the block then fills the cell.
        bool denial = IsDenial(e.action);
        QColor colour = ToQColor(denial ? theme.semantic().bad : theme.semantic().ok);
        double iconW = denial ? 10 + 4 : 0;
        if (!fresh) {
          QString text = model->cellText(e, c);
          KitFontMetrics fm(mono);
          drawn.extent = std::min(cell.width(), iconW + fm.horizontalAdvance(text) + 1);
          drawn.text = fm.elidedText(text, Qt::ElideRight, cell.width() - iconW);
        }
        double x = cell.left() + (cell.width() - drawn.extent) / 2;
        if (denial) PaintSymbol(*p, Icons::ban, QRectF(x, cell.center().y() - 5, 10, 10), colour);
        p->setFont(mono);
        p->setPen(colour);
        DrawKitText(*p, QRectF(x + iconW, cell.top(), cell.right() - x - iconW, cell.height()),
                    Qt::AlignLeft | Qt::AlignVCenter, drawn.text);
        break;
      }
      case EventsColumn::source: {
        bool org = e.source.rfind("org_", 0) == 0;
        QColor colour = ToQColor(org ? tokens::kAccentBlue : theme.text().textDim);
        QFont f = SystemFont(9, QFont::DemiBold);
        if (!fresh) {
          drawn.text = model->cellText(e, c);
          // The tag is as wide as its text plus 5 on either side, since the text is centred in it.
          drawn.extent = QFontMetrics(f).horizontalAdvance(drawn.text) + 10;
        }
        QRectF tag(cell.left(), cell.center().y() - 8, drawn.extent, 16);
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(QPen(colour, 0.5));
        p->setBrush(QColor(colour.red(), colour.green(), colour.blue(), 28));
        p->drawRoundedRect(tag, 3, 3);
        p->setFont(f);
        DrawKitText(*p, tag, Qt::AlignCenter, drawn.text);
        break;
      }
      case EventsColumn::rule: drawText(mono, dim, Qt::AlignHCenter, Qt::ElideRight); break;
      case EventsColumn::uploaded: drawText(mono, dim, Qt::AlignLeft, Qt::ElideRight); break;
    }
    p->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(40, kRowHeight); }

 private:
  EventsTable* table_;
  // Empty until the first paint, which therefore clears the cache once. Mutable because paint() is
  // const.
  mutable std::optional<tokens::Scheme> scheme_;
};

// The rows, with the column separators drawn over them in the same pass
// (a widget laid over the rows would repaint with every frame of them).
class RowsView : public QTableView {
 public:
  RowsView(EventsTable* table, QWidget* parent) : QTableView(parent), table_(table) {}

  // Qt puts off an item view's layout after its model changes. This runs the pending one at once,
  // so that scroll values and row positions read afterwards are current; the Qt call is protected,
  // hence the wrapper.
  void layOutNow() {
    if (model()) executeDelayedItemsLayout();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QTableView::paintEvent(event);
    PaintSeparators(table_, viewport());
  }

 private:
  EventsTable* table_;
};

// Header and its handles.

class ResizeHandle : public QWidget {
 public:
  ResizeHandle(EventsTable* table, EventsColumnBoundary boundary, QWidget* parent)
      : QWidget(parent), table_(table), boundary_(boundary) {
    setFixedSize(kHandleWidth, kHeaderHeight);
    setCursor(Qt::SplitHCursor);
    setObjectName(QStringLiteral("resize-") + QString::fromUtf8(EventsColumns::rawValue(boundary.target).data()));
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // Global coordinates, because the drag moves this handle along with its column; a position
    // relative to the handle would shift under the pointer.
    pressX_ = e->globalPosition().x();
    dragging_ = false;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!pressX_) return;
    double dx = e->globalPosition().x() - *pressX_;
    // Movement under one pixel does not start a drag, so a plain click changes nothing. Once
    // started, small distances do pass: after a press at 200 and a move to 215, going back to
    // 200.2 still reports 0.2, which lets the column return to its old width.
    if (!dragging_ && std::abs(dx) < 1) return;
    dragging_ = true;
    table_->dragChanged(boundary_, dx);
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    // Only a press that became a drag ends one, so a click never reaches the width store.
    if (dragging_) table_->dragEnded();
    pressX_.reset();
    dragging_ = false;
  }

 private:
  EventsTable* table_;
  EventsColumnBoundary boundary_;
  std::optional<double> pressX_;
  bool dragging_ = false;
};

class Header : public QWidget {
 public:
  explicit Header(EventsTable* table, QWidget* parent) : QWidget(parent), table_(table) {
    setFixedHeight(kHeaderHeight);
  }

  // Handles are moved, not rebuilt, while their boundaries stay the same:
  // the one under the pointer must survive the drag it is running.
  void rebuild() {
    std::vector<EventsColumnBoundary> bounds;
    std::vector<double> xs;
    if (table_->tableWidth() > 0) {
      xs = table_->handleXs();
      bounds = EventsColumnBoundaries(table_->columns());
      // Keeps one x for each handle, which the indexing in the last loop relies on.
      bounds.resize(std::min(xs.size(), bounds.size()));
    }
    if (bounds != bounds_) {
      // Deleted later, not at once: rebuild() can be running inside a handle's own mouse event, by
      // way of dragChanged() and relayout().
      for (ResizeHandle* h : handles_) h->deleteLater();
      handles_.clear();
      for (const EventsColumnBoundary& b : bounds) {
        handles_.push_back(new ResizeHandle(table_, b, this));
        // A child added to a parent that is already visible stays hidden until it is shown.
        handles_.back()->show();
      }
      bounds_ = bounds;
    }
    for (size_t i = 0; i < handles_.size(); ++i) handles_[i]->move(static_cast<int>(std::lround(xs[i])), 0);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    ThemePalette theme = ThemePalette::of(this);
    p.fillRect(rect(), ToQColor(theme.surface().bgAlt));
    QFont f = FontLabel();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    p.setFont(f);
    p.setPen(ToQColor(theme.text().textDim));
    EventsColumnLayout shown = table_->shownLayout();
    double total = table_->contentWidth(shown);
    double x = 0;
    for (EventsColumn c : table_->columns()) {
      double w = shown.slotWidth(c, total, table_->columns());
      Qt::Alignment align = EventsColumns::isCentered(c) ? Qt::AlignHCenter : Qt::AlignLeft;
      DrawKitText(p, QRectF(x + kPad, 0, w, height()), static_cast<int>(align | Qt::AlignVCenter),
                  QString::fromUtf8(EventsColumns::title(c).data()));
      // The same step as the column widths set in relayout(): a slot of 100 has its title at x + 8
      // and puts the next column at x + 116.
      x += w + 2 * kPad;
    }
    // PaintSeparators() opens a painter of its own on this widget, and Qt allows one active
    // painter per device.
    p.end();
    PaintSeparators(table_, this);
  }

 private:
  EventsTable* table_;
  std::vector<EventsColumnBoundary> bounds_;
  std::vector<ResizeHandle*> handles_;
};

// The table.

EventsTable::EventsTable(EventsColumnLayout stored, StoreWidths store, QWidget* parent)
    : QWidget(parent), layout_(std::move(stored)), store_(std::move(store)) {
  setMinimumWidth(0);
  // Parent of both header and rows, so the two share an x origin and can be wider than the table
  // itself, which then clips them.
  content_ = new QWidget(this);
  header_ = new Header(this, content_);
  model_ = new EventsTableModel(this);
  view_ = new RowsView(this, content_);
  view_->setObjectName(QStringLiteral("events-table"));
  view_->setModel(model_);
  // The view does not take ownership of its delegate; the table does, as its parent.
  view_->setItemDelegate(new RowDelegate(this));
  view_->horizontalHeader()->hide();
  view_->verticalHeader()->hide();
  view_->verticalHeader()->setDefaultSectionSize(kRowHeight);
  view_->setShowGrid(false);
  view_->setFrameShape(QFrame::NoFrame);
  // The view's own selection is unused. The delegate highlights the event whose id is
  // selectedID(), which follows the event when rows are inserted above it.
  view_->setSelectionMode(QAbstractItemView::NoSelection);
  view_->setFocusPolicy(Qt::NoFocus);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Scroll values are then pixels, and 0 means that the first row is fully at the top, which the
  // live path tests for.
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setMouseTracking(true);
  // The rows paint on the view's own ground, which follows the scheme.
  auto* painters = new SchemePainters(this);
  painters->add([this](const ThemePalette& theme) {
    QPalette pal = view_->palette();
    pal.setColor(QPalette::Base, ToQColor(theme.surface().bg));
    view_->setPalette(pal);
  });
  connect(view_, &QTableView::clicked, this, [this](const QModelIndex& index) {
    emit rowClicked(index.data(EventsTableModel::kEventIdRole).toLongLong());
  });
}

void EventsTable::setColumns(std::vector<EventsColumn> columns) {
  // Callers may pass the same columns again and again; stopping here spares a model reset and a
  // layout each time.
  if (columns == columns_) return;
  columns_ = std::move(columns);
  model_->setColumns(columns_);
  relayout();
}

void EventsTable::setEvents(std::vector<AgentEvent> events, std::optional<int64_t> selectedID) {
  selected_ = selectedID;
  model_->setEvents(std::move(events));
  // The row count decides whether the scroll bar needs a gutter, and with it the width left for
  // the columns.
  relayout();
}

std::vector<TextRun> EventsTable::targetRuns(const AgentEvent& e, const ThemePalette& theme, int width) {
  if (e.remoteHost.empty()) return PathText::layout(VisibleText(e.targetPath), theme, width);
  return NetworkTargetText::layout(VisibleText(e.targetPath), VisibleText(e.remoteHost), FontMonoBody(), theme, width);
}

void EventsTable::insertEvent(size_t row, AgentEvent event) {
  if (live_) {
    // The painted rows can be moved down in one piece only if the new ones form an unbroken block
    // at the top. Insertions at row 0 and then row 1 keep that; with two in, one at row 5 leaves
    // old rows above it and forces a full repaint.
    if (row > static_cast<size_t>(live_->inserted)) live_->shifts = false;
    ++live_->inserted;
  }
  model_->insertEvent(row, std::move(event));
}

void EventsTable::removeLast(size_t count) {
  if (live_ && count > 0 && !model_->events().empty()) live_->removed = true;
  model_->removeLast(count);
}

void EventsTable::beginLive() {
  QWidget* rows = view_->viewport();
  // The view counts as shiftable only when it starts at the very top. Whether updates were on is
  // remembered, so that a hold set by someone else is not lifted at the end.
  live_ = Live{view_->verticalScrollBar()->value() == 0, false, rows->updatesEnabled(), 0, rows->size()};
  // Qt repaints the whole viewport for every row inserted: held back here,
  // the run decides at its end what must be drawn.
  if (live_->updating) rows->setAttribute(Qt::WA_UpdatesDisabled, true);
}

void EventsTable::endLive() {
  if (!live_) return;
  // Both steps run while painting is still held and live_ is still set: a relayout can then mark
  // the run as not shiftable, and the scroll position tested below is the settled one.
  refit();
  layOutNow();
  Live live = *live_;
  live_.reset();
  if (!live.updating) return;
  QWidget* rows = view_->viewport();
  // Clearing the attribute directly lifts the hold without the full update that
  // setUpdatesEnabled(true) would bring, leaving the choice to the branch below.
  rows->setAttribute(Qt::WA_UpdatesDisabled, false);
  const int dy = live.inserted * kRowHeight;
  // Rows that left at the end were out of sight when the rows still shown
  // reach past the bottom.
  const bool tailHidden = !live.removed || model_->rowCount() * kRowHeight >= rows->height();
  // Two new rows give a dy of 60: in a viewport 600 high the pixels move down by 60 and just the
  // top 60 are painted. With removed rows this holds only if the remaining ones still fill the
  // view: 25 rows reach 750, but 15 end at 450 and would leave old rows painted below them. A
  // changed size, a scrolled view or a dy of the full height also repaints everything.
  if (live.shifts && tailHidden && rows->size() == live.viewport && view_->verticalScrollBar()->value() == 0 &&
      dy < rows->height()) {
    // Exposes, and so paints, just the strip of the new rows.
    if (dy > 0) rows->scroll(0, dy);
  } else {
    rows->update();
  }
}

// A fitted copy, worked out anew on each call. Resizing the window therefore never alters layout_,
// and the widths the user chose return when there is room again.
EventsColumnLayout EventsTable::shownLayout() const { return layout_.fitted(tableWidth_, columns_); }

// Never below the columns' minimum: at a table width of 500 with a minimum of 620, the content is
// 620 wide and its right end is cut off.
double EventsTable::contentWidth(const EventsColumnLayout& layout) const {
  return std::max(tableWidth_, layout.minimumTableWidth(columns_));
}

std::vector<double> EventsTable::separatorXs() const {
  EventsColumnLayout shown = shownLayout();
  return shown.separatorXs(contentWidth(shown), columns_);
}

std::vector<double> EventsTable::handleXs() const {
  EventsColumnLayout shown = shownLayout();
  double total = contentWidth(shown);
  std::vector<double> out;
  // Centres the handle on its separator but keeps it inside the content: a separator at 120 gives
  // 116, while one at the right edge of 500 gives 492 instead of 496.
  for (double x : shown.separatorXs(total, columns_)) out.push_back(std::min(x - kHandleWidth / 2.0, total - kHandleWidth));
  return out;
}

void EventsTable::dragChanged(const EventsColumnBoundary& boundary, double translation) {
  // Taken at the first move and kept for the whole drag. The translation is measured from the
  // press, so each call starts again from this layout; applying it to the current one would add
  // the distance up.
  if (!dragStart_) dragStart_ = DragStart{shownLayout(), layout_};
  const EventsColumnLayout& shown = dragStart_->shown;
  double w = shown.resizedWidth(boundary.target, translation * boundary.sign, contentWidth(shownLayout()), columns_);
  // Back at the width it started with, the drag restores the stored layout rather than the fitted
  // one, so dragEnded() sees no change and stores nothing. Any other width adopts all the widths
  // as shown, with the target's replaced.
  if (w == shown.width(boundary.target)) {
    layout_ = dragStart_->stored;
  } else {
    layout_ = shown;
    layout_.setWidth(boundary.target, w);
  }
  relayout();
}

void EventsTable::dragEnded() {
  // Compared before dragStart_ is cleared. Widths are stored once here, not on every move.
  bool changed = dragStart_ && !(layout_ == dragStart_->stored);
  dragStart_.reset();
  if (changed && store_) store_(layout_.asDictionary());
}

void EventsTable::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void EventsTable::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Cached elisions and extents were measured with the old font, at cell widths that may well stay
  // the same.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) model_->forgetDrawn();
}

void EventsTable::layOutNow() { static_cast<RowsView*>(view_)->layOutNow(); }

// Worked out from the row count, not from the scroll bar, whose state may lag until the view is
// laid out. At a height of 626 the rows have 600: 20 rows fit exactly and need no gutter, 21 do.
int EventsTable::gutter() const {
  // The rows' scroll bar gets a gutter of its own right of the columns, so
  // it never covers the last column.
  bool scrolls = model_->rowCount() * kRowHeight > height() - kHeaderHeight;
  return scrolls ? view_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
}

void EventsTable::refit() {
  // Lays out again only if the gutter came or went, so a live run that leaves the width alone
  // skips the work.
  if (width() > 0 && std::max(0, width() - gutter()) != tableWidth_) relayout();
}

void EventsTable::relayout() {
  // Column widths may change here, so pixels painted before can no longer just be moved.
  if (live_) live_->shifts = false;
  int gutter = this->gutter();
  // Set first, since the fitted layout, the content width and the handle positions below all read
  // it. Without a width yet, the last value stands.
  if (width() > 0) tableWidth_ = std::max(0, width() - gutter);
  EventsColumnLayout shown = shownLayout();
  double total = contentWidth(shown);
  int contentW = tableWidth_ > 0 ? static_cast<int>(std::lround(total)) : width();
  // The gutter is added to the content and the rows but not to the header, which puts the scroll
  // bar to the right of the last column.
  content_->setGeometry(0, 0, contentW + gutter, height());
  header_->setGeometry(0, 0, contentW, kHeaderHeight);
  view_->setGeometry(0, kHeaderHeight, contentW + gutter, std::max(0, height() - kHeaderHeight));
  for (size_t i = 0; i < columns_.size(); ++i) {
    view_->setColumnWidth(static_cast<int>(i),
                          static_cast<int>(std::lround(shown.slotWidth(columns_[i], total, columns_) + 2 * kPad)));
  }
  header_->rebuild();
  header_->update();
  // Has no effect during a live run, where updates are held; endLive() then repaints, because
  // shifts was cleared above.
  view_->viewport()->update();
}

}  // namespace vantorell::menu
