// The sheet of one noise analysis: a row per suggestion (its label, how many
// events an allow rule would quiet, the broader parent when the daemon gave
// one, the busiest sample paths as tooltip) with an "Add" control, and
// "Done". It holds nothing: the tab owns which suggestions were added and
// passes them again with setAddedPaths() after each successful add.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VantorellMenu/Models/NoiseSuggestion.h"
#include "VantorellMenu/Views/Modals/SheetFrame.h"

class QAbstractButton;
class QPushButton;

namespace vantorell::menu {

class SmartOptimizeDialog : public SheetDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 520;

  struct Inputs {
    QString domainTitle;  // "File", "Process" or "Network"
    int64_t total = 0;    // carried with the reply, not shown
    std::vector<NoiseSuggestion> suggestions;
    std::set<std::string> addedPaths;
    std::function<std::string(const NoiseSuggestion&)> displayLabel;
    std::function<std::optional<std::string>(const NoiseSuggestion&)> addBlockedReason;
    std::function<bool(const NoiseSuggestion&)> onAdd;  // result ignored here
    std::function<void()> onClose;
  };

  explicit SmartOptimizeDialog(Inputs inputs, QWidget* parent = nullptr);

  // Redraws the add controls for the caller's new set.
  void setAddedPaths(std::set<std::string> addedPaths);

  int rowCount() const { return static_cast<int>(rows_.size()); }
  // The row of suggestion `i` (its tooltip is the sample list).
  QWidget* row(int i) const { return rows_.at(static_cast<size_t>(i)).widget; }
  // The Add/Added button of row `i`, or null when the row shows a blocked reason.
  QAbstractButton* addButton(int i) const { return rows_.at(static_cast<size_t>(i)).button; }
  QWidget* blockedLabel(int i) const { return rows_.at(static_cast<size_t>(i)).blocked; }
  QPushButton* doneButton() const { return done_; }

 protected:
  void reject() override;  // Escape: like Done

 private:
  struct Row {
    QWidget* widget = nullptr;
    QWidget* controlHost = nullptr;
    QAbstractButton* button = nullptr;
    QWidget* blocked = nullptr;
  };
  void buildControl(size_t i);

  Inputs inputs_;
  std::vector<Row> rows_;
  QPushButton* done_;
};

}  // namespace vantorell::menu
