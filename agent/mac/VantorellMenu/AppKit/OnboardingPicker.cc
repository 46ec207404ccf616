#include "VantorellMenu/AppKit/OnboardingPicker.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>

#include "VantorellMenu/AppKit/LoopFreeFileDialog.h"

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
  auto* dialog = new LoopFreeFileDialog(request.window);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(request.files ? QFileDialog::ExistingFiles : QFileDialog::Directory);
  if (!request.files) dialog->setOption(QFileDialog::ShowDirsOnly, true);
  if (request.files) dialog->setFilter(dialog->filter() | QDir::Hidden);
  dialog->setWindowTitle(request.message);
  dialog->setLabelText(QFileDialog::Accept, request.prompt);
  if (request.home) dialog->setDirectory(QString::fromStdString(*request.home));

  // The dialog offers files or folders in one selection: its file list and
  // detail tree (one selection model between them) take extended selection,
  // and the confirming button accepts whatever is selected, folders too,
  // instead of opening a selected folder. The sidebar keeps its own model and
  // single selection.
  auto* model = dialog->findChild<QFileSystemModel*>();
  for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) {
    if (model && view->model() == model && !qobject_cast<QHeaderView*>(view)) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  }
  if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) {
    if (QPushButton* accept = buttons->button(QDialogButtonBox::Open)) {
      accept->disconnect();
      QObject::connect(accept, &QPushButton::clicked, dialog,
                       [dialog] { static_cast<QDialog*>(dialog)->done(QDialog::Accepted); });
      // The dialog retitles its button "Open" whenever a folder is selected,
      // since its own button would step into the folder; this one accepts the
      // folder, so it keeps the request's title. Connected after the dialog's
      // own handlers, these run after each retitling.
      const QString prompt = request.prompt;
      auto keepPrompt = [accept, prompt] {
        if (accept->text() != prompt) accept->setText(prompt);
      };
      for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) {
        if (model && view->model() == model && !qobject_cast<QHeaderView*>(view)) {
          QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, accept, keepPrompt);
          QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, accept, keepPrompt);
        }
      }
      if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        QObject::connect(name, &QLineEdit::textChanged, accept, keepPrompt);
      }
      QObject::connect(dialog, &QFileDialog::directoryEntered, accept, keepPrompt);
    }
  }
  // The dialog's own reading of its selection: each chosen item once, in the
  // selection's order, or the folder shown when a folder panel has none.
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
    std::vector<std::string> chosen;
    if (result == QDialog::Accepted) {
      for (const QString& file : dialog->selectedFiles()) chosen.push_back(file.toStdString());
    }
    if (done) done(std::move(chosen));
  });
  dialog->open();
}

}  // namespace vantorell::menu
