// A label over a value: the label in small dimmed capitals, the value as
// given. Both are plain text (outside text is never read as markup).
#pragma once

#include <QWidget>

class QLabel;

namespace vantorell::menu {

class KeyValueRow : public QWidget {
  Q_OBJECT

 public:
  KeyValueRow(const QString& label, const QString& value, QWidget* parent = nullptr);
  void setValue(const QString& value);
  QString labelText() const;
  QString valueText() const;

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void recolour();
  QLabel* label_;
  QLabel* value_;
};

}  // namespace vantorell::menu
