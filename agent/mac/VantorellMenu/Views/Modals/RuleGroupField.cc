/*
 * Maps a picker and a name field onto a group selection. A user's pick is decoded from the item
 * data into selection_, then refresh shows or hides the name field and its error, and only then is
 * the signal sent. The owner answers by updating its own state and handing back an error through
 * setNameError, which refreshes once more. Changes made through setSelection stay silent.
 */
#include "VantorellMenu/Views/Modals/RuleGroupField.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/ThemedPicker.h"

namespace vantorell::menu {
namespace {

// Item data: "none", "new", or the group's key.
const QString kNoneItem = QStringLiteral("\x01none");
// The leading control character keeps these apart from a group whose key is plainly "none" or
// "new".
const QString kNewItem = QStringLiteral("\x01new");

}  // namespace

RuleGroupField::RuleGroupField(std::vector<UserGroupRef> groups, GroupFieldSelection selection,
                               const QString& newName, QWidget* parent)
    : QWidget(parent), groups_(std::move(groups)), selection_(std::move(selection)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  title_ = PlainLabel(tr("Group"), this);
  title_->setFont(FontLabel());
  column->addWidget(title_);

  picker_ = new ThemedPicker(this);
  picker_->setMaximumWidth(280);
  picker_->addItem(tr("No group"), kNoneItem);
  for (const UserGroupRef& g : groups_) picker_->addItem(QString::fromStdString(g.label), QString::fromStdString(g.key));
  // The separator takes an index of its own: with two groups, "No group" is 0, the groups 1 and 2,
  // the separator 3 and "New group" 4. Selections are therefore matched by item data, not by
  // position.
  picker_->insertSeparator(picker_->count());
  picker_->addItem(tr("New group\u2026"), kNewItem);
  picker_->setAccessibleName(tr("Group"));
  column->addWidget(picker_, 0, Qt::AlignLeft);

  name_ = new QLineEdit(newName, this);
  name_->setPlaceholderText(tr("Group name"));
  column->addWidget(name_);
  error_ = PlainLabel(QString(), this);
  error_->setFont(FontSmall());
  error_->setWordWrap(true);
  column->addWidget(error_);
  recolour();

  // Connected after the items are added, because the first addItem moves the index from -1 to 0
  // and would overwrite the selection passed in.
  connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
    const QString data = picker_->itemData(index).toString();
    if (data == kNoneItem) {
      selection_ = GroupFieldSelection::none();
    } else if (data == kNewItem) {
      selection_ = GroupFieldSelection::newGroup();
    } else {
      selection_ = GroupFieldSelection::existing(data.toStdString());
    }
    refresh();
    emit selectionChanged();
  });
  connect(name_, &QLineEdit::textChanged, this, [this] {
    // This first refresh still uses the previous error; the owner can replace it in response to
    // the signal below.
    refresh();
    emit newNameChanged();
  });
  // Brings the picker, so far on its first item, in line with the initial selection and sets what
  // is visible.
  setSelection(selection_);
}

QString RuleGroupField::newName() const { return name_->text(); }

void RuleGroupField::setSelection(const GroupFieldSelection& selection) {
  selection_ = selection;
  QString data = kNoneItem;
  if (selection.kind == GroupFieldSelection::Case::newGroup) data = kNewItem;
  if (selection.kind == GroupFieldSelection::Case::existing) data = QString::fromStdString(selection.key);
  int index = picker_->findData(data);
  // A key no longer among the groups falls back to "No group", so selection_ and the picker agree.
  if (index < 0) {
    selection_ = GroupFieldSelection::none();
    index = 0;
  }
  {
    // Without the blocker the index change would run the handler above and report a programmatic
    // change as a user's.
    QSignalBlocker quiet(picker_);
    picker_->setCurrentIndex(index);
  }
  refresh();
}

// Unlike setSelection this is reported: a text that differs fires textChanged and so
// newNameChanged.
void RuleGroupField::setNewName(const QString& name) { name_->setText(name); }

void RuleGroupField::setNameError(const std::optional<std::string>& error) {
  nameError_ = error;
  refresh();
}

void RuleGroupField::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new parent can bring another palette, so it counts as a colour change too.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) recolour();
}

void RuleGroupField::recolour() {
  const ThemePalette theme = ThemePalette::of(this);
  SetTextColour(title_, ToQColor(theme.text().textDim));
  SetTextColour(error_, ToQColor(theme.semantic().bad));
}

void RuleGroupField::refresh() {
  const bool isNew = selection_.kind == GroupFieldSelection::Case::newGroup;
  name_->setVisible(isNew);
  const bool shows = isNew && RuleGroupFieldModel::showsNameError(nameError_, name_->text().toStdString());
  // The dereference relies on showsNameError being true only when there is an error.
  error_->setText(shows ? QString::fromStdString(*nameError_) : QString());
  error_->setVisible(shows);
}

}  // namespace vantorell::menu
