// The small views every page of the first-run wizard is built from: the
// title, the lead, the rounded card with its row dividers, the checkbox, the
// text button and the list of refused picks. Each takes the palette of the
// wizard window it is built for.
#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QString>
#include <QStringList>

#include <functional>

#include "VantorellMenu/Theme/ThemePalette.h"

class QLabel;
class QVBoxLayout;

namespace vantorell::menu {

// 20-point semibold heading of a page.
QLabel* OnboardingTitle(const QString& text, const ThemePalette& theme);
// The dimmed lead paragraph; wraps, never truncated.
QLabel* OnboardingLead(const QString& text, const ThemePalette& theme);
// A wrapping plain-text line in `font` and `colour`.
QLabel* OnboardingText(const QString& text, const QFont& font, const QColor& colour);
// A full-width 0.5-point line between two rows of a card.
QWidget* OnboardingRowDivider(const ThemePalette& theme);

// A full-width rounded card (radius 8, `bgRow`, 0.5-point `border` outline)
// stacking its rows without spacing.
class OnboardingCard : public QFrame {
  Q_OBJECT

 public:
  explicit OnboardingCard(const ThemePalette& theme, QWidget* parent = nullptr);
  // Appends a row, with a divider before it unless it is the first.
  void addRow(QWidget* row);
  QVBoxLayout* rows() const { return rows_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ThemePalette theme_;
  QVBoxLayout* rows_;
};

// A square checkbox drawn as the "checkmark.square.fill" (accent blue) or
// "square" (dimmed) symbol at 16 points; a click flips it.
class OnboardingCheckbox : public QAbstractButton {
  Q_OBJECT

 public:
  OnboardingCheckbox(bool on, const ThemePalette& theme, QWidget* parent = nullptr);
  QString accessibleValue() const { return isChecked() ? tr("On") : tr("Off"); }
  QString symbolName() const;
  QSize sizeHint() const override { return {18, 18}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ThemePalette theme_;
};

// A borderless accent-blue button in the small font; its accessible name is
// `spokenLabel` when given, else the title.
QAbstractButton* OnboardingTextButton(const QString& title, const QString& spokenLabel, std::function<void()> action);

// One red line per refusal, in order, equal ones repeated; plain text.
QWidget* OnboardingRefusals(const QStringList& reasons, const ThemePalette& theme);

}  // namespace vantorell::menu
