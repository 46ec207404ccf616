#include "VantorellMenu/AppKit/SystemSavePanel.h"

#include <QFileDialog>

namespace vantorell::menu {

std::optional<std::string> SystemSavePanel::choose(const SavePanelRequest& request) {
  QFileDialog dialog(parent_, QString::fromStdString(request.message));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("JSON (*.json)"));
  dialog.setDefaultSuffix(QStringLiteral("json"));
  dialog.selectFile(QString::fromStdString(request.suggestedName));
  dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

}  // namespace vantorell::menu
