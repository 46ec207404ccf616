#include <QVBoxLayout>

#include "VantorellMenu/Models/OnboardingPageText.h"
#include "VantorellMenu/Views/Onboarding/OnboardingPieces.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardPages.h"

namespace vantorell::menu {

OnboardingPage::OnboardingPage(OnboardingWizardModel& model, const ThemePalette& theme, int spacing, QWidget* parent)
    : QWidget(parent), model_(model), theme_(theme), column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(spacing);
  column_->setAlignment(Qt::AlignTop);
  connect(&model_, &OnboardingWizardModel::changed, this, &OnboardingPage::rebuild);
}

void OnboardingPage::rebuild() {
  ClearLayout(column_);
  build(*column_);
}

std::optional<std::string> OnboardingPage::home() const {
  if (!model_.info()) return std::nullopt;
  return model_.info()->home;
}

QString OnboardingPage::shownPath(const std::string& path) const {
  return QString::fromStdString(OnboardingDisplayPath(path, home()));
}

}  // namespace vantorell::menu
