// The frame the rule dialogs share: a heading (title and optional subtitle),
// a column of fields and a footer with Cancel and the primary button, on the
// theme's surface with a rounded outline. The frame never closes itself:
// Cancel and Esc call the opener's cancel callback, and the opener closes
// the dialog. Its buttons are kit buttons, never default buttons, so Return
// in a text field submits nothing.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

#include "VantorellMenu/Theme/DesignTokens.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vantorell::menu {

class KitButton;
class RuleGroupField;
class SchemePainters;
class SegmentedTab;
class ThemePalette;
struct DialogGroupState;

class RuleDialogFrame : public QDialog {
  Q_OBJECT

 public:
  RuleDialogFrame(int width, tokens::Scheme scheme, std::function<void()> onCancel, QWidget* parent = nullptr);

  QLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }
  KitButton* cancelButton() const { return cancel_; }
  KitButton* primaryButton() const { return primary_; }

  // Esc lands here: the opener decides whether the dialog goes away.
  void reject() override;
  // As tall as the form needs at the dialog's width, so no spare height
  // gathers above the footer.
  QSize sizeHint() const override;

 protected:
  void setHeading(const QString& title, const QString& subtitle);
  void setPrimaryTitle(const QString& title);
  // The field column; each section added is 14 points below the last, or
  // `spacing` for the name dialog's tighter body.
  QVBoxLayout* fields() const { return fields_; }
  void setFieldMargins(int top, int bottom, int spacing);

  // A labelled column of 4-point lines (label in the label font, textDim).
  QVBoxLayout* addSection(const QString& label);
  // A rounded, bordered one-line field in the given font.
  QLineEdit* makeField(const QString& placeholder, const QFont& font);
  QLabel* makeHint(const QString& text);
  // "allow", "log", "deny", in that order.
  SegmentedTab* makeActionControl(const QString& selection);
  // Colours handed to Qt go through here: `paint` runs now and again when
  // the scheme changes while the dialog is open.
  void onScheme(std::function<void(const ThemePalette&)> paint);
  // The group field at the end of the field column when `group` has one,
  // kept in step with `group`; `changed` runs after each edit. Null without.
  RuleGroupField* addGroupField(DialogGroupState& group, std::function<void()> changed);

  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void()> onCancel_;
  QLabel* title_;
  QLabel* subtitle_;
  QVBoxLayout* fields_;
  KitButton* cancel_;
  KitButton* primary_;
  SchemePainters* painters_ = nullptr;
};

}  // namespace vantorell::menu
