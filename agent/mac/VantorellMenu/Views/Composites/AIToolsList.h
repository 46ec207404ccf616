// The AI-tools list: "Verified by Orvane" with the built-in tools, "Added by
// you" with the user's tools (or a dashed hint), the add button and a
// footer; or, while the saved rules (which say which tools are tracked and
// hold the user's own) are not read, only why. A view of data and callbacks: every gesture goes to a callback and
// the new state comes back through the next update().
#pragma once

#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "VantorellMenu/Models/AIToolsRow.h"
#include "VantorellMenu/Models/HeldPolicy.h"
#include "VantorellMenu/Theme/DesignTokens.h"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace vantorell::menu {

class PillToggle;

class AIToolsRowView : public QWidget {
  Q_OBJECT

 public:
  struct Callbacks {
    std::function<void(bool)> onToggle;
    std::function<void()> onRename;  // empty: no "Edit…"
    std::function<void()> onRemove;  // empty: no "Remove"
  };
  static constexpr const char* kTrackingOff = "Tracking off \u2014 this AI tool isn't protected while disabled.";
  static constexpr const char* kLockTip = "Verified identity is managed by Orvane and can't be edited.";

  AIToolsRowView(const AIToolsRow& row, bool editable, Callbacks callbacks, QWidget* parent = nullptr);

  const AIToolsRow& row() const { return row_; }
  PillToggle* toggle() const { return toggle_; }  // none while not editable
  QWidget* menuButton() const { return menuButton_; }  // user rows of an editable list
  // "Bundled with Orvane · matches <name>" or "Added by you".
  static QString subtitle(const AIToolsRow& row);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AIToolsRow row_;
  PillToggle* toggle_ = nullptr;
  QWidget* menuButton_ = nullptr;
};

class AIToolsList : public QScrollArea {
  Q_OBJECT

 public:
  struct Inputs {
    AIToolsRow::Grouped groups;
    bool editable = false;
    bool isDirty = false;
    // Present while the saved rules are not read: shown in place of the rows.
    std::optional<RulesAbsence> absent;
    // Present while the running sessions are not known, not current or not
    // all listed: why, above the rows.
    std::optional<std::string> sessionsNotKnown = std::nullopt;
    friend bool operator==(const Inputs&, const Inputs&) = default;
  };
  struct Callbacks {
    std::function<void(const std::string& name, bool on)> onToggleVendor;
    std::function<void(const std::string& name, bool on)> onToggleUser;
    std::function<void(const AIToolsRow&)> onRename;
    std::function<void(const AIToolsRow&)> onRemove;
    std::function<void()> onAdd;
  };
  static constexpr const char* kSaveFirst = "Save or discard your changes first.";
  static constexpr const char* kSaveFirstTip = "Save or discard your changes first before adding a tool.";

  explicit AIToolsList(Callbacks callbacks, QWidget* parent = nullptr);

  void update(const Inputs& inputs);
  const Inputs& inputs() const { return inputs_; }
  // The rows as drawn, vendor rows first.
  QList<AIToolsRowView*> rowViews() const;
  // "Add an AI tool" (in the hint or under the rows); none while not editable.
  QAbstractButton* addButton() const { return addButton_; }
  // Every text the list shows, top to bottom.
  QStringList visibleTexts() const;

 protected:
  // A scheme switch draws the list again in the new colours.

 private:
  QWidget* groupLabel(const QString& text, int extraTop);
  QWidget* absenceNotice(const RulesAbsence& why);
  QWidget* userHint();
  QWidget* addUnderRows();
  QWidget* footer();

  Callbacks callbacks_;
  Inputs inputs_;
  QWidget* content_ = nullptr;
  QAbstractButton* addButton_ = nullptr;
  tokens::Scheme builtScheme_ = tokens::Scheme::light;
};

}  // namespace vantorell::menu
