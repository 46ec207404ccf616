// The open panel the wizard's sensitive-locations and project-folders pages
// share, behind a small interface so tests and screenshots can script it.
#pragma once

#include <QString>

#include <functional>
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
    QWidget* window = nullptr;        // owns the panel
  };
  using Chosen = std::function<void(std::vector<std::string>)>;

  virtual ~OnboardingPicker() = default;
  // Shows the panel and returns at once: the page that asks may be built
  // again while it is up. `done` gets the chosen paths in the panel's order
  // (empty when cancelled).
  virtual void pick(const Request& request, Chosen done) = 0;

  // The panel the pages use: the system one unless a test installed another.
  static OnboardingPicker& current();
  // Installs `picker` (not owned) for the pages; nullptr restores the system panel.
  static void install(OnboardingPicker* picker);
};

// A window-modal, non-native file dialog: folders always, files when asked,
// several at once in one selection.
class SystemOnboardingPicker : public OnboardingPicker {
 public:
  void pick(const Request& request, Chosen done) override;
};

}  // namespace vantorell::menu
