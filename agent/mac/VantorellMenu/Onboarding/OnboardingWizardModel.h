// The state and logic behind the first-run wizard of the personal edition:
// reads the daemon's onboarding facts and the saved policy, keeps the user's
// choices (sensitive protections, extra locations to block, project
// folders), and on Finish builds the new policy, hands it to the policy
// editor as a draft and saves it through the editor's normal save.
//
// GUI thread. The daemon reads block, so they run on the model's own pool and
// come back as queued calls; the saver's callbacks arrive on the GUI thread.
// Emits changed() whenever anything a page shows may have changed.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/CtlClient/CancellationToken.h"
#include "VantorellMenu/CtlClient/CtlReplies.h"
#include "VantorellMenu/Models/LocalPolicy.h"
#include "VantorellMenu/Models/WizardChoices.h"
#include "VantorellMenu/Onboarding/WizardPolicySaving.h"
#include "VantorellMenu/ViewModels/OnboardingDataSource.h"
#include "VantorellMenu/ViewModels/PolicyExport.h"

namespace vantorell::menu {

class PreferencesStore;

class OnboardingWizardModel : public QObject {
  Q_OBJECT

 public:
  enum class Page { welcome = 0, tools = 1, sensitive = 2, folders = 3, done = 4 };
  static std::optional<Page> pageFromRaw(int raw);
  static const std::vector<Page>& allPages();

  struct Phase {
    enum class Kind { blocked, failed, loading, ready, saving, conflict, finished };
    Kind kind = Kind::loading;
    std::string message;  // blocked and failed only

    static Phase blocked(std::string m) { return {Kind::blocked, std::move(m)}; }
    static Phase failed(std::string m) { return {Kind::failed, std::move(m)}; }
    static Phase of(Kind k) { return {k, {}}; }
    // The pages offer their controls and Finish only then.
    bool isEditable() const { return kind == Kind::ready || kind == Kind::conflict || kind == Kind::failed; }
    friend bool operator==(const Phase&, const Phase&) = default;
  };

  struct ExportStatus {
    bool isFailure = false;
    std::string fileName;  // saved
    std::string message;   // failed
    // "Saved to <file name>", or the failure message.
    std::string caption() const;
    friend bool operator==(const ExportStatus&, const ExportStatus&) = default;
  };

  using FileExists = std::function<bool(const std::string& path)>;

  // Fixed texts the views and tests share.
  static constexpr const char* kLoadFailurePrefix = "Orvane couldn't load the setup information: ";
  static constexpr const char* kSlotMarkersBlocked =
      "This policy uses organization slots, which the setup wizard can't change.";
  static constexpr const char* kDirtyAtLoad =
      "You have unsaved changes in the main window. Save or discard them first, then open the setup wizard again.";
  static constexpr const char* kDirtyAtFinish =
      "You have unsaved changes in the main window. Save or discard them, then press Finish again.";
  static constexpr const char* kValidationFallback = "The new rules didn't pass validation.";
  static constexpr const char* kNoStarterKeepsSaved =
      "There are no starter rules on this Mac, so Finish keeps your saved rules as they are and adds only what you "
      "chose here.";
  static constexpr const char* kNoStarterOnlyChosen =
      "There are no starter rules on this Mac and no saved rules, so Finish saves only what you chose here.";
  static constexpr const char* kNoStarterNoRules =
      "There are no starter rules on this Mac and no saved rules: your AI tools run with no rules until some are "
      "added in the main window.";
  // What the view shows in the conflict phase.
  static constexpr const char* kConflictText = "Your rules changed meanwhile \u2014 press Finish again.";

  OnboardingWizardModel(std::shared_ptr<OnboardingDataSource> source, WizardPolicySaving& saver,
                        PreferencesStore& prefs, FileExists fileExists = &isRegularFileNoFollow,
                        QObject* parent = nullptr);
  // The same, keeping the saver alive as long as the model (the window
  // controller hands over a PolicyViewModelSaver it does not keep itself).
  OnboardingWizardModel(std::shared_ptr<OnboardingDataSource> source, std::shared_ptr<WizardPolicySaving> saver,
                        PreferencesStore& prefs, FileExists fileExists = &isRegularFileNoFollow,
                        QObject* parent = nullptr);
  ~OnboardingWizardModel() override;

  // --- State.
  Page page() const { return page_; }
  void setPage(Page page);
  const Phase& phase() const { return phase_; }
  const WizardChoices& choices() const { return choices_; }
  const std::optional<OnboardingInfo>& info() const { return info_; }
  const std::optional<LocalPolicy>& current() const { return current_; }
  const std::string& resolvedHome() const { return resolvedHome_; }
  const std::optional<ExportStatus>& exportStatus() const { return exportStatus_; }
  bool blockDemoFilePresent() const { return blockDemoFilePresent_; }
  // Installed by the window controller; closes the wizard's window.
  void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }

  // --- What the pages change directly.
  void setCatalogEnabled(const std::string& ruleId, bool on);
  void removeDeny(const std::string& path);
  void removeProjectFolder(const std::string& path);

  // --- Actions. `done` runs on the GUI thread once the outcome is published.
  void load(std::function<void()> done = {});
  // Ends onboarding without saving (not while saving).
  void skip();
  void finish(std::function<void()> done = {});
  void recordExport(const PolicyExport::Outcome& outcome);

  // Each returns the refusals, one per refused item ("<name>: <reason>");
  // empty when all was taken. Paths as the open panel gives them; a path
  // ending in "/" names a folder even when nothing exists there yet.
  std::vector<std::string> addDenies(const std::vector<std::string>& paths);
  std::vector<std::string> addProjectFolders(const std::vector<std::string>& paths);
  std::vector<std::string> addSuggestedFolder(const std::string& path);

  // --- Derived on every read.
  std::optional<LocalPolicy> starter() const;
  bool starterMissing() const;
  // What Finish builds on when there are no starter rules: the saved rules
  // as they are, or, with none saved, only what was chosen here. Empty while
  // there is a starter or the saved rules are not read.
  std::string noStarterBase() const;
  bool showsReplaceWarning() const;
  std::optional<LocalPolicy> policyForExport() const { return current_; }
  std::vector<FileRule> presentCatalog() const;
  int protectedInAdvanceCount() const;
  std::vector<std::string> protectedPaths() const;
  std::vector<std::string> presentSuggestions() const;
  int roomLeft() const;
  bool showsBlockDemo() const;
  bool isCatalogOn(const std::string& ruleId) const;
  bool hasProjectFolder(const std::string& path) const;

  // The parent folder and the path itself, neither followed through a
  // symbolic link, are a folder and a regular file.
  static bool isRegularFileNoFollow(const std::string& path);
  // The saved policy's on/off of the sensitive protections, for a user who
  // already saved rules (version above 0); empty otherwise.
  static std::map<std::string, bool> seededCatalogChoices(const std::optional<LocalPolicy>& starter,
                                                          const LocalPolicy& current);

 signals:
  void changed();

 private:
  struct LoadResult;
  void applyLoad(const LoadResult& result);
  void setPhase(Phase phase);
  void storeProjectFolder(const std::string& path, bool fromPanel);
  std::string homeForChecks() const;
  void finishAfterRefresh(const std::optional<PolicyError>& before, std::function<void()> done);
  void finishAfterSave(bool saved, std::function<void()> done);

  Page page_ = Page::welcome;
  Phase phase_;
  WizardChoices choices_;
  std::optional<OnboardingInfo> info_;
  std::optional<LocalPolicy> current_;
  std::string resolvedHome_;
  std::optional<ExportStatus> exportStatus_;
  std::function<void()> onClose_ = [] {};
  std::shared_ptr<OnboardingDataSource> source_;
  std::shared_ptr<WizardPolicySaving> ownedSaver_;  // set by the owning constructor only
  WizardPolicySaving& saver_;
  PreferencesStore& prefs_;
  FileExists fileExists_;
  bool blockDemoFilePresent_ = false;

  // Last member: destroyed first, after the destructor has waited for it.
  CancellationToken cancel_;  // fired when the model goes
  QThreadPool pool_;
};

}  // namespace vantorell::menu
