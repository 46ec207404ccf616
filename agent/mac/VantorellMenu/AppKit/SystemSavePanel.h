// The system save panel for exports: the suggested name, the message line,
// JSON only, and the confirming button's title.
#pragma once

#include "VantorellMenu/ViewModels/PolicyExport.h"

class QWidget;

namespace vantorell::menu {

class SystemSavePanel : public SavePanel {
 public:
  explicit SystemSavePanel(QWidget* parent) : parent_(parent) {}
  std::optional<std::string> choose(const SavePanelRequest& request) override;

 private:
  QWidget* parent_;
};

}  // namespace vantorell::menu
