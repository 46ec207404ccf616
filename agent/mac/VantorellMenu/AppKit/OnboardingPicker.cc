#include "VantorellMenu/AppKit/OnboardingPicker.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPushButton>

#include <memory>

namespace vantorell::menu {
namespace {

OnboardingPicker* g_installed = nullptr;

}  // namespace

OnboardingPicker& OnboardingPicker::current() {
  static SystemOnboardingPicker system;
  return g_installed ? *g_installed : system;
}

void OnboardingPicker::install(OnboardingPicker* picker) { g_installed = picker; }

void SystemOnboardingPicker::pick(const Request& request, Chosen done) {
  auto* dialog = new QFileDialog(request.window);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setOption(QFileDialog::ReadOnly, true);  // no new folders from here
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(request.files ? QFileDialog::ExistingFiles : QFileDialog::Directory);
  if (!request.files) dialog->setOption(QFileDialog::ShowDirsOnly, true);
  if (request.files) dialog->setFilter(dialog->filter() | QDir::Hidden);
  dialog->setWindowTitle(request.message);
  dialog->setLabelText(QFileDialog::Accept, request.prompt);
  if (request.home) dialog->setDirectory(QString::fromStdString(*request.home));

  // The dialog offers files or folders; one selection of both is read from
  // its own list views, which are switched to extended selection.
  auto chosen = std::make_shared<std::vector<std::string>>();
  auto* model = dialog->findChild<QFileSystemModel*>();
  const auto views = dialog->findChildren<QAbstractItemView*>();
  for (QAbstractItemView* view : views) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) {
    if (QPushButton* accept = buttons->button(QDialogButtonBox::Open)) {
      accept->disconnect();
      QObject::connect(accept, &QPushButton::clicked, dialog, [dialog, chosen, model, views] {
        for (QAbstractItemView* view : views) {
          if (!view->isVisible() || !view->selectionModel() || !model) continue;
          for (const QModelIndex& index : view->selectionModel()->selectedRows()) {
            chosen->push_back(model->filePath(index).toStdString());
          }
        }
        static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
      });
    }
  }
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen, done = std::move(done)](int result) {
    if (result != QDialog::Accepted) chosen->clear();
    if (result == QDialog::Accepted && chosen->empty()) {
      for (const QString& file : dialog->selectedFiles()) chosen->push_back(file.toStdString());
    }
    if (done) done(std::move(*chosen));
  });
  dialog->open();
}

}  // namespace vantorell::menu
