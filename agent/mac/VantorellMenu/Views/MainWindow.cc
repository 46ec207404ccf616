#include "VantorellMenu/Views/MainWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <ctime>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/Views/Composites/HeaderStrip.h"
#include "VantorellMenu/Views/Composites/ProtectionNoticeBanner.h"
#include "VantorellMenu/Views/PlaceholderSection.h"
#include "VantorellMenu/Views/Sidebar/MainSidebar.h"
#include "VantorellMenu/Views/Tabs/EventsTab.h"

namespace vantorell::menu {

MainWindow::MainWindow(MainWindowModel& model, tokens::Scheme scheme, Actions actions, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("main"));
  setWindowTitle(QStringLiteral("Orvane"));
  setMinimumSize(1024, 560);
  ThemePalette::apply(this, scheme);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, ToQColor(ThemePalette(scheme).surface().bg));
  setPalette(pal);

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);

  header_ = new HeaderStrip(
      {[this] {
         if (actions_.onBreakGlass) actions_.onBreakGlass();
       },
       [this] { model_.endBreakGlass(); }, [this] { model_.dismissError(); }},
      this);
  column_->addWidget(header_);

  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  split->setHandleWidth(1);
  sidebar_ = new MainSidebar([this](MainSection s) { model_.setSection(s); },
                             [this](MainSidebarModel::Tool tool) {
                               // Import, export, templates and the rule library come with
                               // the policy editor; the setup wizard is wired here.
                               if (tool == MainSidebarModel::Tool::setupWizard && actions_.onSetupWizard) {
                                 actions_.onSetupWizard();
                               }
                             },
                             split);
  split->addWidget(sidebar_);
  detailHost_ = new QWidget(split);
  auto* detailLayout = new QVBoxLayout(detailHost_);
  detailLayout->setContentsMargins(0, 0, 0, 0);
  split->addWidget(detailHost_);
  split->setStretchFactor(1, 1);
  split->setSizes({196, 828});
  column_->addWidget(split, 1);

  // The countdown does not tick by itself: the window redraws it.
  tick_ = new QTimer(this);
  tick_->setInterval(1000);
  connect(tick_, &QTimer::timeout, this, [this] { render(); });
  connect(&model_, &MainWindowModel::changed, this, [this] { render(); });
  render();
}

void MainWindow::render(int64_t nowUnix) {
  if (nowUnix == 0) nowUnix = static_cast<int64_t>(::time(nullptr));
  HeaderStripModel header = model_.header(nowUnix);
  header_->update(header);
  bool counting = header.breakGlass == HeaderStripModel::BreakGlassAction::countdown;
  if (counting && !tick_->isActive()) tick_->start();
  if (!counting) tick_->stop();

  std::optional<ProtectionNotice> notice = model_.protectionNotice();
  std::string message = notice ? notice->message : std::string();
  if (message != bannerMessage_ || (notice && !banner_) || (!notice && banner_)) {
    if (banner_) {
      banner_->hide();
      banner_->deleteLater();
      banner_ = nullptr;
    }
    if (notice) {
      banner_ = new ProtectionNoticeBanner(*notice, actions_.onFinishSetup, this);
      column_->insertWidget(1, banner_);
    }
    bannerMessage_ = message;
  }
  sidebar_->update(model_.sidebar());
  showSection();
}

void MainWindow::showSection() {
  MainSection section = model_.section();
  if (detail_ && detailSection_ == static_cast<int>(section)) return;
  // A newly chosen section starts from a fresh view.
  if (detail_) {
    detail_->hide();
    detail_->deleteLater();
  }
  detail_ = makeSection(section);
  detailHost_->layout()->addWidget(detail_);
  detailSection_ = static_cast<int>(section);
}

QWidget* MainWindow::makeSection(MainSection section) {
  if (section != MainSection::events) return new PlaceholderSection(section, detailHost_);
  EventsTab::Inputs inputs;
  inputs.caps = [this] { return model_.caps(); };
  inputs.localPolicy = [this] { return model_.localPolicy(); };
  inputs.onJumpToRule = [this](MainSection s, const std::string& id) { model_.jumpToRule(s, id); };
  inputs.onAddRulePrefilled = [this](const PendingAddRulePrefill& p) { model_.addRulePrefilled(p); };
  return new EventsTab(model_.eventsVM(), prefs_, std::move(inputs), detailHost_);
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) model_.startRefresh();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  model_.stopRefresh();
  tick_->stop();
  QWidget::closeEvent(event);
}

}  // namespace vantorell::menu
