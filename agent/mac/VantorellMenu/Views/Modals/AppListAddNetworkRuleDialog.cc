/*
 * Shows a modal form for one network rule and hands the built rule to a callback on submit.
 * `form_` holds the state: edits in the controls are written to it, and refresh() reads it back
 * for messages, help text and button states. The destination rows are rebuilt as a whole when one
 * is added or removed, and their handlers look up the destination by id. Theme colours come from
 * painters registered in the constructor, while rows built later are styled by rebuildRows().
 * Submit and cancel only call the owner's callbacks, so closing the dialog is left to the owner.
 */
#include "VantorellMenu/Views/Modals/AppListAddNetworkRuleDialog.h"

#include <algorithm>

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/SchemePainters.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Atoms/SegmentedTab.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Atoms/ThemedPicker.h"
#include "VantorellMenu/Views/Modals/RuleGroupField.h"

namespace vantorell::menu {
namespace {

// Passes the length explicitly, so the view need not end in a null byte.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The footer band: bgAlt with a border line on its top edge, in the scheme
// in effect when drawn.
class FooterBand : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemePalette theme = ThemePalette::of(this);
    QPainter p(this);
    p.fillRect(rect(), ToQColor(theme.surface().bgAlt));
    p.fillRect(QRect(0, 0, width(), 1), ToQColor(theme.text().border));
  }
};

// A warning note: the info symbol and wrapped text on a faint `warn` tint.
class InfoCallout : public QWidget {
 public:
  InfoCallout(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(6);
    // The invalid QColor only holds the place until recolour() sets the warn colour.
    icon_ = new SymbolView(QStringLiteral("info.circle"), QColor(), 12, this);
    row->addWidget(icon_, 0, Qt::AlignTop);
    label_ = PlainLabel(text, this);
    label_->setObjectName("calloutText");
    label_->setFont(FontSmall());
    label_->setWordWrap(true);
    row->addWidget(label_, 1);
  }

  // Covers the icon and the text only; the tint is read from the palette on each paint.
  void recolour(const ThemePalette& theme) {
    icon_->setColor(ToQColor(theme.semantic().warn));
    SetTextColour(label_, ToQColor(theme.text().text));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(ThemePalette::of(this).semantic().warn, 0.1));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }

 private:
  SymbolView* icon_;
  QLabel* label_;
};

// A filled circle with a minus bar: the remove control of a destination row.
QIcon MinusCircle(QColor colour) {
  // Drawn at 32 by 32 pixels, twice the 16 by 16 icon size the remove button asks for, so it has
  // detail to spare on a high-density screen.
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(QRectF(2, 2, 28, 28));
  p.setBrush(Qt::white);
  // The bar is centred on the circle: 9 + 14/2 = 16 across and 14.5 + 3/2 = 16 down.
  p.drawRoundedRect(QRectF(9, 14.5, 14, 3), 1.5, 1.5);
  return QIcon(pm);
}

// The painter keeps a raw pointer to the label, so the label must live as long as `painters` can
// still call it; here both sit under the dialog.
QLabel* FieldLabel(const QString& text, SchemePainters* painters, QWidget* parent) {
  QLabel* l = PlainLabel(text, parent);
  l->setFont(FontLabel());
  painters->add([l](const ThemePalette& theme) { SetTextColour(l, ToQColor(theme.text().textDim)); });
  return l;
}

// Border and text colours are written with their alpha (#AARRGGBB), so translucent theme colours
// survive in the style sheet; the background is written without it.
QString FieldStyle(const ThemePalette& theme) {
  return QString("QLineEdit{background:%1;border:1px solid %2;border-radius:5px;padding:3px 6px;color:%3}"
                 "QLineEdit:disabled{color:%4}")
      .arg(ToQColor(theme.surface().bgAlt).name(), ToQColor(theme.text().borderStrong).name(QColor::HexArgb),
           ToQColor(theme.text().text).name(QColor::HexArgb), ToQColor(theme.text().textDim).name(QColor::HexArgb));
}

// The positions must match the item order of the two pickers in rebuildRows() and the IndexOf
// functions below. CIDR, for example, is index 1 in all three places, so a reorder has to touch
// each of them.
constexpr DestKind kKinds[] = {DestKind::host, DestKind::cidr, DestKind::ip};
constexpr NetProto kProtos[] = {NetProto::tcp, NetProto::udp, NetProto::any};

// The reverse of the arrays above; the last branch takes whatever is left, so `ip` and `any` both
// give 2.
int IndexOf(DestKind k) { return k == DestKind::host ? 0 : k == DestKind::cidr ? 1 : 2; }
int IndexOf(NetProto p) { return p == NetProto::tcp ? 0 : p == NetProto::udp ? 1 : 2; }

// The display label doubles as the segment's tag, and the `action_` handler passes it to
// fromRaw(), so fromRaw() has to accept what displayLabel() returns.
QString ChoiceTag(RuleActionChoice c) { return Q(RuleActionChoices::displayLabel(c)); }

}  // namespace

AppListAddNetworkRuleDialog::AppListAddNetworkRuleDialog(const NetworkRule* prefill, tokens::Scheme scheme,
                                                         std::function<void()> onCancel, Submit onSubmit,
                                                         std::optional<RuleGroupFieldConfig> groupField,
                                                         SubmitGrouped onSubmitGrouped, QWidget* parent)
    : QDialog(parent),
      form_(NetworkRuleForm::make(prefill, std::move(groupField))),
      onCancel_(std::move(onCancel)),
      onSubmit_(std::move(onSubmit)),
      onSubmitGrouped_(std::move(onSubmitGrouped)) {
  setObjectName("networkRuleDialog");
  setWindowTitle(Q(form_.title()));
  setModal(true);
  // fitScrollArea() measures wrapped text at this same 600, so the two numbers must change
  // together.
  setFixedWidth(600);
  ThemePalette::apply(this, scheme);
  auto* painters = new SchemePainters(this);
  painters->add([this](const ThemePalette& theme) {
    // The object-name selector keeps the background on the dialog itself instead of letting it
    // cascade to the child widgets.
    setStyleSheet(QString("#networkRuleDialog{background:%1}").arg(ToQColor(theme.surface().bg).name()));
  });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Header.
  auto* header = new QWidget(this);
  auto* headerColumn = new QVBoxLayout(header);
  headerColumn->setContentsMargins(20, 14, 20, 8);
  headerColumn->setSpacing(4);
  QLabel* title = PlainLabel(Q(form_.title()), header);
  QFont large = FontLarge();
  large.setWeight(QFont::DemiBold);
  title->setFont(large);
  headerColumn->addWidget(title);
  QLabel* subtitle = PlainLabel(Q(network_rule_texts::kSubtitle), header);
  subtitle->setFont(FontSmall());
  headerColumn->addWidget(subtitle);
  painters->add([title, subtitle](const ThemePalette& theme) {
    SetTextColour(title, ToQColor(theme.text().text));
    SetTextColour(subtitle, ToQColor(theme.text().textDim));
  });
  column->addWidget(header);

  // Scrolling middle.
  auto* scroll = scroll_ = new QScrollArea(this);
  scroll->setObjectName("networkRuleScroll");
  // The content follows the viewport's width, so with the horizontal bar switched off long notes
  // wrap instead of running out of view.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  content->setObjectName("networkRuleContent");
  painters->add([content](const ThemePalette& theme) {
    content->setStyleSheet(QString("#networkRuleContent{background:%1}").arg(ToQColor(theme.surface().bg).name()));
  });
  auto* body = new QVBoxLayout(content);
  body->setContentsMargins(20, 12, 20, 12);
  body->setSpacing(14);

  // Rule id.
  auto* idBox = new QVBoxLayout;
  idBox->setSpacing(4);
  idBox->addWidget(FieldLabel(tr("Rule id"), painters, content));
  idField_ = new QLineEdit(Q(form_.ruleId), content);
  idField_->setObjectName("ruleId");
  idField_->setPlaceholderText(QStringLiteral("nr-…"));
  idField_->setFont(FontMonoBody());
  // The id can be typed only while adding a rule; in edit mode it stays fixed.
  idField_->setEnabled(!form_.isEditMode);
  SetPlainToolTip(idField_, Q(form_.idHelp()));
  // textEdited fires for the user's typing but not for setText(), so only real edits reach the
  // form.
  connect(idField_, &QLineEdit::textEdited, this, [this](const QString& t) {
    form_.ruleId = t.toStdString();
    refresh();
  });
  idBox->addWidget(idField_);
  body->addLayout(idBox);

  // Action.
  auto* actionBox = new QVBoxLayout;
  actionBox->setSpacing(4);
  actionBox->addWidget(FieldLabel(tr("Action"), painters, content));
  action_ = new SegmentedTab({{ChoiceTag(RuleActionChoice::allow), tr("Allow")},
                              {ChoiceTag(RuleActionChoice::log), tr("Log")},
                              {ChoiceTag(RuleActionChoice::deny), tr("Deny")}},
                             ChoiceTag(form_.actionChoice), content);
  action_->setObjectName("actionChoice");
  connect(action_, &SegmentedTab::selectionChanged, this, [this](const QString& tag) {
    // An unknown tag keeps the previous choice.
    if (auto c = RuleActionChoices::fromRaw(tag.toStdString())) form_.actionChoice = *c;
    refresh();
  });
  actionBox->addWidget(action_, 0, Qt::AlignLeft);
  actionHelp_ = PlainLabel({}, content);
  actionHelp_->setObjectName("actionHelp");
  actionHelp_->setFont(FontSmall());
  actionHelp_->setWordWrap(true);
  actionBox->addWidget(actionHelp_);
  body->addLayout(actionBox);

  // Enabled.
  auto* enabledRow = new QHBoxLayout;
  enabledRow->addWidget(FieldLabel(tr("Enabled"), painters, content));
  enabledRow->addStretch();
  enabled_ = new PillToggle(form_.enabled, content);
  enabled_->setObjectName("enabled");
  enabled_->setAccessibleName(tr("Enabled"));
  connect(enabled_, &PillToggle::toggled, this, [this](bool on) { form_.enabled = on; });
  enabledRow->addWidget(enabled_);
  body->addLayout(enabledRow);

  // The group section is built only when the form carries a group config, which is why refresh()
  // tests `groupField_` before using it.
  if (form_.groupField) {
    groupField_ = new RuleGroupField(form_.groupField->groups, form_.groupSelection,
                                     QString::fromStdString(form_.groupName), content);
    connect(groupField_, &RuleGroupField::selectionChanged, this, [this] {
      form_.groupSelection = groupField_->selection();
      refresh();
    });
    connect(groupField_, &RuleGroupField::newNameChanged, this, [this] {
      form_.groupName = groupField_->newName().toStdString();
      refresh();
    });
    body->addWidget(groupField_);
  }

  // Destinations.
  auto* destBox = new QVBoxLayout;
  destBox->setSpacing(4);
  auto* heading = new QHBoxLayout;
  heading->addWidget(FieldLabel(tr("Destinations"), painters, content), 0, Qt::AlignBaseline);
  heading->addStretch();
  QLabel* semantics = PlainLabel(tr("OR semantics · at least one"), content);
  semantics->setFont(FontSmall());
  // This painter also colours `actionHelp_`, created further up, because both texts use the faint
  // tone.
  painters->add([this, semantics](const ThemePalette& theme) {
    SetTextColour(actionHelp_, ToQColor(theme.text().textFaint));
    SetTextColour(semantics, ToQColor(theme.text().textFaint));
  });
  heading->addWidget(semantics, 0, Qt::AlignBaseline);
  destBox->addLayout(heading);
  rowsHost_ = new QWidget(content);
  rowsColumn_ = new QVBoxLayout(rowsHost_);
  rowsColumn_->setContentsMargins(0, 0, 0, 0);
  rowsColumn_->setSpacing(6);
  destBox->addWidget(rowsHost_);
  addDestination_ = DefaultButton(tr("+ Add destination"), {}, content);
  addDestination_->setObjectName("addDestination");
  // No separate refresh() is needed, since rebuildRows() ends with one.
  connect(addDestination_, &KitButton::clicked, this, [this] {
    form_.appendDestination();
    rebuildRows();
  });
  destBox->addWidget(addDestination_, 0, Qt::AlignLeft);
  body->addLayout(destBox);

  auto* wildcard = new InfoCallout(Q(network_rule_texts::kWildcardNotice), content);
  painters->add([wildcard](const ThemePalette& theme) { wildcard->recolour(theme); });
  wildcard->setObjectName("wildcardNotice");
  body->addWidget(wildcard);
  body->addStretch();
  scroll->setWidget(content);
  column->addWidget(scroll, 1);

  // Footer.
  auto* footer = new FooterBand(this);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(20, 8, 20, 14);
  footerRow->setSpacing(8);
  footerRow->addStretch();
  cancel_ = DefaultButton(tr("Cancel"), {}, footer);
  cancel_->setObjectName("cancel");
  connect(cancel_, &KitButton::clicked, this, [this] {
    if (onCancel_) onCancel_();
  });
  footerRow->addWidget(cancel_);
  submit_ = PrimaryButton(Q(form_.submitTitle()), {}, footer);
  submit_->setObjectName("submit");
  connect(submit_, &KitButton::clicked, this, [this] {
    // Tests the form again although refresh() already disables the button, so no rule is built
    // from a form that cannot be submitted.
    if (!form_.canSubmit()) return;
    // The grouped callback needs both a group config and a callback; if either is absent the plain
    // one is used, and with no usable callback the click does nothing.
    if (form_.groupField && onSubmitGrouped_) {
      onSubmitGrouped_(form_.buildRule(), form_.isEditMode, form_.groupDecision());
    } else if (onSubmit_) {
      onSubmit_(form_.buildRule(), form_.isEditMode);
    }
  });
  footerRow->addWidget(submit_);
  column->addWidget(footer);

  // Has to come after the footer is built: it ends in refresh(), which uses `submit_`,
  // `actionHelp_` and `scroll_`.
  rebuildRows();
  // Runs after the rows exist; rebuilt rows take the scheme in rebuildRows.
  painters->add([this](const ThemePalette& theme) {
    idField_->setStyleSheet(FieldStyle(theme));
    restyleRows(theme);
    refresh();
  });
}

// Serves two callers: the constructor's painter, for the rows that exist when the theme is
// applied, and rebuildRows(), for rows created since.
void AppListAddNetworkRuleDialog::restyleRows(const ThemePalette& theme) {
  const QString fieldStyle = FieldStyle(theme);
  for (const Row& row : rows_) {
    row.value->setStyleSheet(fieldStyle);
    row.port->setStyleSheet(fieldStyle);
    SetTextColour(row.message, ToQColor(theme.semantic().bad));
  }
}

// Discards the current rows and builds one per destination in form order, which refresh() relies
// on to pair them by index. Typed text survives because the handlers have already stored it in
// `form_`, from which the new fields are filled.
void AppListAddNetworkRuleDialog::rebuildRows() {
  // A remove button may be the sender of this very call.
  for (const Row& r : rows_) RetireWidget(r.kind->parentWidget());
  rows_.clear();
  for (const Destination& d : form_.destinations) {
    // The handlers capture this copy of the id rather than a reference to `d`, which could dangle
    // once a destination is added or removed.
    const uuid::Bytes id = d.id;
    auto* rowWidget = new QWidget(rowsHost_);
    auto* rowColumn = new QVBoxLayout(rowWidget);
    rowColumn->setContentsMargins(0, 0, 0, 0);
    rowColumn->setSpacing(2);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(6);
    Row row{};
    row.kind = new ThemedPicker(rowWidget);
    row.kind->setObjectName("destinationKind");
    row.kind->setFixedWidth(100);
    row.kind->addItems({tr("Hostname"), tr("CIDR"), tr("IP")});
    // Set before the signal is connected below, so filling in the initial value is not taken for
    // an edit. The protocol picker follows the same order.
    row.kind->setCurrentIndex(IndexOf(d.kind));
    controls->addWidget(row.kind);
    row.value = new QLineEdit(QString::fromStdString(d.value), rowWidget);
    row.value->setObjectName("destinationValue");
    row.value->setFont(FontMonoBody());
    row.value->setPlaceholderText(Q(NetworkRuleForm::valuePlaceholder(d.kind)));
    controls->addWidget(row.value, 1);
    // Port text passes through the form both ways: portFieldText() fills the field and
    // setPortText() takes what is typed, so this dialog does no parsing of its own.
    row.port = new QLineEdit(QString::fromStdString(NetworkRuleForm::portFieldText(d)), rowWidget);
    row.port->setObjectName("destinationPort");
    row.port->setFixedWidth(110);
    row.port->setFont(FontMonoBody());
    row.port->setPlaceholderText(tr("port"));
    SetPlainToolTip(row.port, Q(network_rule_texts::kPortHelp));
    controls->addWidget(row.port);
    row.proto = new ThemedPicker(rowWidget);
    row.proto->setObjectName("destinationProto");
    row.proto->setFixedWidth(80);
    row.proto->addItems({tr("TCP"), tr("UDP"), tr("Any")});
    row.proto->setCurrentIndex(IndexOf(d.proto));
    controls->addWidget(row.proto);
    row.remove = new QToolButton(rowWidget);
    row.remove->setObjectName("removeDestination");
    row.remove->setAutoRaise(true);
    row.remove->setIconSize(QSize(16, 16));
    controls->addWidget(row.remove);
    rowColumn->addLayout(controls);
    row.message = PlainLabel({}, rowWidget);
    row.message->setObjectName("destinationMessage");
    row.message->setFont(FontSmall());
    row.message->setContentsMargins(4, 0, 0, 0);
    rowColumn->addWidget(row.message);
    rowsColumn_->addWidget(rowWidget);
    // A new child widget starts hidden and layouts skip hidden items, so the row is shown now for
    // the height measured at the end of this function to include it.
    rowWidget->show();

    QLineEdit* value = row.value;
    connect(row.kind, &QComboBox::currentIndexChanged, this, [this, id, value](int i) {
      // The combo box reports -1 when nothing is selected, which would index outside `kKinds`.
      if (i < 0) return;
      // If the lookup by id gives null, the change is dropped.
      if (Destination* dest = form_.destination(id)) {
        dest->kind = kKinds[i];
        value->setPlaceholderText(Q(NetworkRuleForm::valuePlaceholder(dest->kind)));
      }
      refresh();
    });
    connect(row.value, &QLineEdit::textEdited, this, [this, id](const QString& t) {
      if (Destination* dest = form_.destination(id)) dest->value = t.toStdString();
      refresh();
    });
    connect(row.port, &QLineEdit::textEdited, this, [this, id](const QString& t) {
      form_.setPortText(id, t.toStdString());
      refresh();
    });
    connect(row.proto, &QComboBox::currentIndexChanged, this, [this, id](int i) {
      if (i < 0) return;
      if (Destination* dest = form_.destination(id)) dest->proto = kProtos[i];
    });
    connect(row.remove, &QToolButton::clicked, this, [this, id] {
      // The rebuild comes last because it retires the row that holds the clicked button.
      form_.removeDestination(id);
      rebuildRows();
    });
    rows_.push_back(row);
  }
  // The new rows have no theme styling yet, and their messages and remove buttons are filled in
  // only by refresh().
  restyleRows(ThemePalette::of(this));
  refresh();
}

// Brings what is derived from `form_` up to date in one pass: help text, row messages, remove
// buttons, the group name error and the submit button. It takes no input from the controls, so a
// handler must store its edit in the form before calling it.
void AppListAddNetworkRuleDialog::refresh() {
  const ThemePalette theme = ThemePalette::of(this);
  actionHelp_->setText(Q(NetworkRuleForm::actionHelp(form_.actionChoice)));
  const auto errors = form_.perDestinationErrors();
  const bool canRemove = form_.canRemoveDestination();
  // Row i shows destination i, the order rebuildRows() created. The double bound keeps both
  // indexes in range should the counts differ.
  for (size_t i = 0; i < rows_.size() && i < form_.destinations.size(); ++i) {
    const Row& row = rows_[i];
    auto it = errors.find(form_.destinations[i].id);
    row.message->setText(it == errors.end() ? QString() : QString::fromStdString(it->second));
    // Hidden rather than left blank, so a row without an error takes up no height for the message.
    row.message->setVisible(it != errors.end());
    row.remove->setEnabled(canRemove);
    // The icon is a fixed picture, so it is redrawn here to follow both the theme and whether
    // removal is allowed.
    row.remove->setIcon(MinusCircle(ToQColor(canRemove ? theme.semantic().bad : theme.text().textFaint)));
    SetPlainToolTip(row.remove, Q(form_.removeDestinationHelp()));
    row.remove->setAccessibleName(Q(form_.removeDestinationHelp()));
  }
  if (groupField_) groupField_->setNameError(form_.groupNameError());
  submit_->setEnabled(form_.canSubmit());
  // A message that appears or vanishes changes the content's height, so the fit comes after the
  // texts are set.
  fitScrollArea();
}

// Makes the scroll area as tall as its content, up to 520 pixels, beyond which it scrolls: a
// natural height of 430 gives 430, while 700 gives 520.
void AppListAddNetworkRuleDialog::fitScrollArea() {
  QWidget* content = scroll_->widget();
  if (!content) return;
  // Applies pending layout changes first, so rows and messages just shown or hidden count in the
  // measurement.
  content->layout()->activate();
  // Wrapped notes are as tall as the dialog's width makes them.
  QLayout* layout = content->layout();
  // With wrapped labels the height depends on the width, so it is asked for at the dialog's fixed
  // 600; the size hint alone would not reflect wrapping at that width.
  const int natural = layout->hasHeightForWidth() ? layout->totalHeightForWidth(600) : layout->sizeHint().height();
  const int wanted = std::min(natural, 520);
  // The minimum is compared too, because the height may match by chance before setFixedHeight()
  // has pinned it. When nothing changed, the dialog is not resized, which matters as this runs on
  // every keystroke in the fields.
  if (scroll_->height() != wanted || scroll_->minimumHeight() != wanted) {
    scroll_->setFixedHeight(wanted);
    adjustSize();
  }
}

void AppListAddNetworkRuleDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Styles and fonts are final only now.
  fitScrollArea();
}

// QDialog routes Escape and the window's close button here. The base version is not called, so the
// dialog stays open until the owner's callback closes it.
void AppListAddNetworkRuleDialog::reject() {
  if (onCancel_) onCancel_();
}

void AppListAddNetworkRuleDialog::keyPressEvent(QKeyEvent* event) {
  // Return and Enter submit nothing; only the primary button does.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Returning before QDialog::keyPressEvent is what matters, as that is where Enter would click
    // a default button.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace vantorell::menu
