// The add-an-AI-tool sheet: a pick step listing the daemon's candidates
// (running now, recently seen) and a describe step that names the picked
// process and confirms. Confirming hands the process's opaque selection and
// the trimmed display name to `onAdd`; true closes the sheet through
// `onClose`, false shows one failure line (the refusal's reason when it has
// one) and keeps it open.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VantorellMenu/Models/JSONValue.h"
#include "VantorellMenu/Models/PickableProcess.h"
#include "VantorellMenu/Theme/DesignTokens.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace vantorell::menu {

class AddAgentPickerViewModel;
class KitButton;

class AddAgentDialog : public QDialog {
  Q_OBJECT

 public:
  // Answers once, on the GUI thread, whether the tool was added and, for a
  // refusal, the reason to show in place of the sheet's own line.
  using AddDone = std::function<void(bool added, std::optional<std::string> reason)>;
  using OnAdd = std::function<void(const JSONValue& selection, const std::optional<std::string>& displayName,
                                   AddDone done)>;

  // Takes the picker (owned from here on) and starts its load.
  AddAgentDialog(AddAgentPickerViewModel* picker, OnAdd onAdd, std::function<void()> onClose,
                 QWidget* parent = nullptr);

  AddAgentPickerViewModel& picker() const { return *picker_; }
  const std::optional<PickableProcess>& selected() const { return selected_; }
  bool submitting() const { return submitting_; }
  bool addFailed() const { return addFailed_; }
  // The describe step's field (present while it is shown).
  QLineEdit* nameField() const { return nameField_; }
  KitButton* addButton() const { return addButton_; }
  // The enabled candidate rows' buttons, in list order.
  QList<QAbstractButton*> candidateButtons() const;
  // Every text of the shown step, top to bottom.
  QStringList visibleTexts() const;

  void pick(const PickableProcess& process);
  void back();
  void submit();

 private:
  void render();
  void renderPick(QVBoxLayout* column);
  void renderDescribe(QVBoxLayout* column);
  QWidget* candidateRow(const PickableProcess& process, QWidget* parent);

  AddAgentPickerViewModel* picker_;
  OnAdd onAdd_;
  std::function<void()> onClose_;
  std::optional<PickableProcess> selected_;
  std::string displayName_;
  bool submitting_ = false;
  bool addFailed_ = false;
  std::optional<std::string> addFailedReason_;
  QWidget* step_ = nullptr;
  QLineEdit* nameField_ = nullptr;
  KitButton* addButton_ = nullptr;
  tokens::Scheme renderedScheme_ = tokens::Scheme::light;
};

}  // namespace vantorell::menu
