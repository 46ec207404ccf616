// The short list of recent events in the popover: one line per event (the
// first 15) with the decision's icon, the target and how long ago, or one
// grey line when there is nothing to show. It renders what it is given.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "VantorellMenu/Models/AgentEvent.h"

namespace vantorell::menu {

class RecentEventsPreview : public QWidget {
  Q_OBJECT

 public:
  static constexpr size_t kMaxLines = 15;
  static QString emptyText() { return tr("No recent blocks or rule matches"); }
  // In place of the events when none was read and the last read failed.
  static QString unreadText() { return tr("Recent activity can\u2019t be read right now"); }
  // Under the events shown when the last read failed: they may not be the latest.
  static QString notCurrentText() {
    return tr("Recent activity can\u2019t be read right now; these are the last events read.");
  }

  // `nowUnix` fixes the clock for the relative times (tests, screenshots);
  // by default each line reads the current time when it is built. `unread`:
  // the last read failed, so no events is not "none".
  explicit RecentEventsPreview(const std::vector<AgentEvent>& events, QWidget* parent = nullptr,
                               int64_t nowUnix = 0, bool unread = false);

  // The decision icon's symbol for an action (exact, case-sensitive).
  static QString iconSymbol(const std::string& action);
  static QString relativeTime(const std::string& timestamp, int64_t nowUnix);

  // One entry per line shown: the icon's symbol, the target text, the time.
  struct Line {
    QString symbol, target, time;
  };
  const std::vector<Line>& lines() const { return lines_; }

 private:
  std::vector<Line> lines_;
};

}  // namespace vantorell::menu
