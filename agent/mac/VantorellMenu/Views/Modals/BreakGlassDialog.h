// The sheet that starts break glass: the consent paragraph for the edition,
// the justification (team) or optional note (personal), the duration chips
// up to the maximum session, and Cancel / "Enable for …". It never talks to
// the daemon: submitting hands the justification and the seconds back.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/Edition.h"
#include "VantorellMenu/Theme/DesignTokens.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vantorell::menu {

class KitButton;

class BreakGlassDialog : public QDialog {
  Q_OBJECT

 public:
  struct Inputs {
    Edition edition = Edition::unknown;
    bool auditUploadEnabled = false;
    int64_t initialDurationSeconds = 900;
    int64_t maxSessionSeconds = 3600;
  };
  using Submit = std::function<void(const std::string& justification, int64_t ttlSeconds)>;

  BreakGlassDialog(Inputs inputs, tokens::Scheme scheme, Submit onSubmit, QWidget* parent = nullptr);

  int64_t ttlSeconds() const { return ttlSeconds_; }
  QPlainTextEdit* justificationEditor() const { return editor_; }
  KitButton* submitButton() const { return submit_; }
  KitButton* cancelButton() const { return cancel_; }
  // The chips, in order; the selected one is checked.
  const std::vector<QPushButton*>& chips() const { return chips_; }
  QLabel* consentLabel() const { return consent_; }
  // The height of the content at the sheet's fixed width, so that
  // adjustSize() measures the wrapped consent text as it is shown.
  QSize sizeHint() const override;

 private:
  void selectTtl(int64_t seconds);
  void refresh();

  Inputs inputs_;
  Submit onSubmit_;
  int64_t ttlSeconds_;
  QLabel* consent_;
  QPlainTextEdit* editor_;
  std::vector<QPushButton*> chips_;
  KitButton* cancel_;
  KitButton* submit_;
};

}  // namespace vantorell::menu
