/*
 * Shows the rule templates as cards in a scrolling list and passes the chosen one to the caller.
 * The constructor stores the templates and the cancel callback, then gives SheetDialog a build
 * callback that creates notice, header, cards and footer. Each Add button calls onSelect with its
 * template, while Close and Escape both end in onCancel_. The sheet neither closes itself nor
 * changes rules here. The list's height is measured before the scroll area is sized, so the order
 * of those steps matters.
 */
#include "VantorellMenu/Views/Modals/TemplatesPickerDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "VantorellMenu/Models/PolicyToolSentences.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

// HexArgb puts the alpha first, so a border with partial opacity keeps it: black at alpha 128
// becomes #80000000.
QString Css(const QColor& c) { return c.name(QColor::HexArgb); }

}  // namespace

// Zero counts are written out too: two file rules and no process rules give "2 file · 0 process".
QString TemplatesPickerDialog::countsLine(const Template& t) {
  return QString::number(t.fileRules.size()) + QStringLiteral(" file \u00b7 ") + QString::number(t.processRules.size()) +
         QStringLiteral(" process");
}

TemplatesPickerDialog::TemplatesPickerDialog(std::vector<Template> templates, bool isDirtyAtOpen,
                                             int64_t pendingChangeCount, std::function<void()> onCancel,
                                             std::function<void(const Template&)> onSelect, QWidget* parent)
    : SheetDialog(kWidth, parent), templates_(std::move(templates)), onCancel_(std::move(onCancel)) {
  setObjectName(QStringLiteral("templatesPicker"));
  setWindowTitle(QStringLiteral("Templates"));
  // The dirty flag, the count and onSelect are captured by value, so another run repeats the
  // notice as it was at opening. onCancel_ is a member because reject() needs it as well.
  build([this, isDirtyAtOpen, pendingChangeCount, onSelect = std::move(onSelect)] {
    addButtons_.clear();
    ThemePalette theme = ThemePalette::of(this);
    const QColor text = ToQColor(theme.text().text);

    if (isDirtyAtOpen) {
      auto* band = new FilledBand([](const ThemePalette&) { return ToQColor(tokens::kAccentBlue, 0.08); },
                                  [](const ThemePalette& t) { return ToQColor(t.text().border); }, this);
      band->setObjectName(QStringLiteral("draftNotice"));
      auto* row = new QHBoxLayout(band);
      row->setContentsMargins(8, 8, 8, 8);
      row->setSpacing(6);
      row->addWidget(new SymbolView(QStringLiteral("info.circle.fill"), ToQColor(tokens::kAccentBlue), 13, band));
      QLabel* notice =
          ThemedLabel(QString::fromStdString(TemplateDraftNotice(pendingChangeCount)), text, FontSmall(), band);
      notice->setWordWrap(true);
      row->addWidget(notice, 1);
      column()->addWidget(band);
      notice_ = band;
    }
    column()->addWidget(SheetHeader(
        QStringLiteral("Add from template\u2026"),
        QStringLiteral(
            "Insert a predefined set of rules. Existing rules are kept; colliding ids are renamed silently."),
        this));

    // Created without a parent; the scroll area takes ownership in setWidget() below.
    auto* list = new QWidget();
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(20, 12, 20, 12);
    rows->setSpacing(6);
    for (size_t i = 0; i < templates_.size(); ++i) {
      const Template& t = templates_[i];
      auto* card = new QWidget(list);
      card->setObjectName(QStringLiteral("templateRow"));
      // Lets the plain widget paint its style sheet background. The #templateRow selector keeps
      // the border on the card and off the labels inside it.
      card->setAttribute(Qt::WA_StyledBackground);
      card->setStyleSheet(QStringLiteral("#templateRow { background: %1; border: 0.5px solid %2; border-radius: 6px; }")
                              .arg(Css(ToQColor(theme.surface().bgAlt)), Css(ToQColor(theme.text().border))));
      auto* h = new QHBoxLayout(card);
      h->setContentsMargins(10, 10, 10, 10);
      h->setSpacing(12);
      auto* lines = new QVBoxLayout();
      lines->setSpacing(2);
      lines->addWidget(ThemedLabel(QString::fromStdString(t.label), text, FontUI(QFont::Medium), card));
      QLabel* description =
          ThemedLabel(QString::fromStdString(t.description), ToQColor(theme.text().textDim), FontSmall(), card);
      description->setWordWrap(true);
      lines->addWidget(description);
      lines->addWidget(ThemedLabel(countsLine(t), ToQColor(theme.text().textFaint), FontSmall(), card));
      h->addLayout(lines, 1);
      KitButton* add = DefaultButton(QStringLiteral("Add"), Icons::plus, card);
      h->addWidget(add, 0, Qt::AlignTop);
      addButtons_.push_back(add);
      // Each button holds its own copy of onSelect and an index into templates_, so that vector
      // must keep its order while the buttons exist.
      connect(add, &QAbstractButton::clicked, this, [this, i, onSelect] {
        if (onSelect) onSelect(templates_[i]);
      });
      rows->addWidget(card);
    }
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("templateList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setWidget(list);
    // As tall as the rows at the sheet's width, up to the limit; then it scrolls.
    // (Wrapped descriptions are measured at the width the list will have.)
    list->setFixedWidth(kWidth);
    // Runs the layout now, since the height is needed before the list has been shown.
    rows->activate();
    // Wrapped labels make the height depend on the width; a layout without height-for-width falls
    // back to the size hint.
    int listHeight = rows->hasHeightForWidth() ? rows->totalHeightForWidth(kWidth) : list->sizeHint().height();
    // Undoes the fixed width used for measuring. Otherwise the list would stay 540 wide and
    // couldn't shrink when a vertical scroll bar takes some of the room.
    list->setMinimumWidth(0);
    list->setMaximumWidth(QWIDGETSIZE_MAX);
    // Rows 300 high give an area of 300; rows 700 high are cut to 460 and scroll.
    scroll->setFixedHeight(std::min(kMaxListHeight, listHeight));
    QPalette pal = scroll->palette();
    pal.setColor(QPalette::Window, ToQColor(theme.surface().bg));
    scroll->setPalette(pal);
    scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget(), which turns automatic filling on for the list. With it off on
    // both list and viewport, the scroll area's own Window colour shows behind the cards.
    list->setAutoFillBackground(false);
    column()->addWidget(scroll);

    QHBoxLayout* footer = SheetButtonRow(column(), this);
    footer->addStretch(1);
    close_ = DefaultButton(QStringLiteral("Close"), {}, this);
    footer->addWidget(close_);
    connect(close_, &QAbstractButton::clicked, this, [this] {
      if (onCancel_) onCancel_();
    });
  });
}

// Doesn't call the base, so Escape leaves the closing to onCancel_, as Close does.
void TemplatesPickerDialog::reject() {
  if (onCancel_) onCancel_();
}

}  // namespace vantorell::menu
