// The main window's service announcement: the announcements cache as last
// loaded, reloaded every 300 seconds while the window lives (no file
// watching). A failed load clears the snapshot, so an unreadable cache takes
// the banner away at the next reload.
#pragma once

#include <QObject>
#include <QTimer>

#include <optional>
#include <string>

#include "VantorellMenu/Models/Announcement.h"

namespace vantorell::menu {

class AnnouncementsViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr int kReloadSeconds = 300;

  // Loads at once, then starts the reload timer.
  explicit AnnouncementsViewModel(AnnouncementCache cache = AnnouncementCache(), QObject* parent = nullptr);

  const std::optional<AnnouncementSnapshot>& snapshot() const { return snapshot_; }
  void refresh();

 signals:
  void changed();

 private:
  AnnouncementCache cache_;
  std::optional<AnnouncementSnapshot> snapshot_;
  QTimer timer_;
};

}  // namespace vantorell::menu
