// A one-line plain-text label that shortens its text with an ellipsis (at the
// tail or in the middle) to the width it is given. It asks for the width of
// the whole text and can shrink to `minimumWidth`; the whole text stays in
// the "fullText" property.
#pragma once

#include <QLabel>

namespace vantorell::menu {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);
  const QString& fullText() const { return full_; }
  // A new whole text, shortened again to the current width.
  void setFullText(const QString& text);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void elide();
  QString full_;
  Qt::TextElideMode mode_;
};

}  // namespace vantorell::menu
