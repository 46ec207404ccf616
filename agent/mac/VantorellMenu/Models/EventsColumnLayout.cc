/*
 * Holds the column table and computes the events table's geometry from it. Widths start as a
 * stored dictionary or the defaults, change through setWidth, and go back out through
 * asDictionary. The path column never has a stored width: it gets what the total leaves after
 * padding and the fixed columns. The resizing and fitting methods return results without altering
 * the layout they are called on, so a caller has to store a dragged width itself and has to draw
 * from the fitted copy for the shrinking to show.
 */
#include "VantorellMenu/Models/EventsColumnLayout.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantorell::menu {
namespace {

struct ColumnShape {
  EventsColumn column;
  std::string_view raw, title;
  double defaultWidth, minWidth;
};

// Rows must stay in the order of the EventsColumn enumerators, because Shape uses the enumerator's
// value as the index. A row out of place would give one column another's title and widths.
constexpr std::array<ColumnShape, 7> kColumnShapes = {{
    {EventsColumn::time, "time", "TIME", 84, 60},
    {EventsColumn::process, "process", "PROCESS", 130, 80},
    {EventsColumn::path, "path", "PATH", 200, 140},
    {EventsColumn::action, "action", "ACTION", 90, 70},
    {EventsColumn::source, "source", "SOURCE", 70, 56},
    {EventsColumn::rule, "rule", "RULE", 70, 56},
    {EventsColumn::uploaded, "uploaded", "UPLOADED", 80, 64},
}};

const ColumnShape& Shape(EventsColumn c) { return kColumnShapes[static_cast<size_t>(c)]; }
// The layout arithmetic uses this floor, not the path row's minWidth above; the two are equal and
// have to be changed together.
constexpr double kPathMin = 140;

}  // namespace

namespace EventsColumns {
std::string_view rawValue(EventsColumn c) { return Shape(c).raw; }
std::optional<EventsColumn> fromRaw(std::string_view raw) {
  for (const ColumnShape& s : kColumnShapes) {
    if (s.raw == raw) return s.column;
  }
  return std::nullopt;
}
std::string_view title(EventsColumn c) { return Shape(c).title; }
double defaultWidth(EventsColumn c) { return Shape(c).defaultWidth; }
double minWidth(EventsColumn c) { return Shape(c).minWidth; }
std::vector<EventsColumn> visible(bool team) {
  using C = EventsColumn;
  if (team) return {C::time, C::process, C::path, C::action, C::source, C::rule, C::uploaded};
  return {C::time, C::process, C::path, C::action, C::rule};
}
}  // namespace EventsColumns

// Pairs each gap between columns with the fixed column a drag there resizes. Left of the path that
// is the column before the gap, growing as the pointer moves right (1.0); from the path onwards it
// is the column after, growing as it moves left (-1.0). For time, process, path, action, rule, k
// is 2 and the targets are time, process, action, rule. Without a path column k stays at the size,
// so each gap targets the column before it.
std::vector<EventsColumnBoundary> EventsColumnBoundaries(const std::vector<EventsColumn>& columns) {
  std::vector<EventsColumnBoundary> out;
  if (columns.size() < 2) return out;
  size_t k = columns.size();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (EventsColumns::isFlexible(columns[i])) {
      k = i;
      break;
    }
  }
  for (size_t j = 0; j + 1 < columns.size(); ++j) {
    if (j < k) {
      out.push_back({static_cast<int>(j), columns[j], 1.0});
    } else {
      out.push_back({static_cast<int>(j), columns[j + 1], -1.0});
    }
  }
  return out;
}

EventsColumnLayout::EventsColumnLayout(const std::map<std::string, double>& dictionary) {
  for (const auto& [key, value] : dictionary) {
    std::optional<EventsColumn> c = EventsColumns::fromRaw(key);
    // A hand-edited or damaged preference must not collapse or poison the
    // table's arithmetic.
    if (!c || EventsColumns::isFlexible(*c) || !std::isfinite(value) || value <= 0) continue;
    widths_[*c] = value;
  }
}

// For the path this is just its default of 200, since no width is ever stored for it; slotWidth
// gives the drawn one.
double EventsColumnLayout::width(EventsColumn c) const {
  auto it = widths_.find(c);
  return it == widths_.end() ? EventsColumns::defaultWidth(c) : it->second;
}

void EventsColumnLayout::setWidth(EventsColumn c, double w) {
  if (!EventsColumns::isFlexible(c)) widths_[c] = w;
}

double EventsColumnLayout::fixedSum(const std::vector<EventsColumn>& columns, std::optional<EventsColumn> except) const {
  double s = 0;
  for (EventsColumn c : columns) {
    // An empty optional equals no column, so leaving out `except` excludes nothing.
    if (!EventsColumns::isFlexible(c) && c != except) s += width(c);
  }
  return s;
}

// Example with the five columns at default widths and a total of 800: 800 - 80 padding - 374 fixed
// = 346. Under a total of 594, which is minimumTableWidth here, the result stays at 140.
double EventsColumnLayout::pathWidth(double total, const std::vector<EventsColumn>& columns) const {
  return std::max(total - kEventsColumnPadding * static_cast<double>(columns.size()) - fixedSum(columns), kPathMin);
}

double EventsColumnLayout::minimumTableWidth(const std::vector<EventsColumn>& columns) const {
  return kEventsColumnPadding * static_cast<double>(columns.size()) + fixedSum(columns) + kPathMin;
}

// Gives the width after a drag, keeping the path at 140 or more. With the five default columns in
// 800, process has room for 800 - 80 - 244 - 140 = 336, so a delta of 300 stops at 336 and one of
// -100 stops at its minimum, 80. If the room is below the minimum, the minimum wins.
double EventsColumnLayout::resizedWidth(EventsColumn c, double delta, double total,
                                        const std::vector<EventsColumn>& columns) const {
  if (EventsColumns::isFlexible(c)) return width(c);
  double room = total - kEventsColumnPadding * static_cast<double>(columns.size()) - fixedSum(columns, c) - kPathMin;
  double upper = std::max(room, EventsColumns::minWidth(c));
  double proposed = std::max(EventsColumns::minWidth(c), width(c) + delta);
  return std::min(upper, proposed);
}

EventsColumnLayout EventsColumnLayout::fitted(double total, const std::vector<EventsColumn>& columns) const {
  if (total <= 0) return *this;
  double available = total - kEventsColumnPadding * static_cast<double>(columns.size()) - kPathMin;
  std::vector<EventsColumn> fixed;
  for (EventsColumn c : columns) {
    if (!EventsColumns::isFlexible(c)) fixed.push_back(c);
  }
  if (fixed.empty()) return *this;
  double s = fixedSum(columns);
  if (available >= s) return *this;
  double floors = 0;
  // A width already stored below its minimum is its own floor, so fitting never widens a column.
  for (EventsColumn c : fixed) floors += std::min(EventsColumns::minWidth(c), width(c));
  // The share of each column's slack above its floor that survives. Five default columns in 540
  // leave 320 for the fixed ones; with floors of 266 and a sum of 374 the ratio is 54 / 108 = 0.5,
  // so time becomes 60 + 0.5 * 24 = 72. The divisor is positive here because available lies above
  // floors and below s. At ratio 0 the columns stop at their floors, even if the table still
  // overruns the total.
  double ratio = available <= floors ? 0 : (available - floors) / (s - floors);
  EventsColumnLayout copy = *this;
  for (EventsColumn c : fixed) {
    double lo = std::min(EventsColumns::minWidth(c), width(c));
    copy.setWidth(c, lo + ratio * (width(c) - lo));
  }
  return copy;
}

std::map<std::string, double> EventsColumnLayout::asDictionary() const {
  std::map<std::string, double> out;
  // Columns still at their default are left out, so they follow the default again when reloaded.
  for (const auto& [c, w] : widths_) out[std::string(EventsColumns::rawValue(c))] = w;
  return out;
}

double EventsColumnLayout::slotWidth(EventsColumn c, double total, const std::vector<EventsColumn>& columns) const {
  if (!EventsColumns::isFlexible(c)) return width(c);
  return pathWidth(std::max(total, minimumTableWidth(columns)), columns);
}

// Sums slots and padding from the left; the last column's right edge is not a boundary. Five
// default columns in 800 give 100, 246, 608 and 714.
std::vector<double> EventsColumnLayout::separatorXs(double total, const std::vector<EventsColumn>& columns) const {
  std::vector<double> xs;
  double x = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    x += slotWidth(columns[i], total, columns) + kEventsColumnPadding;
    if (i + 1 < columns.size()) xs.push_back(x);
  }
  return xs;
}

}  // namespace vantorell::menu
