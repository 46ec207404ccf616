// The application's main window "Orvane" (identifier "main"): header strip,
// protection notice, and a split view of the sidebar and the selected
// section. Drawn from a MainWindowModel; every change of the model redraws
// the header, the banner and the sidebar, and the countdown is redrawn each
// second while break glass runs. While the policy editor holds a draft the
// footer offers to save or discard it, and closing the window asks first.
// Showing the window starts the model's refresh; closing it stops it.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "VantorellMenu/Models/ExternalChangeAdvisory.h"
#include "VantorellMenu/Models/MainSection.h"
#include "VantorellMenu/Models/Announcement.h"
#include "VantorellMenu/Theme/DesignTokens.h"

class QMessageBox;
class QTimer;
class QVBoxLayout;

namespace vantorell::menu {

class AnnouncementBannerView;
class AnnouncementsViewModel;
class ExternalChangeBanner;
class HeaderStrip;
class ImportConfirmDialog;
class LiveChangesDialog;
struct SavePanelRequest;
class TemplatesPickerDialog;
class MainSidebar;
class WindowChromeFooter;
class MainWindowModel;
class PolicyViewModel;
class PreferencesStore;
class ProtectionNoticeBanner;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> onFinishSetup;
    // The network filter set up again (a stopped one started): the band's
    // Retry for a filter notice.
    std::function<void()> onRetryNetworkFilter;
    std::function<void()> onSetupWizard;
    std::function<void()> onBreakGlass;  // the break-glass dialog, when it lands
    // The file to import; none: the user cancelled. Empty: an open dialog.
    std::function<std::optional<std::string>(QWidget* window)> chooseImportFile;
    std::function<void()> onQuit;  // Ctrl+Q
    // The save panel "Export…" opens over `window`; it answers `done` later
    // with where to write (none: the user cancelled). Unset: the system save
    // panel.
    std::function<void(QWidget* window, const SavePanelRequest& request,
                       std::function<void(std::optional<std::string>)> done)>
        openExportPanel;
    // Opens an https link (an announcement's) in the browser; unset: the
    // system's handler.
    std::function<void(const QString& url)> openLink;
  };

  // `prefs` keeps the events table's column widths and the dismissed
  // announcements (none: nothing is kept). Given here, before the first
  // section is built, so a window that opens on Events has them.
  MainWindow(MainWindowModel& model, tokens::Scheme scheme, Actions actions = {}, PreferencesStore* prefs = nullptr,
             QWidget* parent = nullptr);

  MainWindowModel& model() { return model_; }
  HeaderStrip* header() const { return header_; }
  MainSidebar* sidebar() const { return sidebar_; }
  ProtectionNoticeBanner* banner() const { return banner_; }
  // The letters of the banners shown under the header, top to bottom: "p"
  // protection notice, "a" announcement, "e" external change. A change of
  // it is what slides the banners in or out.
  QString inFlowBannerKey() const;
  QWidget* detail() const { return detail_; }
  // Present while a policy draft exists.
  WindowChromeFooter* footer() const { return footer_; }
  // Present while an import waits for confirmation.
  ImportConfirmDialog* importDialog() const { return importDialog_; }
  // Present while the saved policy changed under the open draft.
  ExternalChangeBanner* externalChangeBanner() const { return changeBanner_; }
  LiveChangesDialog* liveChangesDialog() const { return liveChanges_; }
  TemplatesPickerDialog* templatesDialog() const { return templates_; }

  // The sidebar's "Export…": the draft if there is one, else the saved policy.
  void runExportPanel();
  // The sidebar's "Templates".
  void presentTemplates();

  // The sidebar's "Import…": picks a file and stages it.
  void runImportPanel();
  // The footer's "Discard": asks, then drops the draft.
  void confirmDiscard();
  // The banner's "Use Starter Rules…" over saved rules that can't be read:
  // fetches the starter rules, asks, then replaces the saved rules with them.
  void confirmReplaceWithStarter();
  // Present while that question is open.
  QMessageBox* replaceConfirm() const;

  // Shows the maker's announcement from `cache` under the header while it
  // is present, not dismissed and allowed: the preferences' announcements
  // switch and the daemon's update checks both on, and for a critical one a
  // `currentVersion` below the recommended minimum. Dismissing stores the
  // id in the preferences (set them first). The window reloads the cache
  // every 300 seconds while it lives.
  void showAnnouncements(const AnnouncementCache& cache, std::string currentVersion);
  AnnouncementBannerView* announcementBanner() const { return announcement_; }
  AnnouncementsViewModel* announcements() const { return announcements_; }

  // Redraws everything from the model at `nowUnix` (0: the wall clock).
  void render(int64_t nowUnix = 0);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void showSection();
  void renderFooter();
  void presentPendingImport();
  void renderExternalChange();
  void renderAnnouncement();
  void presentLiveChanges();
  template <class Sheet>
  void closeSheet(Sheet*& sheet);
  // Puts `next` (none: the banner goes) in place of the banner in `slot`,
  // in the column right under `above`. A banner that comes or goes slides;
  // one taking another's place swaps at once.
  template <class Banner>
  void placeBanner(Banner*& slot, Banner* next, QWidget* above);
  QWidget* makeSection(MainSection section);
  QWidget* makeFileRulesSection();

  MainWindowModel& model_;
  Actions actions_;
  QVBoxLayout* column_;
  HeaderStrip* header_;
  ProtectionNoticeBanner* banner_ = nullptr;
  std::string bannerMessage_;
  MainSidebar* sidebar_;
  QWidget* detailHost_;
  QWidget* detail_ = nullptr;
  int detailSection_ = -1;
  // The File Rules tab outlives a switch away (hidden), and the policy it
  // was built for: a row per rule is dear to build again on every visit.
  QPointer<QWidget> fileRules_;
  PolicyViewModel* fileRulesPolicy_ = nullptr;
  QTimer* tick_;
  WindowChromeFooter* footer_ = nullptr;
  QPointer<QMessageBox> discardConfirm_;
  QPointer<QMessageBox> replaceConfirm_;
  ImportConfirmDialog* importDialog_ = nullptr;
  ExternalChangeBanner* changeBanner_ = nullptr;
  std::optional<ExternalChangeAdvisory> shownAdvisory_;
  LiveChangesDialog* liveChanges_ = nullptr;
  TemplatesPickerDialog* templates_ = nullptr;
  PreferencesStore* prefs_;
  AnnouncementsViewModel* announcements_ = nullptr;
  std::string currentVersion_;
  QWidget* announcementHost_ = nullptr;
  AnnouncementBannerView* announcement_ = nullptr;
  std::optional<AnnouncementBanner> shownAnnouncement_;
};

}  // namespace vantorell::menu
