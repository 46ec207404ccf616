// The sheet of the built-in rule templates: a notice first when the draft
// already holds unsaved changes, then one row per template (name,
// description, "n file · m process") with "Add", and "Close". Choosing calls
// onSelect with that template; the window closes the sheet and adds the
// rules to the draft.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "VantorellMenu/Models/PolicyTemplates.h"
#include "VantorellMenu/Views/Modals/SheetFrame.h"

namespace vantorell::menu {

class KitButton;

class TemplatesPickerDialog : public SheetDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 540;
  static constexpr int kMaxListHeight = 460;

  TemplatesPickerDialog(std::vector<Template> templates, bool isDirtyAtOpen, int64_t pendingChangeCount,
                        std::function<void()> onCancel, std::function<void(const Template&)> onSelect,
                        QWidget* parent = nullptr);

  // "3 file · 0 process".
  static QString countsLine(const Template& t);

  QWidget* draftNotice() const { return notice_; }  // null when not dirty at opening
  const std::vector<KitButton*>& addButtons() const { return addButtons_; }
  KitButton* closeButton() const { return close_; }

 protected:
  void reject() override;  // Escape: Close

 private:
  std::vector<Template> templates_;
  std::function<void()> onCancel_;
  QWidget* notice_ = nullptr;
  std::vector<KitButton*> addButtons_;
  KitButton* close_;
};

}  // namespace vantorell::menu
