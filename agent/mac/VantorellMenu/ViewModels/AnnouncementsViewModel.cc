/*
 * Each refresh replaces the whole snapshot and emits changed(), even when nothing differs.
 */
#include "VantorellMenu/ViewModels/AnnouncementsViewModel.h"

namespace vantorell::menu {

AnnouncementsViewModel::AnnouncementsViewModel(AnnouncementCache cache, QObject* parent)
    : QObject(parent), cache_(std::move(cache)) {
  // This emit precedes any connection, so the owner must read snapshot() once itself.
  refresh();
  timer_.setInterval(kReloadSeconds * 1000);
  connect(&timer_, &QTimer::timeout, this, &AnnouncementsViewModel::refresh);
  timer_.start();
}

void AnnouncementsViewModel::refresh() {
  snapshot_ = cache_.load();
  emit changed();
}

}  // namespace vantorell::menu
