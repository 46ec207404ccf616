#include "VantorellMenu/AppKit/OnboardingPicker.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPushButton>

namespace vantorell::menu {
namespace {

OnboardingPicker* g_installed = nullptr;

}  // namespace

OnboardingPicker& OnboardingPicker::current() {
  static SystemOnboardingPicker system;
  return g_installed ? *g_installed : system;
}

void OnboardingPicker::install(OnboardingPicker* picker) { g_installed = picker; }

std::vector<std::string> SystemOnboardingPicker::pick(const Request& request) {
  QFileDialog dialog(parent_);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::ReadOnly, true);  // no new folders from here
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(request.files ? QFileDialog::ExistingFiles : QFileDialog::Directory);
  if (!request.files) dialog.setOption(QFileDialog::ShowDirsOnly, true);
  if (request.files) dialog.setFilter(dialog.filter() | QDir::Hidden);
  dialog.setWindowTitle(request.message);
  dialog.setLabelText(QFileDialog::Accept, request.prompt);
  if (request.home) dialog.setDirectory(QString::fromStdString(*request.home));

  // The dialog offers files or folders; one selection of both is read from
  // its own list views, which are switched to extended selection.
  std::vector<std::string> chosen;
  auto* model = dialog.findChild<QFileSystemModel*>();
  const auto views = dialog.findChildren<QAbstractItemView*>();
  for (QAbstractItemView* view : views) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  if (auto* buttons = dialog.findChild<QDialogButtonBox*>()) {
    if (QPushButton* accept = buttons->button(QDialogButtonBox::Open)) {
      accept->disconnect();
      QObject::connect(accept, &QPushButton::clicked, &dialog, [&] {
        for (QAbstractItemView* view : views) {
          if (!view->isVisible() || !view->selectionModel() || !model) continue;
          for (const QModelIndex& index : view->selectionModel()->selectedRows()) {
            chosen.push_back(model->filePath(index).toStdString());
          }
        }
        if (chosen.empty()) {
          for (const QString& file : dialog.selectedFiles()) chosen.push_back(file.toStdString());
        }
        static_cast<QDialog&>(dialog).done(QDialog::Accepted);
      });
    }
  }
  if (dialog.exec() != QDialog::Accepted) return {};
  if (chosen.empty()) {
    for (const QString& file : dialog.selectedFiles()) chosen.push_back(file.toStdString());
  }
  return chosen;
}

}  // namespace vantorell::menu
