#include "VantorellMenu/Views/Composites/LocalPolicyEmptyStateCard.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "VantorellMenu/Models/LocalPolicyEmptyState.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"

namespace vantorell::menu {

LocalPolicyEmptyStateCard::LocalPolicyEmptyStateCard(Edition edition, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(4);
  title_ = PlainLabel(QString(), this);
  title_->setFont(FontUI(QFont::Medium));
  title_->setAlignment(Qt::AlignCenter);
  body_ = PlainLabel(QString(), this);
  body_->setFont(FontSmall());
  body_->setAlignment(Qt::AlignCenter);
  body_->setWordWrap(true);
  column->addWidget(title_);
  column->addWidget(body_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  setEdition(edition);
  recolour();
}

void LocalPolicyEmptyStateCard::setEdition(Edition edition) {
  ModeCapabilities caps;
  caps.edition = edition;
  show(caps);
}

void LocalPolicyEmptyStateCard::show(const ModeCapabilities& caps) {
  auto q = [](std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); };
  title_->setText(q(LocalPolicyEmptyState::title(caps)));
  body_->setText(q(LocalPolicyEmptyState::text(caps)));
}

void LocalPolicyEmptyStateCard::recolour() {
  ThemePalette theme = ThemePalette::of(this);
  SetTextColour(title_, ToQColor(theme.text().text));
  SetTextColour(body_, ToQColor(theme.text().textDim));
}

void LocalPolicyEmptyStateCard::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) recolour();
  QWidget::changeEvent(event);
}

void LocalPolicyEmptyStateCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), 6, 6);
  p.fillPath(box, ToQColor(ThemePalette::of(this).surface().bgAlt));
}

}  // namespace vantorell::menu
