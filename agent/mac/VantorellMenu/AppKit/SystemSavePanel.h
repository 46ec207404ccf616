// The system save panel for exports: the suggested name, the message line,
// the one kind of file offered (JSON unless asked otherwise), and the
// confirming button's title.
#pragma once

#include <functional>

#include "VantorellMenu/ViewModels/PolicyExport.h"

class QWidget;

namespace vantorell::menu {

// Without a loop of its own, so a view that may be built again (or whose
// button is still inside its click) can ask: `done` gets the place (none:
// closed without one) once the user answers. Owned by `window`.
struct SystemSavePanel {
  static void open(QWidget* window, const SavePanelRequest& request,
                   std::function<void(std::optional<std::string>)> done);
};

}  // namespace vantorell::menu
