// The rule library sheet over the main window: when the library was last
// downloaded, "Get latest rules", what happens to newly arriving groups, and
// one row per curated group with its add, remove and reset controls. Every
// outcome is one line, the view model's note.
//
// RuleLibraryView draws what it is given and forwards gestures; the sheet
// owns the view model, feeds the view on every change and closes itself
// after a reset was staged.
#pragma once

#include <QDialog>
#include <QTimeZone>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VantorellMenu/Theme/DesignTokens.h"
#include "VantorellMenu/ViewModels/RuleLibraryCopy.h"

class QScrollArea;

namespace vantorell::menu {

class PolicyViewModel;
class RuleLibraryViewModel;

class RuleLibraryView : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    std::optional<RuleLibraryState> state;
    bool dirty = false;
    bool busy = false;
    std::optional<RuleLibraryCopy::Note> note;
    std::optional<RuleLibraryGroup> confirm;
    QTimeZone timeZone = QTimeZone::systemTimeZone();
  };
  struct Actions {
    std::function<void()> onFetch;
    std::function<void(RuleLibraryMode)> onMode;
    std::function<void(const RuleLibraryGroup&)> onAdd;
    std::function<void(const RuleLibraryGroup&)> onRemove;
    std::function<void(const RuleLibraryGroup&)> onReset;
    std::function<void()> onConfirmRemove;
    std::function<void()> onCancelConfirm;
  };

  explicit RuleLibraryView(Actions actions, QWidget* parent = nullptr);
  // Redraws everything from `inputs`.
  void render(Inputs inputs);
  const Inputs& inputs() const { return inputs_; }

 private:
  QWidget* groupRow(const RuleLibraryGroup& group, bool off, bool reserveReset);
  QWidget* confirmPanel(const RuleLibraryGroup& group, bool off);

  Actions actions_;
  Inputs inputs_;
  QWidget* content_ = nullptr;
  tokens::Scheme shownScheme_ = tokens::Scheme::light;
};

class RuleLibrarySheet : public QDialog {
  Q_OBJECT

 public:
  RuleLibrarySheet(std::unique_ptr<RuleLibraryViewModel> model, PolicyViewModel& policy, tokens::Scheme scheme,
                   QWidget* parent = nullptr);
  ~RuleLibrarySheet() override;

  RuleLibraryViewModel& model() { return *model_; }
  RuleLibraryView* view() const { return view_; }

 private:
  void refresh();

  std::unique_ptr<RuleLibraryViewModel> model_;
  PolicyViewModel& policy_;
  RuleLibraryView* view_;
  QScrollArea* scroll_;
};

// Opens the sheet over `parent` (window-modal, deleted when closed) with a
// view model on the daemon at `socketPath` and the application's policy
// view model. The File Rules tab's tools call this.
RuleLibrarySheet* OpenRuleLibrarySheet(QWidget* parent, PolicyViewModel& policy, tokens::Scheme scheme,
                                       const std::string& socketPath);

}  // namespace vantorell::menu
