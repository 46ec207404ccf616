// The five pages of the first-run wizard. Each draws the wizard model as it
// stands and draws itself again whenever the model changes; none talks to
// the daemon or saves. The only state a page keeps is its own (refused picks,
// the copied flag), gone when the frame shows another page.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/AppKit/OnboardingPicker.h"
#include "VantorellMenu/Models/BundledAgent.h"
#include "VantorellMenu/Models/OnboardingPageText.h"
#include "VantorellMenu/Onboarding/OnboardingWizardModel.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/PolicyExport.h"

class QVBoxLayout;

namespace vantorell::menu {

class OnboardingPage : public QWidget {
  Q_OBJECT

 public:
  OnboardingWizardModel& model() const { return model_; }
  // What the last pick on this page refused, one line each.
  const QStringList& refusals() const { return refusals_; }
  // Takes the place of `old`, the same page drawn before in other colours:
  // its refusals show here, and a pick it left open answers here.
  void continueFrom(OnboardingPage& old);

 protected:
  OnboardingPage(OnboardingWizardModel& model, const ThemePalette& theme, int spacing, QWidget* parent);
  // Clears the page and builds it again from the model.
  void rebuild();
  virtual void build(QVBoxLayout& column) = 0;
  // The daemon's home folder, while the onboarding facts are loaded.
  std::optional<std::string> home() const;
  QString shownPath(const std::string& path) const;
  // Opens the picker for this page's window without waiting for it. What is
  // chosen goes to the model through `add` even if this page was built again
  // meanwhile; what was refused is listed by this page or the one that took
  // its place in new colours, never by a page the user moved to since.
  using AddPicked = std::vector<std::string> (OnboardingWizardModel::*)(const std::vector<std::string>&);
  void pickInto(OnboardingPicker::Request request, AddPicked add);

  OnboardingWizardModel& model_;
  ThemePalette theme_;
  QStringList refusals_;

 private:
  QVBoxLayout* column_;
  // Where an open pick's refusals go: this page, or the page that continued it.
  std::shared_ptr<QPointer<OnboardingPage>> answers_;
};

// Page 1: what Orvane watches, where data goes, and the warning that
// finishing replaces rules the user already has (with an export).
class OnboardingWelcomePage : public OnboardingPage {
  Q_OBJECT

 public:
  // Asks where to export and reports the outcome later: the page may be
  // built again while the panel is up.
  using Export = std::function<void(const LocalPolicy&, std::function<void(PolicyExport::Outcome)>)>;
  OnboardingWelcomePage(OnboardingWizardModel& model, const ThemePalette& theme, Export onExport,
                        QWidget* parent = nullptr);
  void exportCurrentRules();

 protected:
  void build(QVBoxLayout& column) override;

 private:
  QWidget* replaceWarning();
  Export onExport_;
};

// Page 2: the AI tools covered automatically, running now and added by the user.
class OnboardingToolsPage : public OnboardingPage {
  Q_OBJECT

 public:
  OnboardingToolsPage(OnboardingWizardModel& model, const ThemePalette& theme, std::vector<BundledAgent> bundled,
                      RunningTools running, QWidget* parent = nullptr);

  // The running tools read again: drawn anew when they differ.
  void setRunning(const RunningTools& running);

 protected:
  void build(QVBoxLayout& column) override;

 private:
  QWidget* section(const QString& title, const std::vector<std::string>& names,
                   const std::optional<std::string>& notKnown = std::nullopt,
                   const std::optional<std::string>& caveat = std::nullopt);
  std::vector<BundledAgent> bundled_;
  RunningTools running_;
};

// Page 3: the starter's sensitive protections present on this Mac, each with
// a switch, and further locations to block.
class OnboardingSensitivePage : public OnboardingPage {
  Q_OBJECT

 public:
  OnboardingSensitivePage(OnboardingWizardModel& model, const ThemePalette& theme, QWidget* parent = nullptr);
  void pick();

 protected:
  void build(QVBoxLayout& column) override;

 private:
  QWidget* catalogRow(const FileRule& rule);
  QWidget* addedRow(const WizardDeny& deny);
};

// Page 4: project folders whose routine activity stays out of the log.
class OnboardingFoldersPage : public OnboardingPage {
  Q_OBJECT

 public:
  OnboardingFoldersPage(OnboardingWizardModel& model, const ThemePalette& theme, QWidget* parent = nullptr);
  void pick();
  // "Room for n more rule(s)." with n never below 0.
  static QString room(int n);

 protected:
  void build(QVBoxLayout& column) override;

 private:
  void tick(const std::string& path, bool on);
  QWidget* folderRow(const std::string& path, QWidget* leading, QWidget* trailing);
};

// Page 5: where to find things afterwards, the block demonstration and the
// state of saving.
class OnboardingDonePage : public OnboardingPage {
  Q_OBJECT

 public:
  static constexpr const char* kDemoPrompt = "Ask your agent to read ~/.ssh/known_hosts";
  OnboardingDonePage(OnboardingWizardModel& model, const ThemePalette& theme, QWidget* parent = nullptr);
  void copy();
  bool copied() const { return copied_; }

 protected:
  void build(QVBoxLayout& column) override;

 private:
  QWidget* blockDemo();
  bool copied_ = false;
};

}  // namespace vantorell::menu
