// The events table's columns and their widths. The path column alone
// stretches; every other column keeps a width of its own (stored by the
// user's drags, else its default). A fitted copy shrinks the fixed columns
// towards their minimums when the table is too narrow, leaving the stored
// widths untouched.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::menu {

enum class EventsColumn { time, process, path, action, source, rule, uploaded };

namespace EventsColumns {
std::string_view rawValue(EventsColumn c);
std::optional<EventsColumn> fromRaw(std::string_view raw);  // exact letter case
std::string_view title(EventsColumn c);
double defaultWidth(EventsColumn c);
double minWidth(EventsColumn c);
inline bool isFlexible(EventsColumn c) { return c == EventsColumn::path; }
inline bool isCentered(EventsColumn c) { return c == EventsColumn::action || c == EventsColumn::rule; }
// Five columns, or seven (with source and uploaded) for the team edition.
std::vector<EventsColumn> visible(bool team);
}  // namespace EventsColumns

// Every visible column takes its width plus this (8 points each side).
inline constexpr double kEventsColumnPadding = 16;

struct EventsColumnBoundary {
  int index = 0;
  EventsColumn target = EventsColumn::time;
  double sign = 1.0;
  friend bool operator==(const EventsColumnBoundary&, const EventsColumnBoundary&) = default;
};
std::vector<EventsColumnBoundary> EventsColumnBoundaries(const std::vector<EventsColumn>& columns);

class EventsColumnLayout {
 public:
  EventsColumnLayout() = default;
  // From the stored form; unknown keys, "path", and widths that are not
  // finite and positive are skipped.
  explicit EventsColumnLayout(const std::map<std::string, double>& dictionary);

  double width(EventsColumn c) const;
  void setWidth(EventsColumn c, double w);  // no clamping; never the path column
  double pathWidth(double total, const std::vector<EventsColumn>& columns) const;
  double minimumTableWidth(const std::vector<EventsColumn>& columns) const;
  double resizedWidth(EventsColumn c, double delta, double total, const std::vector<EventsColumn>& columns) const;
  EventsColumnLayout fitted(double total, const std::vector<EventsColumn>& columns) const;
  std::map<std::string, double> asDictionary() const;

  // Drawn width of a column's content, without its padding.
  double slotWidth(EventsColumn c, double total, const std::vector<EventsColumn>& columns) const;
  // The boundaries' x positions from the table's leading edge (n - 1 of them).
  std::vector<double> separatorXs(double total, const std::vector<EventsColumn>& columns) const;

  friend bool operator==(const EventsColumnLayout&, const EventsColumnLayout&) = default;

 private:
  double fixedSum(const std::vector<EventsColumn>& columns, std::optional<EventsColumn> except = {}) const;
  std::map<EventsColumn, double> widths_;
};

}  // namespace vantorell::menu
