// The system save panel for exports: the suggested name, the message line,
// JSON only, and the confirming button's title.
#pragma once

#include <functional>

#include "VantorellMenu/ViewModels/PolicyExport.h"

class QWidget;

namespace vantorell::menu {

class SystemSavePanel : public SavePanel {
 public:
  explicit SystemSavePanel(QWidget* parent) : parent_(parent) {}
  std::optional<std::string> choose(const SavePanelRequest& request) override;
  // The same panel without a loop of its own, for a view that may be built
  // again while it is up: `done` gets the place (none: closed without one)
  // once the user answers. Owned by `window`.
  static void open(QWidget* window, const SavePanelRequest& request,
                   std::function<void(std::optional<std::string>)> done);

 private:
  QWidget* parent_;
};

}  // namespace vantorell::menu
