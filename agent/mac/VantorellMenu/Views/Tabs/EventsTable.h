// The events table: a header of fixed sections with 8×26 resize handles on
// the column boundaries, hairline separators over header and rows, and a
// QTableView over the displayed events as last handed in. Only the path
// column stretches; the table never scrolls sideways and clips what does not
// fit. A drag follows the pointer from the layout shown when it began and
// writes the widths once, at its end, when they changed.
#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/AgentEvent.h"
#include "VantorellMenu/Models/EventsColumnLayout.h"
#include "VantorellMenu/Views/Atoms/PathText.h"

class QTableView;

namespace vantorell::menu {

class ThemePalette;

inline constexpr size_t kEventsColumnCount = static_cast<size_t>(EventsColumn::uploaded) + 1;

// What one cell last drew: the text as elided (or the path cell's runs) at
// the width it had, kept until the width, the fonts, the scheme or the row
// change. Painting a frame then shapes nothing it shaped before.
struct EventsCellText {
  double width = -1;  // none yet
  QString text;
  std::vector<TextRun> runs;
  double extent = 0;  // the action's icon and text, the source's tag
};

class EventsTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kEventIdRole = Qt::UserRole + 1;
  explicit EventsTableModel(QObject* parent = nullptr);

  void setEvents(std::vector<AgentEvent> events);
  // A live event at `row`, and rows leaving at the end: each costs the rows
  // it touches, not the table.
  void insertEvent(size_t row, AgentEvent event);
  void removeLast(size_t count);
  void setColumns(std::vector<EventsColumn> columns);
  const std::deque<AgentEvent>& events() const { return events_; }
  const std::vector<EventsColumn>& columns() const { return columns_; }
  void setTimeZone(std::string zone, std::string locale);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // The cell's text as drawn (the path cell: the display target).
  QString cellText(const AgentEvent& e, EventsColumn c) const;

  // What the cell of `row` in column `c` last drew, held beside the row so
  // that it comes and goes with it.
  EventsCellText& drawn(size_t row, EventsColumn c) const { return drawn_[row][static_cast<size_t>(c)]; }
  // Forgets every cell's drawing (another scheme or font).
  void forgetDrawn() const;

 private:
  std::deque<AgentEvent> events_;
  mutable std::deque<std::array<EventsCellText, kEventsColumnCount>> drawn_;
  std::vector<EventsColumn> columns_;
  std::string zone_, locale_;
};

class EventsTable : public QWidget {
  Q_OBJECT

 public:
  using StoreWidths = std::function<void(const std::map<std::string, double>&)>;

  EventsTable(EventsColumnLayout stored, StoreWidths store, QWidget* parent = nullptr);

  void setColumns(std::vector<EventsColumn> columns);
  void setEvents(std::vector<AgentEvent> events, std::optional<int64_t> selectedID);
  void insertEvent(size_t row, AgentEvent event);
  void removeLast(size_t count);
  // Lays the columns out again after rows came or went, when the scroll
  // bar's gutter appeared or went; otherwise nothing moves.
  void refit();

  // Lays out the rows that came or went now, so that they are painted with
  // the next frame and not again a turn later.
  void layOutNow();

  // A run of live rows: between the two, rows come and go unseen; at its end
  // they are laid out and shown. When every new row landed on top of a view
  // scrolled to the top and nothing else moved, the rows already drawn are
  // shifted down on screen and only the new ones are painted.
  void beginLive();
  void endLive();

  const EventsColumnLayout& storedLayout() const { return layout_; }
  EventsColumnLayout shownLayout() const;
  double tableWidth() const { return tableWidth_; }
  double contentWidth(const EventsColumnLayout& layout) const;
  const std::vector<EventsColumn>& columns() const { return columns_; }
  std::vector<double> separatorXs() const;
  // Left edges of the handles, one per boundary.
  std::vector<double> handleXs() const;
  QTableView* view() const { return view_; }
  EventsTableModel* model() const { return model_; }
  std::optional<int64_t> selectedID() const { return selected_; }

  // The path cell of `e` at `width`: the kit's path or network-target runs.
  static std::vector<TextRun> targetRuns(const AgentEvent& e, const ThemePalette& theme, int width);

  // The column drag, as the handles report it.
  void dragChanged(const EventsColumnBoundary& boundary, double translation);
  void dragEnded();

 signals:
  void rowClicked(int64_t id);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void relayout();
  int gutter() const;

  EventsColumnLayout layout_;
  StoreWidths store_;
  std::vector<EventsColumn> columns_;
  double tableWidth_ = 0;
  struct DragStart {
    EventsColumnLayout shown, stored;
  };
  std::optional<DragStart> dragStart_;
  std::optional<int64_t> selected_;
  struct Live {
    bool shifts;   // every row so far came in on top of the view at its top
    bool removed;  // rows left at the end
    bool updating; // the rows' viewport took updates when the run began
    int inserted;
    QSize viewport;
  };
  std::optional<Live> live_;
  class Header* header_;
  QTableView* view_;
  EventsTableModel* model_;
  QWidget* content_;
};

}  // namespace vantorell::menu
