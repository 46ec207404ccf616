// Steps through the first-run wizard the application's controller opened.
#pragma once

#include <QTest>

#include "VantorellMenu/AppKit/OnboardingWindowController.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardPages.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardView.h"
#include "support/DaemonScene.h"

namespace vantorell::menu::testing {

// The wizard's page named `page`, reached with its Next button; false when
// it never shows.
inline bool WizardAt(const char* page) {
  OnboardingWindowController& wizard = OnboardingWindowController::shared();
  return WaitFor([&] {
    OnboardingWizardView* view = wizard.view();
    if (!view || !view->page()) return false;
    if (view->page()->objectName() == QLatin1String(page)) return true;
    if (view->nextButton()->isEnabled()) QTest::mouseClick(view->nextButton(), Qt::LeftButton);
    return false;
  });
}

}  // namespace vantorell::menu::testing
