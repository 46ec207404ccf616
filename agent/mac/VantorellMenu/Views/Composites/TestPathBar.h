// The strip at the top of the file and process rule tabs: "Test path", a
// field for a path or command, an optional extra control of the tab (the
// file tab's operation choice), and one result line. The bar simulates
// nothing: the tab owns the text, runs the first-match simulation on each
// change (inputChanged) and hands back the result with setResult().
#pragma once

#include <QWidget>

#include <optional>
#include <string>

#include "VantorellMenu/Models/PolicyTestSimulator.h"
#include "VantorellMenu/Models/TestPathResult.h"

class QLabel;
class QLineEdit;
class QHBoxLayout;

namespace vantorell::menu {

class SymbolView;
class ThemePalette;

// The look of a test bar's field in `theme`, shared by the path and the
// connection test bars. The look is a style sheet, which Qt keeps out of
// palette inheritance, so its fill and text (the placeholder follows the
// text) are set from the scheme each time it changes.
void StyleTestBarField(QLineEdit* field, const ThemePalette& theme);

class TestPathBar : public QWidget {
  Q_OBJECT

 public:
  // `extra` (may be null) is shown right of the field; without one nothing
  // takes its place.
  explicit TestPathBar(const QString& placeholder, QWidget* extra = nullptr, QWidget* parent = nullptr);

  QString input() const;
  void setInput(const QString& text);
  // `unavailable`: why no rule can be tested (the saved rules not read),
  // shown in place of a hit or the no-match line.
  void setResult(const std::optional<PolicyTestSimulator::Hit>& hit, bool approximate, bool volumesCut = false,
                 std::optional<std::string> unavailable = std::nullopt);

  const TestPathResult& result() const { return result_; }
  QLineEdit* field() const { return field_; }
  // The texts of the result as shown (empty when there is none).
  QStringList resultTexts() const;

 signals:
  // Every change of the field's text, typed or set.
  void inputChanged(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  // Colours from the scheme in effect; run again when the scheme changes.
  void recolour();

  SymbolView* icon_;
  QLabel* label_;
  QLineEdit* field_;
  QWidget* resultHost_;
  QLabel* matches_;
  QLabel* number_;
  QLabel* chip_;
  QLabel* qualifier_;
  QLabel* miss_;
  std::optional<PolicyTestSimulator::Hit> hit_;
  bool approximate_ = false;
  bool volumesCut_ = false;
  std::optional<std::string> unavailable_;
  TestPathResult result_;
};

}  // namespace vantorell::menu
