/*
 * Shows how many changes a policy draft holds and lets the user discard or save them. The owner
 * pushes the draft's state in through update(), which sets the label, the Save button's enabled
 * state and its tooltip; clicks go back out through the two callbacks given at construction. The
 * save shortcut is routed through the button, so both ways of saving share one path and one
 * condition. Colours come from ThemePalette: the painted ones are looked up at each paint, the
 * label's is set again when the palette or the parent changes.
 */
#include "VantorellMenu/Views/WindowChromeFooter.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShortcut>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/UnsavedChangesTexts.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"

namespace vantorell::menu {
namespace {

// The draft's mark: a plain 6-point dot in the scheme's warning colour.
class WarnDot : public QWidget {
 public:
  explicit WarnDot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Without a pen the ellipse is fill only, so no outline widens the dot beyond its 6 by 6 box.
    p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(ThemePalette::of(this).semantic().warn));
    p.drawEllipse(QRectF(rect()));
  }
};

}  // namespace

WindowChromeFooter::WindowChromeFooter(std::function<void()> onDiscard, std::function<void()> onSave,
                                       QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("windowChromeFooter"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 8, 14, 8);
  row->setSpacing(8);
  dot_ = new WarnDot(this);
  row->addWidget(dot_, 0, Qt::AlignVCenter);
  label_ = PlainLabel(QString(), this);
  label_->setFont(FontSmall());
  recolour();
  row->addWidget(label_);
  row->addStretch(1);
  discard_ = DefaultButton(QStringLiteral("Discard"), {}, this);
  save_ = PrimaryButton(QStringLiteral("Save & Apply"), QStringLiteral("touchid"), this);
  row->addWidget(discard_);
  row->addWidget(save_);
  connect(discard_, &QAbstractButton::clicked, this, [onDiscard] {
    // Either callback may be empty; calling an empty std::function would throw, so both handlers
    // test first.
    if (onDiscard) onDiscard();
  });
  connect(save_, &QAbstractButton::clicked, this, [onSave] {
    if (onSave) onSave();
  });
  // The shortcut follows the button: a disabled button ignores it.
  auto* shortcut = new QShortcut(QKeySequence::Save, this);
  shortcut->setContext(Qt::WindowShortcut);
  connect(shortcut, &QShortcut::activated, save_, [this] {
    // Going through click() reaches the same handler as the mouse, and the visibility test keeps
    // the keys from saving while the footer is hidden.
    if (save_->isEnabled() && isVisible()) save_->click();
  });
}

// Hides QWidget::update(), so a plain repaint of this type needs the qualified call. A reason
// counts only while saving is off: with 3 changes and the reason "no name", the label reads "3
// unsaved", the noun, a dash and "no name". With saving off and no reason, the usual text stays.
void WindowChromeFooter::update(int pendingChangeCount, bool canSave, const std::optional<std::string>& whyNot) {
  std::string text = UnsavedFooterText(pendingChangeCount);
  if (!canSave && whyNot) {
    text = std::to_string(pendingChangeCount) + " unsaved " + ChangeNoun(pendingChangeCount) + " \u2014 " + *whyNot;
  }
  label_->setText(QString::fromStdString(text));
  // Set on every call, so that an earlier reason does not linger once saving is possible again.
  save_->setToolTip(!canSave && whyNot ? QString::fromStdString(*whyNot) : QString());
  save_->setEnabled(canSave);
}

void WindowChromeFooter::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) recolour();
}

void WindowChromeFooter::recolour() { SetTextColour(label_, ToQColor(ThemePalette::of(this).text().textDim)); }

QString WindowChromeFooter::text() const { return label_->text(); }

void WindowChromeFooter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  ThemePalette palette = ThemePalette::of(this);
  p.fillRect(rect(), ToQColor(palette.surface().bgAlt));
  p.setPen(ToQColor(palette.text().border));
  // Drawn after the fill, which would otherwise cover this top border.
  p.drawLine(rect().topLeft(), rect().topRight());
}

}  // namespace vantorell::menu
