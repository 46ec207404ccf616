/*
 * Lays out a sheet of noise suggestions and reports the user's choices through the callbacks in
 * inputs_. The constructor gives SheetDialog a build callback that creates header, rows and
 * footer, and buildControl() then fills the right-hand side of each row. A click on Add goes out
 * through onAdd; the visible state changes when the caller answers with setAddedPaths(), which
 * rebuilds just the controls. rows_ runs parallel to inputs_.suggestions, so index i must mean the
 * same suggestion in both.
 */
#include "VantorellMenu/Views/Modals/SmartOptimizeDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/KitText.h"
#include "VantorellMenu/ViewModels/SmartOptimizeTexts.h"
#include "VantorellMenu/Views/Atoms/ElidedLabel.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

// The pill behind the add control: symbol and title on a rounded fill.
class AddPill : public QPushButton {
 public:
  // The colours are fixed at construction, so a change of state or theme needs a new pill;
  // buildControl() makes one rather than updating the old.
  AddPill(const QString& symbol, const QString& title, QColor ink, QColor fill, QWidget* parent)
      : QPushButton(title, parent), symbol_(symbol), ink_(ink), fill_(fill) {
    QFont f = SystemFont(11, QFont::DemiBold);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    // Push buttons in a QDialog are auto-default unless told otherwise; turning it off keeps
    // Return for Done. Without keyboard focus, a click on the pill also leaves the focus where it
    // was.
    setAutoDefault(false);
    setFocusPolicy(Qt::NoFocus);
  }
  QSize sizeHint() const override {
    // Left margin 11, icon 10, gap 4, title, right margin 11: a title 30 wide gives 66.
    // paintEvent() repeats these numbers (text starts at 25 = 11 + 10 + 4), so change both
    // together.
    int w = 11 + 10 + 4 + fontMetrics().horizontalAdvance(text()) + 11;
    return {w, fontMetrics().height() + 10};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(shape, fill_);
    // Centres the icon vertically: in a pill 24 high its top is at 7.
    QRectF icon(11, (height() - 10) / 2.0, 10, 10);
    PaintSymbol(p, symbol_, icon, ink_);
    p.setPen(ink_);
    p.setFont(font());
    DrawKitText(p, QRectF(25, 0, width() - 25 - 11, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  QString symbol_;
  QColor ink_, fill_;
};

// The non-interactive reason a suggestion can't be added.
class BlockedTag : public QWidget {
 public:
  // A plain QWidget rather than a disabled button, so it has no click signal and the row's button
  // pointer can stay null.
  BlockedTag(const QString& reason, QColor ink, QColor fill, QWidget* parent)
      : QWidget(parent), reason_(reason), ink_(ink), fill_(fill) {
    setFont(SystemFont(10.5, QFont::Medium));
  }
  QSize sizeHint() const override {
    // Same fixed parts as AddPill, 36 in all, so a reason 100 wide asks for 136. The minimum
    // equals this hint, which stops the layout from squeezing the reason.
    return {11 + 10 + 4 + KitFontMetrics(font()).size(reason_).width() + 11, fontMetrics().height() + 10};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }
  const QString& reason() const { return reason_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(shape, fill_);
    PaintSymbol(p, QStringLiteral("slash.circle"), QRectF(11, (height() - 10) / 2.0, 10, 10), ink_);
    p.setPen(ink_);
    DrawKitText(p, QRectF(25, 0, width() - 25 - 11, height()), Qt::AlignVCenter | Qt::AlignLeft, reason_);
  }

 private:
  QString reason_;
  QColor ink_, fill_;
};

// The palette argument is ignored: the line keeps the colour it was given, so a new colour needs a
// new divider.
QWidget* Divider(QColor colour, QWidget* parent) {
  auto* line = new FilledBand([colour](const ThemePalette&) { return colour; }, std::nullopt, parent);
  line->setFixedHeight(1);
  return line;
}

}  // namespace

SmartOptimizeDialog::SmartOptimizeDialog(Inputs inputs, QWidget* parent)
    : SheetDialog(kWidth, parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("smartOptimize"));
  setWindowTitle(SmartOptimizeTexts::title(inputs_.domainTitle));
  // The callback reads inputs_ through this, so a later run uses the added paths as
  // setAddedPaths() last left them, not those of the opening.
  build([this] {
    // Without this a second run would append after the old entries: three suggestions would give
    // six rows, and buildControl(0) would work on a widget of the earlier run.
    rows_.clear();
    ThemePalette theme = ThemePalette::of(this);
    const QColor text = ToQColor(theme.text().text);
    const QColor dim = ToQColor(theme.text().textDim);
    const QColor faint = ToQColor(theme.text().textFaint);

    // Header.
    auto* header = new QWidget(this);
    auto* hv = new QVBoxLayout(header);
    hv->setContentsMargins(16, 14, 16, 10);
    hv->setSpacing(3);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(7);
    titleRow->addWidget(new SymbolView(QStringLiteral("wand.and.stars"), ToQColor(tokens::kAccentBlue), 14, header));
    QLabel* title =
        ThemedLabel(SmartOptimizeTexts::title(inputs_.domainTitle), text, SystemFont(14, QFont::DemiBold), header);
    title->setObjectName(QStringLiteral("sheetTitle"));
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    hv->addLayout(titleRow);
    QLabel* explanation = ThemedLabel(SmartOptimizeTexts::explanation(), dim, SystemFont(11), header);
    explanation->setWordWrap(true);
    hv->addWidget(explanation);
    column()->addWidget(header);
    column()->addWidget(Divider(ToQColor(theme.text().border), this));

    // With no suggestions the loop below does nothing, and this message takes the place of the
    // rows between header and footer.
    if (inputs_.suggestions.empty()) {
      auto* empty = new QWidget(this);
      empty->setObjectName(QStringLiteral("emptyState"));
      auto* eh = new QHBoxLayout(empty);
      eh->setContentsMargins(16, 18, 16, 18);
      eh->setSpacing(8);
      eh->addWidget(new SymbolView(QStringLiteral("checkmark.seal.fill"), ToQColor(theme.semantic().ok), 14, empty));
      eh->addWidget(ThemedLabel(SmartOptimizeTexts::emptyMessage(), dim, SystemFont(12), empty));
      eh->addStretch(1);
      column()->addWidget(empty);
    }
    for (size_t i = 0; i < inputs_.suggestions.size(); ++i) {
      const NoiseSuggestion& s = inputs_.suggestions[i];
      Row row;
      row.widget = new QWidget(this);
      row.widget->setObjectName(QStringLiteral("suggestionRow"));
      SetPlainToolTip(row.widget, SmartOptimizeTexts::sampleTooltip(s));
      auto* rh = new QHBoxLayout(row.widget);
      rh->setContentsMargins(16, 9, 16, 9);
      rh->setSpacing(10);
      auto* lines = new QVBoxLayout();
      lines->setSpacing(3);
      // displayLabel is optional; without it the row shows the raw path.
      std::string label = inputs_.displayLabel ? inputs_.displayLabel(s) : s.path;
      QFont labelFont = FontMonoBody();
      labelFont.setWeight(QFont::Medium);
      // Eliding in the middle keeps both the start and the end of a long path readable.
      auto* labelView = new ElidedLabel(QString::fromStdString(label), Qt::ElideMiddle, row.widget);
      labelView->setObjectName(QStringLiteral("suggestionLabel"));
      labelView->setFont(labelFont);
      SetTextColour(labelView, text);
      lines->addWidget(labelView);
      lines->addWidget(ThemedLabel(SmartOptimizeTexts::quietLine(s), dim, SystemFont(10.5), row.widget));
      if (std::optional<QString> broader = SmartOptimizeTexts::broaderLine(s)) {
        auto* b = new ElidedLabel(*broader, Qt::ElideMiddle, row.widget);
        b->setObjectName(QStringLiteral("broaderLine"));
        b->setFont(SystemFont(10));
        SetTextColour(b, faint);
        lines->addWidget(b);
      }
      rh->addLayout(lines, 1);
      rh->addSpacing(8);
      // The control gets a host of its own, so buildControl() can swap it without touching the
      // labels or the row's place in the column.
      row.controlHost = new QWidget(row.widget);
      auto* ch = new QHBoxLayout(row.controlHost);
      ch->setContentsMargins(0, 0, 0, 0);
      rh->addWidget(row.controlHost, 0, Qt::AlignTop);
      column()->addWidget(row.widget);
      column()->addWidget(Divider(ToQColor(theme.text().border, 0.5), this));
      // The row must be stored before buildControl(i), which looks it up as rows_[i] and writes
      // the control pointers there; this local copy doesn't receive them.
      rows_.push_back(row);
      buildControl(i);
    }

    // Footer.
    auto* footer =
        new FilledBand([](const ThemePalette& t) { return ToQColor(t.surface().bgAlt); }, std::nullopt, this);
    auto* fh = new QHBoxLayout(footer);
    fh->setContentsMargins(16, 11, 16, 11);
    fh->addWidget(ThemedLabel(SmartOptimizeTexts::footerNote(inputs_.domainTitle), faint, SystemFont(10.5), footer));
    fh->addStretch(1);
    done_ = new QPushButton(QStringLiteral("Done"), footer);
    // Makes Return press Done, in step with the pills having given up auto-default.
    done_->setDefault(true);
    done_->setAutoDefault(true);
    fh->addWidget(done_);
    column()->addWidget(footer);
    // The click only reports; taking the sheet down is left to onClose.
    connect(done_, &QPushButton::clicked, this, [this] {
      if (inputs_.onClose) inputs_.onClose();
    });
    done_->setFocus();
  });
}

// Replaces the control of row i with one that fits the current inputs_. Row i must already be in
// rows_ with its controlHost laid out. Afterwards exactly one of button and blocked is set for the
// three cases handled.
void SmartOptimizeDialog::buildControl(size_t i) {
  Row& row = rows_[i];
  // The old control may be the sender of the click that led here.
  for (QWidget* old : {static_cast<QWidget*>(row.button), row.blocked}) RetireWidget(old);
  // Both are cleared before the switch since each case sets just one; otherwise addButton() could
  // still return the retired pill for a row that is now blocked.
  row.button = nullptr;
  row.blocked = nullptr;
  const NoiseSuggestion& s = inputs_.suggestions[i];
  ThemePalette theme = ThemePalette::of(this);
  bool added = inputs_.addedPaths.count(s.path) != 0;
  // A path already added skips the callback, so its reason is empty even if the caller would now
  // block it. The blocked case dereferences reason, so addControl() may choose it only when a
  // reason is present.
  std::optional<std::string> reason =
      added || !inputs_.addBlockedReason ? std::nullopt : inputs_.addBlockedReason(s);
  // The cast relies on the build callback having given controlHost a QHBoxLayout.
  auto* layout = static_cast<QHBoxLayout*>(row.controlHost->layout());
  switch (SmartOptimizeTexts::addControl(added, reason)) {
    case SmartOptimizeTexts::AddControl::blocked: {
      auto* tag = new BlockedTag(QString::fromStdString(*reason), ToQColor(theme.text().textFaint),
                                 ToQColor(theme.surface().bgAlt), row.controlHost);
      tag->setObjectName(QStringLiteral("blockedReason"));
      tag->setAccessibleName(QString::fromStdString(*reason));  // the reason it paints, for assistive tools
      SetPlainToolTip(tag, SmartOptimizeTexts::blockedToolTip());
      row.blocked = tag;
      layout->addWidget(tag);
      return;
    }
    case SmartOptimizeTexts::AddControl::added: {
      QColor ok = ToQColor(theme.semantic().ok);
      auto* pill = new AddPill(QStringLiteral("checkmark"), QStringLiteral("Added"), ok,
                               ToQColor(theme.semantic().ok, 0.14), row.controlHost);
      // Disabled so it can't be clicked, yet still returned by addButton(). AddPill paints from
      // its own ink and fill, so it isn't greyed out.
      pill->setEnabled(false);
      row.button = pill;
      layout->addWidget(pill);
      return;
    }
    case SmartOptimizeTexts::AddControl::add: {
      auto* pill = new AddPill(QStringLiteral("plus"), QStringLiteral("Add"), Qt::white,
                               ToQColor(tokens::kAccentBlue), row.controlHost);
      row.button = pill;
      layout->addWidget(pill);
      // Captures the index, not the suggestion reference, and looks the suggestion up at the time
      // of the click.
      connect(pill, &QPushButton::clicked, this, [this, i] {
        const NoiseSuggestion& target = inputs_.suggestions[i];
        // Checks the current set again, so a click for a path that has meanwhile been added does
        // nothing.
        if (inputs_.addedPaths.count(target.path) != 0 || !inputs_.onAdd) return;
        inputs_.onAdd(target);
      });
      return;
    }
  }
}

// Replaces the set instead of merging: a path missing from the new set loses its Added state. Each
// row is rebuilt, so two suggestions with the same path change together. Before the rows exist
// this only stores the set.
void SmartOptimizeDialog::setAddedPaths(std::set<std::string> addedPaths) {
  inputs_.addedPaths = std::move(addedPaths);
  for (size_t i = 0; i < rows_.size(); ++i) buildControl(i);
}

// The base reject() isn't called, so Escape closes nothing by itself; like Done, it leaves that to
// onClose.
void SmartOptimizeDialog::reject() {
  if (inputs_.onClose) inputs_.onClose();
}

}  // namespace vantorell::menu
