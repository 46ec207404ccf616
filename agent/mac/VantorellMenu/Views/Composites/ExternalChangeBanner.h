// The one-row notice under the main window's header while the saved policy
// moved on under an open draft: which versions, how many rules changed, and
// "View live changes" / "Keep editing". It only calls what it is given.
#pragma once

#include <QWidget>

#include <functional>

#include "VantorellMenu/Models/ExternalChangeAdvisory.h"

class QLabel;

namespace vantorell::menu {

class KitButton;

class ExternalChangeBanner : public QWidget {
  Q_OBJECT

 public:
  ExternalChangeBanner(const ExternalChangeAdvisory& advisory, std::function<void()> onViewLiveChanges,
                       std::function<void()> onDismiss, QWidget* parent = nullptr);

  const ExternalChangeAdvisory& advisory() const { return advisory_; }
  QString message() const;
  KitButton* viewButton() const { return view_; }
  KitButton* dismissButton() const { return dismiss_; }

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void recolour();

  ExternalChangeAdvisory advisory_;
  QLabel* message_;
  KitButton* view_;
  KitButton* dismiss_;
};

}  // namespace vantorell::menu
