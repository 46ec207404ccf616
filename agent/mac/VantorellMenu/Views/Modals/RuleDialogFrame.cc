/*
 * Builds the common shell of the rule dialogs and gives subclasses the pieces to fill it. The
 * constructor applies the scheme, creates the painter list and lays out heading, field column,
 * stretch and footer; subclasses then append sections to the field column, which already sits
 * above the stretch. Text colours go through onScheme so they follow a scheme change, while the
 * backgrounds look up the palette at each paint. Cancelling is routed through reject, which only
 * informs the opener.
 */
#include "VantorellMenu/Views/Modals/RuleDialogFrame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "VantorellMenu/Models/RuleDialogForms.h"
#include "VantorellMenu/Theme/SchemePainters.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Modals/SheetFrame.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SegmentedTab.h"
#include "VantorellMenu/Views/Atoms/TextFieldLook.h"
#include "VantorellMenu/Views/Modals/RuleGroupField.h"

namespace vantorell::menu {
namespace {

// Paints its own background, with the palette looked up at each paint, so a repaint after a scheme
// change picks up the new colour without a painter entry.
class FooterBand : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), ToQColor(ThemePalette::of(this).surface().bgAlt));
  }
};

}  // namespace

RuleDialogFrame::RuleDialogFrame(int width, tokens::Scheme scheme, std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent), onCancel_(std::move(onCancel)) {
  setModal(true);
  setFixedWidth(width);
  // The scheme goes on first and the painter list second: onScheme paints at once, so it needs
  // both the palette and painters_ in place.
  ThemePalette::apply(this, scheme);
  painters_ = new SchemePainters(this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QVBoxLayout;
  header->setContentsMargins(20, 14, 20, 8);
  header->setSpacing(4);
  title_ = PlainLabel(QString(), this);
  QFont large = FontLarge();
  large.setWeight(QFont::DemiBold);
  title_->setFont(large);
  header->addWidget(title_);
  subtitle_ = PlainLabel(QString(), this);
  subtitle_->setFont(FontSmall());
  subtitle_->setWordWrap(true);
  // Hidden until setHeading gets a subtitle; a hidden label takes no room in the layout.
  subtitle_->hide();
  header->addWidget(subtitle_);
  // Registered only after both labels exist, since the first run happens during this call.
  onScheme([this](const ThemePalette& theme) {
    SetTextColour(title_, ToQColor(theme.text().text));
    SetTextColour(subtitle_, ToQColor(theme.text().textDim));
  });
  column->addLayout(header);

  fields_ = new QVBoxLayout;
  fields_->setContentsMargins(20, 12, 20, 12);
  fields_->setSpacing(14);
  column->addLayout(fields_);

  // Any height beyond the content's stays above the footer.
  column->addStretch();
  auto* footer = new FooterBand(this);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(20, 8, 20, 14);
  footerRow->addStretch();
  cancel_ = DefaultButton(tr("Cancel"), {}, footer);
  cancel_->setObjectName("cancelButton");
  primary_ = PrimaryButton(QString(), {}, footer);
  primary_->setObjectName("primaryButton");
  footerRow->addWidget(cancel_);
  footerRow->addWidget(primary_);
  column->addWidget(footer);
  // Goes through the virtual reject, so the button and Esc share one path.
  connect(cancel_, &QAbstractButton::clicked, this, [this] { reject(); });
}

QSize RuleDialogFrame::sizeHint() const { return SizeAtFixedWidth(*this, QDialog::sizeHint()); }

// QDialog::reject is deliberately not called, so the dialog stays open, and without a callback
// Cancel and Esc do nothing. QDialog's close event also lands here and is ignored while the dialog
// stays visible, so an opener that wants it gone must hide, finish or delete it.
void RuleDialogFrame::reject() {
  if (onCancel_) onCancel_();
}

void RuleDialogFrame::setHeading(const QString& title, const QString& subtitle) {
  title_->setText(title);
  subtitle_->setText(subtitle);
  subtitle_->setVisible(!subtitle.isEmpty());
  setWindowTitle(title);
}

void RuleDialogFrame::setPrimaryTitle(const QString& title) {
  primary_->setText(title);
  // The new text can change the button's width, so the footer layout has to ask for its size
  // again.
  primary_->updateGeometry();
}

// Only the vertical values vary; the sides stay at 20 to line up with the heading and footer.
void RuleDialogFrame::setFieldMargins(int top, int bottom, int spacing) {
  fields_->setContentsMargins(20, top, 20, bottom);
  fields_->setSpacing(spacing);
}

// Sections stack in the order of the calls. The returned layout belongs to the field column; the
// caller only adds to it.
QVBoxLayout* RuleDialogFrame::addSection(const QString& label) {
  auto* section = new QVBoxLayout;
  section->setSpacing(4);
  QLabel* caption = PlainLabel(label, this);
  caption->setFont(FontLabel());
  onScheme([caption](const ThemePalette& theme) { SetTextColour(caption, ToQColor(theme.text().textDim)); });
  section->addWidget(caption);
  fields_->addLayout(section);
  return section;
}

// The field is a child of the dialog but in no layout yet: the caller has to place it, or it sits
// at the top left corner. The same holds for makeHint.
QLineEdit* RuleDialogFrame::makeField(const QString& placeholder, const QFont& font) {
  auto* field = new QLineEdit(this);
  field->setPlaceholderText(placeholder);
  field->setFont(font);
  field->setFixedHeight(26);
  onScheme([field](const ThemePalette& theme) { StyleTextField(field, theme); });
  return field;
}

QLabel* RuleDialogFrame::makeHint(const QString& text) {
  QLabel* hint = PlainLabel(text, this);
  hint->setFont(FontSmall());
  hint->setWordWrap(true);
  onScheme([hint](const ThemePalette& theme) { SetTextColour(hint, ToQColor(theme.text().textFaint)); });
  return hint;
}

SegmentedTab* RuleDialogFrame::makeActionControl(const QString& selection) {
  // The tags come back through selectionChanged, and RuleFormDialog parses them with
  // RuleActionChoices::fromRaw, so they must stay values it knows.
  return new SegmentedTab({{"allow", "allow"}, {"log", "log"}, {"deny", "deny"}}, selection, this);
}

// Painters hold bare widget pointers and can run at any later scheme change, so the widgets they
// capture must live as long as the dialog.
void RuleDialogFrame::onScheme(std::function<void(const ThemePalette&)> paint) { painters_->add(std::move(paint)); }

void RuleDialogFrame::paintEvent(QPaintEvent*) {
  ThemePalette palette = ThemePalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The 0.5 wide pen is centred on the path, so an inset of half that keeps the whole line inside:
  // on the left it covers 0 to 0.5.
  QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
  QPainterPath shape;
  shape.addRoundedRect(r, tokens::kRadiusModal, tokens::kRadiusModal);
  p.fillPath(shape, ToQColor(palette.surface().bg));
  p.setPen(QPen(ToQColor(palette.text().borderStrong), 0.5));
  p.drawPath(shape);
}

// The handlers keep a reference to the group state, which must therefore outlive the field;
// RuleFormDialog passes a member of its form. Each handler stores the new value before it runs the
// callback, so the callback sees current state. The callback is called unchecked and must not be
// empty.
RuleGroupField* RuleDialogFrame::addGroupField(DialogGroupState& group, std::function<void()> changed) {
  if (!group.config) return nullptr;
  auto* field = new RuleGroupField(group.config->groups, group.selection, QString::fromStdString(group.name), this);
  fields_->addWidget(field);
  connect(field, &RuleGroupField::selectionChanged, this, [&group, field, changed] {
    group.selection = field->selection();
    changed();
  });
  connect(field, &RuleGroupField::newNameChanged, this, [&group, field, changed] {
    group.name = field->newName().toStdString();
    changed();
  });
  return field;
}

}  // namespace vantorell::menu
