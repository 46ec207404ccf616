/*
 * Shows which groups were added, with a link to dismiss the notice. The host owns the cycle:
 * read() asks the model to load, the model's changed signal runs rebuild(), and that replaces the
 * whole banner from the model's current labels. Dismiss goes to the model too, never straight to
 * the banner, so the model stays the one source of what is shown.
 */
#include "VantorellMenu/Views/Popover/RuleLibraryNoticeBanner.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/RuleLibraryNoticeModel.h"
#include "VantorellMenu/Views/Atoms/LinkButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"

namespace vantorell::menu {

RuleLibraryNoticeBanner::RuleLibraryNoticeBanner(const std::vector<std::string>& labels, bool moreNotShown,
                                                 std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent) {
  setObjectName("RuleLibraryNoticeBanner");
  const ThemePalette theme = ThemePalette::of(parent ? parent : this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* lines = new QVBoxLayout();
  lines->setSpacing(2);
  for (const std::string& line : RuleLibraryNoticeModel::lines(labels, moreNotShown)) {
    QLabel* label = PlainLabel(QString::fromStdString(line), this);
    label->setObjectName("RuleLibraryNoticeBanner.line");
    // The line on older additions reads as a note under the labels.
    const bool note = moreNotShown && line == RuleLibraryNoticeModel::kMoreNotShownLine;
    // The line is recognised by its text, and only while moreNotShown is set; otherwise the same
    // text would be styled as a label.
    label->setFont(FontUI(note ? QFont::Normal : QFont::DemiBold));
    SetTextColour(label, ToQColor(note ? theme.text().textDim : theme.text().text));
    label->setWordWrap(true);
    lines->addWidget(label);
  }
  row->addLayout(lines, 1);
  QAbstractButton* dismiss = LinkButton(tr("Dismiss"), FontUI(QFont::Medium), this);
  dismiss->setObjectName("RuleLibraryNoticeBanner.dismissButton");
  // The connection owns the callback, and an empty one makes the click do nothing.
  connect(dismiss, &QAbstractButton::clicked, this, [onDismiss = std::move(onDismiss)] {
    if (onDismiss) onDismiss();
  });
  row->addWidget(dismiss, 0, Qt::AlignTop);
}

RuleLibraryNoticeHost::RuleLibraryNoticeHost(RuleLibraryNoticeModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName("RuleLibraryNoticeHost");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  connect(&model_, &RuleLibraryNoticeModel::changed, this, &RuleLibraryNoticeHost::rebuild);
  // Shows what the model already holds, without waiting for its first change.
  rebuild();
}

void RuleLibraryNoticeHost::read(bool enabled) { model_.load(enabled); }

void RuleLibraryNoticeHost::rebuild() {
  // Dismiss is still inside its click when the model reports the change.
  RetireWidget(banner_);
  // Cleared before the early return below, so no pointer to a retired banner is left when there
  // are no labels.
  banner_ = nullptr;
  // A hidden host takes no room in the layout around it.
  setVisible(!model_.labels().empty());
  if (model_.labels().empty()) return;
  banner_ = new QWidget(this);
  auto* column = new QVBoxLayout(banner_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The margins sit on this inner layout, so the divider added to the outer column still spans the
  // full width.
  auto* inset = new QVBoxLayout();
  inset->setContentsMargins(14, 6, 14, 6);
  // The callback holds the model itself, so the model must outlive the banner.
  RuleLibraryNoticeModel* model = &model_;
  inset->addWidget(
      new RuleLibraryNoticeBanner(model_.labels(), model_.moreNotShown(), [model] { model->dismiss(); }, banner_));
  column->addLayout(inset);
  auto* divider = new QFrame(banner_);
  divider->setFixedHeight(1);
  // The ARGB form keeps the border colour's transparency.
  divider->setStyleSheet(
      QString("background:%1").arg(ToQColor(ThemePalette::of(this).text().border).name(QColor::HexArgb)));
  column->addWidget(divider);
  layout()->addWidget(banner_);
}

}  // namespace vantorell::menu
