// What the network filter enforces when it is not the rules in force: the
// main window's band for a filter that is not running, one behind the state
// published, and one whose stored state does not decode while it keeps older
// rules.
#include <QVBoxLayout>
#include <QWidget>

#include "VantorellMenu/Models/StatusNotices.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Composites/ProtectionNoticeBanner.h"
#include "screens/ScreenKit.h"

namespace vantorell::menu {
namespace {

DaemonStatus FilterStatus(const char* filter, bool versions) {
  DaemonStatus status;
  status.standalone = true;
  status.networkFilter = filter;
  status.networkProtection = "off";
  if (versions) {
    status.networkFilterVersion = 5;
    status.networkStateVersion = 91;
  }
  return status;
}

bool FilterBands(const QString& out) {
  QWidget frame;
  frame.setFixedWidth(1024);
  ThemePalette::apply(&frame, screens::PassScheme());
  auto* column = new QVBoxLayout(&frame);
  column->setContentsMargins(0, 0, 0, 16);
  column->setSpacing(12);
  for (const DaemonStatus& status : {FilterStatus("not_running", false), FilterStatus("stale", true),
                                     FilterStatus("undecodable", true)}) {
    for (const StatusNotice& notice : StatusNoticesOf(status, {"UTC", "en_US"})) {
      if (IsNetworkFilterNotice(notice)) {
        // The band offers the Retry its sentence speaks of.
        ProtectionNoticeBanner::Actions actions;
        actions.onRetry = [] {};
        column->addWidget(new ProtectionNoticeBanner(notice.asProtectionNotice(), std::move(actions), &frame));
      }
    }
  }
  return screens::Save(screens::Grab(frame), out, "main-notices-filter-state");
}

screens::RegisterScreens filterStateScreens("filter-state", [](const QString& out) { return FilterBands(out); });

}  // namespace
}  // namespace vantorell::menu
