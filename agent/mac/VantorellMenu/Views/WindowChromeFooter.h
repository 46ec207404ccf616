// The bar under the main window's content while a policy draft exists: a dot,
// "<n> unsaved change(s) — auth required on save", "Discard", and
// "Save & Apply" (Ctrl+S), which is disabled while the draft cannot be saved.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;

namespace vantorell::menu {

class KitButton;

class WindowChromeFooter : public QWidget {
  Q_OBJECT

 public:
  WindowChromeFooter(std::function<void()> onDiscard, std::function<void()> onSave, QWidget* parent = nullptr);

  // `whyNot`: said beside the count while Save & Apply is off.
  void update(int pendingChangeCount, bool canSave, const std::optional<std::string>& whyNot = std::nullopt);

  QString text() const;
  KitButton* discardButton() const { return discard_; }
  KitButton* saveButton() const { return save_; }
  QWidget* dot() const { return dot_; }

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void recolour();

  QWidget* dot_;
  QLabel* label_;
  KitButton* discard_;
  KitButton* save_;
};

}  // namespace vantorell::menu
