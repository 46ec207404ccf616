// The frame of the first-run wizard: the starter-missing banner, the current
// page (or the loading line), and the footer with "Skip setup", "Back",
// "Next", "Finish" and the step line. When the model says setup cannot run,
// the blocked screen replaces all of it. Everything shown follows from the
// model; the frame keeps no state of its own.
#pragma once

#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

#include "VantorellMenu/Models/BundledAgent.h"
#include "VantorellMenu/Onboarding/OnboardingWizardModel.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardPages.h"

class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace vantorell::menu {

class KitButton;

// What the frame offers in each phase of the model.
struct OnboardingFrameState {
  bool interactive = false;  // Back, Next and Finish: ready, conflict, failed
  bool canSkip = false;      // not while saving or finished
  bool saving = false;
  static OnboardingFrameState of(const OnboardingWizardModel::Phase& phase);
};

// Shown instead of the whole wizard: the reason and "Close".
class OnboardingBlockedView : public QWidget {
  Q_OBJECT

 public:
  OnboardingBlockedView(const QString& message, const ThemePalette& theme, std::function<void()> onClose,
                        QWidget* parent = nullptr);
  QString message() const;

 private:
  QLabel* message_;
};

class OnboardingWizardView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPageCount = 5;

  OnboardingWizardView(OnboardingWizardModel& model, std::vector<BundledAgent> bundled,
                       RunningTools running, OnboardingWelcomePage::Export onExport,
                       tokens::Scheme scheme, bool scrollsPage = true, QWidget* parent = nullptr);
  // The blocked screen's "Close": the same action the window controller
  // installs as the model's close.
  void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }
  // The AI tools running now as read at the latest poll; the tools page follows.
  void setRunning(RunningTools running);

  OnboardingWizardModel& model() const { return model_; }
  // The page shown now, or none while loading or blocked.
  OnboardingPage* page() const { return page_; }
  OnboardingBlockedView* blocked() const { return blocked_; }
  KitButton* skipButton() const { return skip_; }
  KitButton* backButton() const { return back_; }
  KitButton* nextButton() const { return next_; }
  KitButton* finishButton() const { return finish_; }
  KitButton* savingButton() const { return savingButton_; }
  QLabel* stepLine() const { return step_; }
  bool isLoadingShown() const;
  // Moves to the page `offset` away (-1, +1); nothing past either end.
  void move(int offset);

  QSize sizeHint() const override { return {640, 520}; }

 private:
  // A new scheme applied to the window draws the wizard again in it.
  void followScheme();
  void render();
  void showPage();
  QWidget* buildFooter();
  QWidget* buildBanner();

  OnboardingWizardModel& model_;
  std::vector<BundledAgent> bundled_;
  RunningTools running_;
  OnboardingWelcomePage::Export onExport_;
  ThemePalette theme_;
  bool scrollsPage_;
  std::function<void()> onClose_;

  QStackedLayout* stack_;
  QWidget* wizard_;
  QPointer<OnboardingBlockedView> blocked_;
  QWidget* banner_;
  QWidget* loading_;
  QLabel* loadingText_;
  QWidget* footer_;
  QScrollArea* scroll_ = nullptr;
  QWidget* pageHolder_;
  QVBoxLayout* pageSlot_;
  QPointer<OnboardingPage> page_;
  bool pageShownFor_ = false;  // a page exists for the model's page and phase
  OnboardingWizardModel::Page shownPage_ = OnboardingWizardModel::Page::welcome;

  KitButton* skip_;
  KitButton* back_;
  KitButton* next_;
  KitButton* finish_;
  QWidget* spinner_;
  KitButton* savingButton_;
  QLabel* step_;
};

}  // namespace vantorell::menu
