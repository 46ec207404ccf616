// The warning band under the main window's header while there is a
// protection notice: a warning sign, the message of each notice (plain text,
// at most three lines each, the most pressing first) and, when a notice asks
// for it, "Finish setup", or "Use Starter Rules…" and "Import File…" to
// replace rules that can't be read.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

#include "VantorellMenu/Models/ProtectionState.h"

class QLabel;

namespace vantorell::menu {

class KitButton;

class ProtectionNoticeBanner : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> onFinishSetup;
    std::function<void()> onUseStarter;
    std::function<void()> onImportFile;
    // Set for a notice about the network filter that a Retry mends: the band
    // offers the Retry its sentence speaks of.
    std::function<void()> onRetry;
  };
  // `more`: the notices shown under the first.
  ProtectionNoticeBanner(const ProtectionNotice& notice, Actions actions, QWidget* parent = nullptr,
                         const std::vector<ProtectionNotice>& more = {});

  // Every message shown, one a line.
  QString message() const;
  // Present only when the notice carries the finish-setup action.
  KitButton* finishSetupButton() const { return finishSetup_; }
  // Present only when the notice carries the replace-rules action.
  KitButton* useStarterButton() const { return useStarter_; }
  KitButton* importFileButton() const { return importFile_; }
  KitButton* retryButton() const { return retry_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::vector<QLabel*> messages_;
  KitButton* finishSetup_ = nullptr;
  KitButton* useStarter_ = nullptr;
  KitButton* retry_ = nullptr;
  KitButton* importFile_ = nullptr;
};

}  // namespace vantorell::menu
