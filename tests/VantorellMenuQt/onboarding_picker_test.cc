// The wizard's open panel as the pages get it (the system one, a real
// QFileDialog offscreen), driven with the mouse: what comes back is what the
// user selected, each item once, files or folders, at the user's home (where
// the dialog's sidebar selects its home entry) and elsewhere.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/AppKit/OnboardingPicker.h"
#include "support/DaemonScene.h"
#include "tests/support/scoped_env.h"

namespace vantorell::menu {
namespace {

using testing::WaitFor;

// The dialog's visible file view (list or detail tree, whichever it shows).
QAbstractItemView* FileView(QFileDialog& dialog) {
  // Looked up first because the loop accepts a view only if it shows this very model.
  auto* model = dialog.findChild<QFileSystemModel*>();
  for (auto* view : dialog.findChildren<QAbstractItemView*>()) {
    const QString name = view->objectName();
    // Two views of the dialog carry these names and one is shown at a time. The name test leaves
    // out the sidebar, and the visibility test leaves out the view not in use.
    if ((name == QLatin1String("treeView") || name == QLatin1String("listView")) && view->isVisible() &&
        view->model() == model) {
      return view;
    }
  }
  return nullptr;
}

// One run of the test: which kind of panel is opened, where, and what is clicked in it.
struct PickCase {
  const char* name;
  bool files;
  bool atHome;                     // the panel opens at $HOME
  std::vector<std::string> items;  // created in the folder, then clicked in order
};

TEST(OnboardingPicker, TheSystemPanelReturnsWhatTheUserSelectedOnce) {
  const PickCase cases[] = {
      {"one file at home", true, true, {".aws-credentials"}},
      {"one folder at home", false, true, {"Projects"}},
      {"a file and a folder elsewhere", true, false, {"notes.txt", "keys"}},
      {"one folder in the files panel", true, false, {"keys"}},
      {"two folders elsewhere", false, false, {"src", "work"}},
  };
  for (const PickCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir home;
    QTemporaryDir other;
    // The paths are compared as exact strings further down, so any symbolic link in the temporary
    // folder's path is resolved first.
    const QString homePath = QDir(home.path()).canonicalPath();
    const QString folder = c.atHome ? homePath : QDir(other.path()).canonicalPath();
    // Set before the panel is built, so that the dialog sees the temporary home. It stays the home
    // even when the panel opens in the other folder.
    testsupport::ScopedEnv homeEnv("HOME", homePath.toStdString());
    std::vector<std::string> expected;
    for (const std::string& item : c.items) {
      const QString path = folder + QLatin1Char('/') + QString::fromStdString(item);
      // In a files panel an item without a dot in its name is made a folder: "keys" becomes a
      // directory, while ".aws-credentials" has its dot at position 0 and becomes a file. In a
      // folders panel every item is a folder.
      const bool isFolder = !c.files || item.find('.') == std::string::npos;
      if (isFolder) {
        ASSERT_TRUE(QDir().mkpath(path));
      } else {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      }
      expected.push_back(path.toStdString());
    }

    QWidget window;
    window.show();
    OnboardingPicker::Request request;
    request.files = c.files;
    // This is the folder the panel opens in, which is $HOME only when atHome is set.
    request.home = folder.toStdString();
    request.message = QStringLiteral("Choose");
    request.prompt = c.files ? QStringLiteral("Block") : QStringLiteral("Choose");
    request.window = &window;
    // The optional tells a callback that never ran from one that ran with an empty list.
    std::optional<std::vector<std::string>> chosen;
    // The picker is a temporary, gone at the end of this statement; the dialog lives on as a child
    // of the window, which is where the test finds it.
    SystemOnboardingPicker().pick(request, [&](std::vector<std::string> paths) { chosen = std::move(paths); });

    QPointer<QFileDialog> dialog = window.findChild<QFileDialog*>();
    ASSERT_TRUE(dialog);
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_TRUE(model);
    QAbstractItemView* view = nullptr;
    // QFileSystemModel lists a folder in the background. Until each item has a valid index and a
    // laid-out rectangle, a click at its position would miss it.
    ASSERT_TRUE(WaitFor([&] {
      view = FileView(*dialog);
      if (!view) return false;
      for (const std::string& path : expected) {
        const QModelIndex index = model->index(QString::fromStdString(path));
        if (!index.isValid() || view->visualRect(index).isEmpty()) return false;
      }
      return true;
    }));
    for (size_t i = 0; i < expected.size(); ++i) {
      // The index is asked for again before each click, since a QModelIndex isn't meant to be kept
      // while the model may change.
      const QModelIndex index = model->index(QString::fromStdString(expected[i]));
      // The plain first click replaces whatever was selected and Ctrl adds the later ones:
      // "notes.txt" is selected alone, then "keys" joins it.
      QTest::mouseClick(view->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier,
                        view->visualRect(index).center());
    }
    QPushButton* confirm = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
    ASSERT_TRUE(confirm && confirm->isEnabled());
    // The button keeps the request's title, folders selected or not.
    EXPECT_EQ(confirm->text(), request.prompt);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(chosen);
    // The comparison is of whole lists, so a path returned twice or out of click order fails too.
    EXPECT_EQ(*chosen, expected);
    // The dialog must also be deleted after its answer, which takes a turn of the event loop.
    EXPECT_TRUE(WaitFor([&] { return dialog.isNull(); }));
  }
}

// Cancelled, the panel returns nothing, whatever was selected.
TEST(OnboardingPicker, TheSystemPanelCancelledReturnsNothing) {
  QTemporaryDir home;
  const QString homePath = QDir(home.path()).canonicalPath();
  testsupport::ScopedEnv homeEnv("HOME", homePath.toStdString());
  QWidget window;
  window.show();
  OnboardingPicker::Request request;
  // The kind, message and prompt stay at the request's defaults; Cancel doesn't depend on them.
  request.home = homePath.toStdString();
  request.window = &window;
  std::optional<std::vector<std::string>> chosen;
  SystemOnboardingPicker().pick(request, [&](std::vector<std::string> paths) { chosen = std::move(paths); });
  auto* dialog = window.findChild<QFileDialog*>();
  ASSERT_TRUE(dialog);
  QPushButton* cancel = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
  ASSERT_TRUE(cancel);
  QTest::mouseClick(cancel, Qt::LeftButton);
  // Cancelling still has to call back. Without this check, a callback that never ran would be read
  // as an empty answer.
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(chosen->empty());
}

}  // namespace
}  // namespace vantorell::menu
