// The popover's "MONITORED" section: a title line ("live", or "live · stale")
// and one collapsible row per AI-tool instance with its badge, name, root
// pid, row count, recent denials and live dot; a click shows or hides up to
// three of its processes. The expansion choices belong to the host, which
// keeps them across rebuilds; rows taller than the cap scroll.
#pragma once

#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VantorellMenu/Models/AgentBuckets.h"
#include "VantorellMenu/Theme/ThemePalette.h"

namespace vantorell::menu {

// A vertical scroll box as tall as its content up to `maxHeight`. Its
// scroll bar is a slim handle in the scheme's faint text colour on no track,
// with its own room beside the content (never over the rows' right column).
class CappedScrollBox : public QScrollArea {
  Q_OBJECT

 public:
  static constexpr int kBarWidth = 6;

  CappedScrollBox(QWidget* content, int maxHeight, const ThemePalette& theme, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  int maxHeight_;
};

class MonitoredAgentsList : public QWidget {
  Q_OBJECT

 public:
  struct Input {
    std::vector<AgentBucket> buckets;
    std::set<std::string> initiallyExpanded;
    std::optional<std::string> staleSuffix;
    std::optional<int> listMaxHeight;
    // The daemon's list was cut: a line under the rows says so.
    bool moreNotShown = false;
  };
  static constexpr const char* kMoreNotShownLine = "More processes are watched than listed here.";
  // `userChoice` is read now; `onToggle` receives a bucket's key and its new
  // expansion when a row with processes is clicked.
  MonitoredAgentsList(const Input& input, const std::map<WatchGroupKey, bool>& userChoice,
                      std::function<void(const WatchGroupKey&, bool)> onToggle, const ThemePalette& theme,
                      QWidget* parent = nullptr);
};

}  // namespace vantorell::menu
