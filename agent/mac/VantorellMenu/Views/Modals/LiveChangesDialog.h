// The sheet behind "View live changes": what changed in the saved policy
// between the start of the draft and now (the same change list as the
// import sheet), and "Discard my edits and view live" / "Back to my edits".
// It only calls what it is given and never closes itself.
#pragma once

#include <functional>

#include "VantorellMenu/Models/LocalPolicy.h"
#include "VantorellMenu/Views/Modals/SheetFrame.h"

namespace vantorell::menu {

class KitButton;
class PolicyDiffRows;

class LiveChangesDialog : public SheetDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 540;

  // The versions are the daemon's stored versions of the two policies (the
  // documents' own "version" field is not that).
  struct Versions {
    int64_t baseline = 0;
    int64_t live = 0;
  };

  LiveChangesDialog(const LocalPolicy& baseline, const LocalPolicy& live, Versions versions,
                    std::function<void()> onBackToDraft, std::function<void()> onDiscardDraft,
                    QWidget* parent = nullptr);

  PolicyDiffRows* diffRows() const { return rows_; }
  KitButton* discardButton() const { return discard_; }
  KitButton* backButton() const { return back_; }

 protected:
  void reject() override;  // Escape: back to the draft

 private:
  std::function<void()> onBackToDraft_;
  PolicyDiffRows* rows_;
  KitButton* discard_;
  KitButton* back_;
};

}  // namespace vantorell::menu
