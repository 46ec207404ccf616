/*
 * Provides the shared base of the onboarding pages: redrawing on model changes, and folder picks
 * that can outlive the page. A pick reaches its page through answers_, a shared pointer to a
 * guarded page pointer. continueFrom() redirects that holder, so an answer asked for by an old
 * page lands on its successor.
 */
#include <QPointer>
#include <QVBoxLayout>

#include "VantorellMenu/Models/OnboardingPageText.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Onboarding/OnboardingPieces.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardPages.h"

namespace vantorell::menu {

OnboardingPage::OnboardingPage(OnboardingWizardModel& model, const ThemePalette& theme, int spacing, QWidget* parent)
    : QWidget(parent),
      model_(model),
      theme_(theme),
      column_(new QVBoxLayout(this)),
      answers_(std::make_shared<QPointer<OnboardingPage>>(this)) {
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(spacing);
  column_->setAlignment(Qt::AlignTop);
  connect(&model_, &OnboardingWizardModel::changed, this, &OnboardingPage::rebuild);
}

// Empties the column before build(), which only appends.
void OnboardingPage::rebuild() {
  // A handler of the old content may still be running.
  RetireLayoutItems(column_);
  build(*column_);
}

void OnboardingPage::continueFrom(OnboardingPage& old) {
  refusals_ = old.refusals_;
  *old.answers_ = this;
  // Sharing the holder lets a further successor redirect the same pending picks again.
  answers_ = old.answers_;
  rebuild();
}

void OnboardingPage::pickInto(OnboardingPicker::Request request, AddPicked add) {
  request.window = window();
  OnboardingPicker::current().pick(
      request, [answers = answers_, model = QPointer<OnboardingWizardModel>(&model_),
                add](const std::vector<std::string>& chosen) {
        // The picks are stored even if the page is gone; only a missing model drops them.
        if (!model) return;
        QStringList refusals;
        // An empty choice adds nothing but still clears the refusals shown.
        if (!chosen.empty()) {
          for (const std::string& line : ((*model).*add)(chosen)) refusals << QString::fromStdString(line);
        }
        OnboardingPage* page = *answers;
        if (!page) return;
        page->refusals_ = refusals;
        page->rebuild();
      });
}

std::optional<std::string> OnboardingPage::home() const {
  if (!model_.info()) return std::nullopt;
  return model_.info()->home;
}

QString OnboardingPage::shownPath(const std::string& path) const {
  return QString::fromStdString(OnboardingDisplayPath(path, home()));
}

}  // namespace vantorell::menu
