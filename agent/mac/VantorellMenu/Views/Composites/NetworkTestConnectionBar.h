// The strip at the top of the network tab: a field for a destination
// ("host:port") and, right of it, which rule would decide a connection to it
// (or why none can be tested).
// The tab owns the text and runs the simulation; the bar shows setResult().
#pragma once

#include <QWidget>

#include "VantorellMenu/ViewModels/NetworkTestResult.h"

class QLabel;
class QLineEdit;

namespace vantorell::menu {

class SymbolView;

class NetworkTestConnectionBar : public QWidget {
  Q_OBJECT

 public:
  explicit NetworkTestConnectionBar(QWidget* parent = nullptr);

  QLineEdit* field() const { return field_; }
  QString text() const;
  void setText(const QString& text);  // does not emit inputChanged
  void setResult(const NetworkTestResult& result);

  // What the result area shows now, for tests: the texts of its visible parts.
  QLabel* noMatchLabel() const { return noMatch_; }
  QLabel* ruleNumberLabel() const { return number_; }
  QLabel* actionLabel() const { return action_; }
  QLabel* fidelityLabel() const { return fidelity_; }
  QWidget* hitRow() const { return hitRow_; }

 signals:
  void inputChanged(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Colours from the scheme in effect; run again when the scheme changes.
  void recolour();

  SymbolView* icon_;
  QLabel* label_;
  QLabel* matches_;
  QLineEdit* field_;
  QLabel* noMatch_;
  QWidget* hitRow_;
  QLabel* number_;
  QLabel* action_;
  QLabel* fidelity_;
  NetworkTestResult result_;
};

}  // namespace vantorell::menu
