// The open panel the wizard's sensitive-locations and project-folders pages
// share, behind a small interface so tests and screenshots can script it.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace vantorell::menu {

class OnboardingPicker {
 public:
  struct Request {
    bool files = false;               // files may be chosen too (and hidden items are shown)
    std::optional<std::string> home;  // starting folder, when known
    QString message;
    QString prompt;                   // the confirming button's title
  };

  virtual ~OnboardingPicker() = default;
  // The chosen paths in the panel's order; empty when cancelled.
  virtual std::vector<std::string> pick(const Request& request) = 0;

  // The panel the pages use: the system one unless a test installed another.
  static OnboardingPicker& current();
  // Installs `picker` (not owned) for the pages; nullptr restores the system panel.
  static void install(OnboardingPicker* picker);
};

// A modal, non-native file dialog: folders always, files when asked, several
// at once in one selection.
class SystemOnboardingPicker : public OnboardingPicker {
 public:
  explicit SystemOnboardingPicker(QWidget* parent = nullptr) : parent_(parent) {}
  std::vector<std::string> pick(const Request& request) override;

 private:
  QWidget* parent_;
};

}  // namespace vantorell::menu
