// The application's push buttons, drawn from the design tokens instead of the
// platform bezel: primary (accent fill), default (neutral fill, thin outline)
// and danger (red outline, or red fill when `filled`). Height 26, width by
// content. A disabled button is faded and lets clicks fall through to what
// lies behind it.
#pragma once

#include <QAbstractButton>
#include <QString>

namespace vantorell::menu {

class SpinnerView;

class KitButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Kind { primary, standard, danger };

  KitButton(Kind kind, const QString& title, const QString& symbol = {}, QWidget* parent = nullptr);

  Kind kind() const { return kind_; }
  // The symbol shown before the title ("" for none).
  const QString& symbol() const { return symbol_; }
  bool filled() const { return filled_; }
  void setFilled(bool filled);
  // While busy, the kit's small spinner leads the label, 4 before the title.
  void setBusy(bool busy);
  bool busy() const { return spinner_ != nullptr; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeSpinner();

  Kind kind_;
  QString symbol_;
  bool filled_ = false;
  SpinnerView* spinner_ = nullptr;
};

KitButton* PrimaryButton(const QString& title, const QString& symbol = {}, QWidget* parent = nullptr);
KitButton* DefaultButton(const QString& title, const QString& symbol = {}, QWidget* parent = nullptr);
KitButton* DangerButton(const QString& title, bool filled = false, const QString& symbol = {},
                        QWidget* parent = nullptr);

}  // namespace vantorell::menu
