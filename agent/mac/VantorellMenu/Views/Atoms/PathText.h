// One-line texts for event targets where space is short.
//
// PathText: the folder part dimmed, the last component in full colour; the
// folder is cut at its tail first, the file name (in the middle) only when
// the folder has no room left.
// NetworkTargetText: target, " · ", host; the separator is never cut, the
// target is cut in the middle and the host at its head.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

namespace vantorell::menu {

class PathText : public QWidget {
  Q_OBJECT

 public:
  explicit PathText(const QString& path, QWidget* parent = nullptr);
  const QString& dirText() const { return dir_; }
  const QString& baseText() const { return base_; }
  // What is drawn at the current width.
  QString shownDir() const;
  QString shownBase() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString dir_, base_;
};

class NetworkTargetText : public QWidget {
  Q_OBJECT

 public:
  NetworkTargetText(const QString& target, const QString& host, const QFont& font, QWidget* parent = nullptr);
  QString shownTarget() const;
  QString shownHost() const;
  static QString separator() { return QStringLiteral(" \u00B7 "); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Widths of target and host for the current width.
  std::pair<int, int> widths() const;
  QString target_, host_;
  QFont font_;
};

}  // namespace vantorell::menu
