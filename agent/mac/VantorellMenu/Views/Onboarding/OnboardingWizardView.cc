/*
 * Frames the wizard: a warning banner, the loading line or the current page, and a footer with the
 * step and the buttons, all exchanged for a single message when the model is blocked. Control runs
 * one way: the buttons change the model, its changed signal calls render(), and render() sets what
 * is visible and enabled from the phase and page. The frame parts are made once in the
 * constructor, before the first render() uses them. Pages are made on demand, and page_,
 * shownPage_ and pageShownFor_ together say whether the one on show still fits.
 */
#include "VantorellMenu/Views/Onboarding/OnboardingWizardView.h"

#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/SchemeFollower.h"
#include "VantorellMenu/Views/Atoms/Hairline.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/RetireWidget.h"
#include "VantorellMenu/Views/Atoms/SpinnerView.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Onboarding/OnboardingPieces.h"

namespace vantorell::menu {
namespace {

using Kind = OnboardingWizardModel::Phase::Kind;

// A band on a fill colour with a 0.5-point `border` line along one edge.
class Band : public QWidget {
 public:
  Band(QColor fill, QColor line, bool lineOnTop) : fill_(fill), line_(line), lineOnTop_(lineOnTop) {}
  void setColours(QColor fill, QColor line) {
    fill_ = fill;
    line_ = line;
    // Assigning the colours draws nothing by itself; this schedules the repaint.
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), fill_);
    // Painted after the fill, which would otherwise cover it.
    p.fillRect(lineOnTop_ ? QRectF(0, 0, width(), HairlineThickness(this)) : BottomHairline(this), line_);
  }

 private:
  QColor fill_;
  QColor line_;
  bool lineOnTop_;
};

// The footer: its buttons in a row, the step line centred across the whole
// width on top of them.
class Footer : public Band {
 public:
  Footer(const ThemePalette& theme, QLabel* step)
      : Band(ToQColor(theme.surface().bgAlt), ToQColor(theme.text().border), true), step_(step) {
    // The label becomes a child of the footer but stays out of its layout, so buttons appearing or
    // vanishing cannot push it off centre. It has to be placed by hand, here and in render().
    step_->setParent(this);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    Band::resizeEvent(event);
    step_->adjustSize();
    // In a footer 640 wide, a label 80 wide goes to x = (640 - 80) / 2 = 280.
    step_->move((width() - step_->width()) / 2, (height() - step_->height()) / 2);
  }

 private:
  QLabel* step_;
};

}  // namespace

// Reduces a phase to what the footer needs. While loading, Skip works but the other buttons do
// not; a conflict or a failure gives them back, so that the user can try again; saving and
// finished allow neither.
OnboardingFrameState OnboardingFrameState::of(const OnboardingWizardModel::Phase& phase) {
  OnboardingFrameState s;
  s.interactive = phase.kind == Kind::ready || phase.kind == Kind::conflict || phase.kind == Kind::failed;
  s.canSkip = phase.kind != Kind::saving && phase.kind != Kind::finished;
  s.saving = phase.kind == Kind::saving;
  return s;
}

OnboardingBlockedView::OnboardingBlockedView(const QString& message, const ThemePalette& theme,
                                             std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), message_(OnboardingText(message, FontUI(), ToQColor(theme.text().text))) {
  setObjectName(QStringLiteral("onboardingBlocked"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* body = new QWidget;
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(28, 24, 28, 24);
  row->setSpacing(8);
  row->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), ToQColor(theme.semantic().warn), 18),
                 0, Qt::AlignTop);
  // The reason may carry the daemon's error text: plain text.
  message_->setObjectName(QStringLiteral("blockedMessage"));
  row->addWidget(message_, 1, Qt::AlignTop);
  column->addWidget(body, 1);
  auto* bar = new Band(ToQColor(theme.surface().bgAlt), ToQColor(theme.text().border), true);
  auto* buttons = new QHBoxLayout(bar);
  buttons->setContentsMargins(20, 12, 20, 12);
  buttons->addStretch(1);
  KitButton* close = PrimaryButton(tr("Close"));
  close->setObjectName(QStringLiteral("blockedClose"));
  // The parameter is moved into the handler, which owns it from then on. An empty function makes
  // Close do nothing.
  connect(close, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] {
    if (onClose) onClose();
  });
  buttons->addWidget(close);
  column->addWidget(bar);
}

QString OnboardingBlockedView::message() const { return message_->text(); }

OnboardingWizardView::OnboardingWizardView(OnboardingWizardModel& model, std::vector<BundledAgent> bundled,
                                           RunningTools running, OnboardingWelcomePage::Export onExport,
                                           tokens::Scheme scheme, bool scrollsPage, QWidget* parent)
    : QWidget(parent),
      model_(model),
      bundled_(std::move(bundled)),
      running_(std::move(running)),
      onExport_(std::move(onExport)),
      theme_(scheme),
      scrollsPage_(scrollsPage) {
  setObjectName(QStringLiteral("onboardingWizard"));
  setMinimumSize(640, 520);
  ThemePalette::apply(this, scheme);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, ToQColor(theme_.surface().bg));
  setPalette(pal);

  // Holds the wizard and, once render() has needed it, the blocked view; one of them is on show at
  // a time.
  stack_ = new QStackedLayout(this);
  wizard_ = new QWidget;
  auto* column = new QVBoxLayout(wizard_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  banner_ = buildBanner();
  column->addWidget(banner_);

  loading_ = new QWidget;
  auto* loadingRow = new QHBoxLayout(loading_);
  loadingRow->setContentsMargins(28, 24, 28, 24);
  loadingRow->setSpacing(8);
  loadingRow->addWidget(new SpinnerView, 0, Qt::AlignVCenter);
  loadingText_ = OnboardingText(tr("Checking this Mac\u2026"), FontUI(), ToQColor(theme_.text().textDim));
  loadingRow->addWidget(loadingText_, 0, Qt::AlignVCenter);
  loadingRow->addStretch(1);
  loadingRow->setAlignment(Qt::AlignTop);
  // Has the same stretch as the page area. render() shows one of the two at a time, and a hidden
  // widget takes no room, so the footer stays at the bottom either way.
  column->addWidget(loading_, 1, Qt::AlignTop);

  pageHolder_ = new QWidget;
  pageSlot_ = new QVBoxLayout(pageHolder_);
  pageSlot_->setContentsMargins(28, 24, 28, 24);
  pageSlot_->setSpacing(0);
  pageSlot_->addStretch(1);  // the page sits at the top
  // render() and showPage() tell the two arrangements apart by whether scroll_ is set.
  if (scrollsPage_) {
    scroll_ = new QScrollArea;
    // The holder follows the viewport's width, so text wraps to it; with the horizontal bar off,
    // wider content could not be reached.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    pageHolder_->setAutoFillBackground(false);
    scroll_->setWidget(pageHolder_);
    column->addWidget(scroll_, 1);
  } else {
    column->addWidget(pageHolder_, 1);
  }
  footer_ = buildFooter();
  column->addWidget(footer_);
  stack_->addWidget(wizard_);

  connect(&model_, &OnboardingWizardModel::changed, this, &OnboardingWizardView::render);
  // The model may have reached its phase before the connection was made, so the present state is
  // drawn without waiting for a change.
  render();
  // Comes last because followScheme() recolours or replaces the banner, the loading line and the
  // footer, which must exist by then.
  new SchemeFollower(this, [this] { return theme_.scheme(); }, [this] { followScheme(); });
}

void OnboardingWizardView::followScheme() {
  // Taken first: buildBanner() and render() below both read their colours from theme_.
  theme_ = ThemePalette::of(this);
  QWidget* oldBanner = banner_;
  banner_ = buildBanner();
  // replaceWidget() puts the new banner in the same place and hands back the old layout item,
  // which the caller must delete. The old widget is not deleted with it and is retired separately.
  delete wizard_->layout()->replaceWidget(oldBanner, banner_);
  RetireWidget(oldBanner);
  SetTextColour(loadingText_, ToQColor(theme_.text().textDim));
  // Recoloured in place, so its buttons and their connections stay. The cast holds because
  // buildFooter() makes a Footer, which is a Band.
  static_cast<Band*>(footer_)->setColours(ToQColor(theme_.surface().bgAlt), ToQColor(theme_.text().border));
  SetTextColour(step_, ToQColor(theme_.text().textFaint));
  // The blocked view and the page are made again in the new colours; the
  // user has not left the page, so the new one carries on what it showed.
  RetireWidget(std::exchange(blocked_, nullptr));
  // Kept so that the new page can take over from it. If the wizard is blocked or loading, render()
  // leaves page_ null and nothing is handed over.
  const QPointer<OnboardingPage> old = page_;
  // Makes render() build the page again although the model's page has not changed.
  pageShownFor_ = false;
  render();
  // The old page is only retired: it is still there to hand over.
  if (old && page_ && page_ != old) page_->continueFrom(*old);
}

// Built whether or not it is needed; render() shows it only while the starter is missing.
QWidget* OnboardingWizardView::buildBanner() {
  auto* banner = new Band(ToQColor(theme_.semantic().warn, 0.1), ToQColor(theme_.text().border), false);
  banner->setObjectName(QStringLiteral("starterMissingBanner"));
  auto* row = new QHBoxLayout(banner);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  row->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), ToQColor(theme_.semantic().warn), 13),
                 0, Qt::AlignTop);
  row->addWidget(OnboardingText(tr("Orvane's default rules file is missing or damaged, so this can't start fresh. "
                                   "Finish keeps your current rules and adds what you choose here."),
                                FontSmall(), ToQColor(theme_.text().text)),
                 1);
  return banner;
}

QWidget* OnboardingWizardView::buildFooter() {
  step_ = PlainLabel(QString());
  step_->setObjectName(QStringLiteral("stepLine"));
  step_->setFont(FontSmall());
  SetTextColour(step_, ToQColor(theme_.text().textFaint));
  auto* footer = new Footer(theme_, step_);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(20, 12, 20, 12);
  row->setSpacing(8);
  skip_ = DefaultButton(tr("Skip setup"));
  back_ = DefaultButton(tr("Back"));
  next_ = PrimaryButton(tr("Next"));
  finish_ = PrimaryButton(tr("Finish"));
  spinner_ = new SpinnerView;
  savingButton_ = PrimaryButton(tr("Saving\u2026"));
  // Stands in for Finish during a save. render() only shows or hides it, so it stays disabled.
  savingButton_->setEnabled(false);
  row->addWidget(skip_);
  row->addStretch(1);
  row->addWidget(back_);
  row->addWidget(next_);
  row->addWidget(finish_);
  row->addWidget(spinner_, 0, Qt::AlignVCenter);
  row->addWidget(savingButton_);
  // The buttons became children of the footer after the label and would lie above it.
  step_->raise();
  connect(skip_, &QAbstractButton::clicked, this, [this] { model_.skip(); });
  connect(back_, &QAbstractButton::clicked, this, [this] { move(-1); });
  connect(next_, &QAbstractButton::clicked, this, [this] { move(+1); });
  // Finish does not wait: the model's phase changes redraw the footer.
  connect(finish_, &QAbstractButton::clicked, this, [this] { model_.finish(); });
  return footer;
}

// pageFromRaw() gives nothing for a number that is no page, so a step past either end is ignored.
// From raw page 2, Next asks for 3; setPage() then leads to render(), and the line reads "Step 4".
void OnboardingWizardView::move(int offset) {
  std::optional<OnboardingWizardModel::Page> target =
      OnboardingWizardModel::pageFromRaw(static_cast<int>(model_.page()) + offset);
  if (target) model_.setPage(*target);
}

// Asks for the widget's own hidden flag, so the answer is right even before the window has been
// shown; isVisible() would be false until then.
bool OnboardingWizardView::isLoadingShown() const { return !loading_->isHidden(); }

// Brings the whole frame in line with the model. It runs on every change, so it has to give the
// same result when repeated and must not replace a page that still fits.
void OnboardingWizardView::render() {
  const OnboardingWizardModel::Phase& phase = model_.phase();
  if (phase.kind == Kind::blocked) {
    if (!blocked_) {
      // onClose_ is looked up at the click, so a handler set after the view was made still runs.
      blocked_ = new OnboardingBlockedView(QString::fromStdString(phase.message), theme_, [this] {
        if (onClose_) onClose_();
      });
      stack_->addWidget(blocked_);
    }
    stack_->setCurrentWidget(blocked_);
    // page_ is emptied before the widget is retired, and pageShownFor_ is cleared so that the page
    // is built afresh once the block is lifted, even if the model still names the same one.
    RetireWidget(std::exchange(page_, nullptr));
    pageShownFor_ = false;
    return;
  }
  stack_->setCurrentWidget(wizard_);
  banner_->setVisible(model_.starterMissing());
  const bool loading = phase.kind == Kind::loading;
  loading_->setVisible(loading);
  (scroll_ ? static_cast<QWidget*>(scroll_) : pageHolder_)->setVisible(!loading);
  if (loading) {
    RetireWidget(std::exchange(page_, nullptr));
    pageShownFor_ = false;
  } else if (!pageShownFor_ || shownPage_ != model_.page()) {
    // Reached only when no page is up or the model has moved to another. Otherwise the page
    // redraws itself, and making a new one here would lose its refusals.
    showPage();
  }

  const OnboardingWizardModel::Page current = model_.page();
  const OnboardingFrameState state = OnboardingFrameState::of(phase);
  skip_->setEnabled(state.canSkip);
  back_->setVisible(current != OnboardingWizardModel::Page::welcome);
  back_->setEnabled(state.interactive);
  next_->setVisible(current != OnboardingWizardModel::Page::done);
  next_->setEnabled(state.interactive);
  const bool onDone = current == OnboardingWizardModel::Page::done;
  // On the last page, saving swaps Finish for the spinner and the "Saving…" button. Once finished,
  // Finish is back but disabled, because that phase is not interactive.
  finish_->setVisible(onDone && !state.saving);
  finish_->setEnabled(state.interactive);
  spinner_->setVisible(onDone && state.saving);
  savingButton_->setVisible(onDone && state.saving);
  step_->setText(tr("Step ") + QString::number(static_cast<int>(current) + 1) + tr(" of ") +
                 QString::number(kPageCount));
  // New text changes the label's width without resizing the footer, so Footer::resizeEvent() does
  // not run and the centring is repeated here.
  step_->adjustSize();
  if (QWidget* footer = step_->parentWidget()) {
    step_->move((footer->width() - step_->width()) / 2, (footer->height() - step_->height()) / 2);
  }
}

void OnboardingWizardView::setRunning(RunningTools running) {
  if (running == running_) return;
  // Stored whichever page is up, so that a tools page made later starts with the latest reading.
  // One already on show gets it directly and remains the same widget.
  running_ = std::move(running);
  if (auto* tools = qobject_cast<OnboardingToolsPage*>(page_.data())) tools->setRunning(running_);
}

void OnboardingWizardView::showPage() {
  // The page's own buttons move the model, which renders before they return.
  RetireWidget(page_);
  using Page = OnboardingWizardModel::Page;
  // Each page starts fresh: its refusals and copied flag do not survive leaving it.
  switch (model_.page()) {
    case Page::welcome: page_ = new OnboardingWelcomePage(model_, theme_, onExport_); break;
    // The lists are passed as copies; the view keeps its own for the next time this page is made.
    case Page::tools: page_ = new OnboardingToolsPage(model_, theme_, bundled_, running_); break;
    case Page::sensitive: page_ = new OnboardingSensitivePage(model_, theme_); break;
    case Page::folders: page_ = new OnboardingFoldersPage(model_, theme_); break;
    case Page::done: page_ = new OnboardingDonePage(model_, theme_); break;
  }
  // Index 0 puts the page ahead of the stretch added in the constructor, which holds it at the
  // top.
  pageSlot_->insertWidget(0, page_);
  shownPage_ = model_.page();
  pageShownFor_ = true;
  // The scroll area outlives the pages, so without this a new page would open at the old one's
  // scroll position.
  if (scroll_) scroll_->verticalScrollBar()->setValue(0);
}

}  // namespace vantorell::menu
