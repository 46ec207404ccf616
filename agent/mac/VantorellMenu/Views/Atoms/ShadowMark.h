// The warning mark beside a rule, pack or group that can never apply, or
// applies to only part of what it covers (an allow above takes reads first): a
// filled triangle in the theme's warning colour with the shadowing note as
// its tooltip (shown as plain text).
#pragma once

#include <QWidget>

namespace vantorell::menu {

class ShadowMark : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString symbolName READ symbolName)

 public:
  explicit ShadowMark(const QString& note, QWidget* parent = nullptr);
  QString symbolName() const { return QStringLiteral("exclamationmark.triangle.fill"); }
  const QString& note() const { return note_; }
  void setNote(const QString& note);
  QColor color() const;
  QSize sizeHint() const override { return {13, 13}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString note_;
};

}  // namespace vantorell::menu
