// The five pages of the first-run wizard. Each draws the wizard model as it
// stands and draws itself again whenever the model changes; none talks to
// the daemon or saves. The only state a page keeps is its own (refused picks,
// the copied flag), gone when the frame shows another page.
#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/BundledAgent.h"
#include "VantorellMenu/Onboarding/OnboardingWizardModel.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/PolicyExport.h"

class QVBoxLayout;

namespace vantorell::menu {

class OnboardingPage : public QWidget {
  Q_OBJECT

 public:
  OnboardingWizardModel& model() const { return model_; }

 protected:
  OnboardingPage(OnboardingWizardModel& model, const ThemePalette& theme, int spacing, QWidget* parent);
  // Clears the page and builds it again from the model.
  void rebuild();
  virtual void build(QVBoxLayout& column) = 0;
  // The daemon's home folder, while the onboarding facts are loaded.
  std::optional<std::string> home() const;
  QString shownPath(const std::string& path) const;

  OnboardingWizardModel& model_;
  ThemePalette theme_;

 private:
  QVBoxLayout* column_;
};

// Page 1: what Orvane watches, where data goes, and the warning that
// finishing replaces rules the user already has (with an export).
class OnboardingWelcomePage : public OnboardingPage {
  Q_OBJECT

 public:
  using Export = std::function<PolicyExport::Outcome(const LocalPolicy&)>;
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
                      std::vector<std::string> running, QWidget* parent = nullptr);

 protected:
  void build(QVBoxLayout& column) override;

 private:
  QWidget* section(const QString& title, const std::vector<std::string>& names);
  std::vector<BundledAgent> bundled_;
  std::vector<std::string> running_;
};

// Page 3: the starter's sensitive protections present on this Mac, each with
// a switch, and further locations to block.
class OnboardingSensitivePage : public OnboardingPage {
  Q_OBJECT

 public:
  OnboardingSensitivePage(OnboardingWizardModel& model, const ThemePalette& theme, QWidget* parent = nullptr);
  void pick();
  const QStringList& refusals() const { return refusals_; }

 protected:
  void build(QVBoxLayout& column) override;

 private:
  QWidget* catalogRow(const FileRule& rule);
  QWidget* addedRow(const WizardDeny& deny);
  QStringList refusals_;
};

// Page 4: project folders whose routine activity stays out of the log.
class OnboardingFoldersPage : public OnboardingPage {
  Q_OBJECT

 public:
  OnboardingFoldersPage(OnboardingWizardModel& model, const ThemePalette& theme, QWidget* parent = nullptr);
  void pick();
  const QStringList& refusals() const { return refusals_; }
  // "Room for n more rule(s)." with n never below 0.
  static QString room(int n);

 protected:
  void build(QVBoxLayout& column) override;

 private:
  void tick(const std::string& path, bool on);
  QWidget* folderRow(const std::string& path, QWidget* leading, QWidget* trailing);
  QStringList refusals_;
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
