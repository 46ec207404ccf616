/*
 * Opens a save dialog without waiting for it: open() fills it in from the request, shows it and
 * returns, and the answer reaches `done` later through the finished signal.
 */
#include "VantorellMenu/AppKit/SystemSavePanel.h"

#include "VantorellMenu/AppKit/LoopFreeFileDialog.h"

namespace vantorell::menu {
namespace {

void Configure(QFileDialog& dialog, const SavePanelRequest& request) {
  dialog.setWindowTitle(QString::fromStdString(request.message));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QString::fromStdString(request.nameFilter));
  // Completes a name typed without an extension: with "json" here, "rules" comes back as
  // "rules.json".
  dialog.setDefaultSuffix(QString::fromStdString(request.defaultSuffix));
  dialog.selectFile(QString::fromStdString(request.suggestedName));
  dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
}

std::optional<std::string> Chosen(const QFileDialog& dialog) {
  // Cancelling and accepting with nothing selected both give nullopt.
  if (dialog.result() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

}  // namespace

void SystemSavePanel::open(QWidget* window, const SavePanelRequest& request,
                           std::function<void(std::optional<std::string>)> done) {
  auto* dialog = new LoopFreeFileDialog(window);
  Configure(*dialog, request);
  // The dialog is also the connection's context, so the captured pointer cannot outlive it.
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)] {
    if (done) done(Chosen(*dialog));
  });
  dialog->open();
}

}  // namespace vantorell::menu
