/*
 * Draws the wizard's first page: what is watched, what is blocked by default, where data goes and,
 * when the model asks for it, a warning that finishing replaces the current rules. The warning
 * offers an export, which runs through a callback given by the owner and may end long after the
 * click. Its outcome is recorded in the model and not in the page, so whichever page is drawn next
 * can show it.
 */
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/LogoMark.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Onboarding/OnboardingPieces.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardPages.h"
#include "VantorellMenu/Views/Settings/SettingsPanes.h"

namespace vantorell::menu {
namespace {

// The warning box: `warn` at 0.1 behind, a 0.5-point `warn` outline at 0.35.
class WarningBox : public QWidget {
 public:
  explicit WarningBox(const ThemePalette& theme) : theme_(theme) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The inset is half the 0.5-point pen. A stroke centred 0.25 inside the edge covers 0 to 0.5,
    // so the outline is not clipped by the widget's bounds.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
    p.fillPath(shape, ToQColor(theme_.semantic().warn, 0.1));
    p.strokePath(shape, QPen(ToQColor(theme_.semantic().warn, 0.35), 0.5));
  }

 private:
  ThemePalette theme_;
};

// One of the welcome page's points: our own fixed text, its lead-in in bold.
QLabel* Point(const QString& markdown, const ThemePalette& theme) {
  auto* label = new QLabel(markdown);
  // Markdown turns the ** pairs into bold, and would act on markup in any other text too. Text
  // that is not fixed here belongs in OnboardingText, which shows it plain.
  label->setTextFormat(Qt::MarkdownText);
  label->setWordWrap(true);
  label->setFont(FontUI());
  SetTextColour(label, ToQColor(theme.text().text));
  return label;
}

}  // namespace

OnboardingWelcomePage::OnboardingWelcomePage(OnboardingWizardModel& model, const ThemePalette& theme, Export onExport,
                                             QWidget* parent)
    : OnboardingPage(model, theme, 14, parent), onExport_(std::move(onExport)) {
  setObjectName(QStringLiteral("onboardingWelcomePage"));
  // onExport_ is already set, but build() does not need it: it is first used when the export
  // button is clicked.
  rebuild();
}

void OnboardingWelcomePage::build(QVBoxLayout& column) {
  auto* heading = new QHBoxLayout;
  heading->setSpacing(12);
  heading->addWidget(new LogoMark(ToQColor(tokens::kAccentBlue), 30), 0, Qt::AlignVCenter);
  heading->addWidget(OnboardingTitle(tr("Welcome to Orvane"), theme_), 1, Qt::AlignVCenter);
  column.addLayout(heading);

  column.addWidget(
      Point(tr("**What Orvane watches.** AI coding tools and the programs they start, and nothing else."), theme_));
  column.addWidget(Point(tr("**What happens by default.** Activity is recorded, and only the sensitive locations "
                            "listed in this setup are blocked."),
                         theme_));
  column.addWidget(Point(tr("**Where your data goes.** Your policy and events stay on this Mac."), theme_));

  auto* privacy = new QHBoxLayout;
  privacy->setSpacing(4);
  QLabel* installs = OnboardingText(tr("Orvane counts installs with a random install ID only."), FontSmall(),
                                    ToQColor(theme_.text().textDim));
  // OnboardingText wraps by default; here the sentence has to stay on one line beside its button,
  // and the stretch after them takes up the spare width.
  installs->setWordWrap(false);
  privacy->addWidget(installs);
  privacy->addWidget(OnboardingTextButton(tr("Privacy policy"), {},
                                          [] { QDesktopServices::openUrl(QUrl(kPrivacyPolicyURL)); }));
  privacy->addStretch(1);
  column.addLayout(privacy);

  column.addWidget(OnboardingText(tr("These settings apply to everyone who uses this Mac."), FontUI(),
                                  ToQColor(theme_.text().textDim)));
  // Decided anew at each build, so the box comes and goes with the model's answer.
  if (model_.showsReplaceWarning()) column.addWidget(replaceWarning());
}

QWidget* OnboardingWelcomePage::replaceWarning() {
  auto* box = new WarningBox(theme_);
  box->setObjectName(QStringLiteral("replaceWarning"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(10);
  row->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), ToQColor(theme_.semantic().warn), 14),
                 0, Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->setSpacing(10);
  text->addWidget(OnboardingText(tr("Finishing replaces your current rules \u2014 rules you added, Smart optimize rules, "
                                    "and network rules \u2014 with Orvane's defaults plus what you choose here. AI "
                                    "tools settings are kept."),
                                 FontUI(), ToQColor(theme_.text().text)));
  KitButton* exportButton = DefaultButton(tr("Export current rules\u2026"), Icons::download);
  exportButton->setObjectName(QStringLiteral("exportCurrentRules"));
  // With no policy to export the button is shown but disabled. exportCurrentRules() asks the model
  // again, because it is public and can be called without the button.
  exportButton->setEnabled(model_.policyForExport().has_value());
  connect(exportButton, &QAbstractButton::clicked, this, [this] { exportCurrentRules(); });
  text->addWidget(exportButton, 0, Qt::AlignLeft);
  // Empty until an export has been recorded. After that the caption stays for as long as the model
  // holds the status, in the `bad` colour for a failure and dimmed otherwise.
  if (const auto& status = model_.exportStatus()) {
    QLabel* caption = OnboardingText(QString::fromStdString(status->caption()), FontSmall(),
                                     status->isFailure ? ToQColor(theme_.semantic().bad)
                                                       : ToQColor(theme_.text().textDim));
    caption->setObjectName(QStringLiteral("exportCaption"));
    text->addWidget(caption);
  }
  row->addLayout(text, 1);
  return box;
}

void OnboardingWelcomePage::exportCurrentRules() {
  // The policy is fetched at the moment of the export, so what is written is the model's present
  // answer and not the one the button was drawn with.
  std::optional<LocalPolicy> policy = model_.policyForExport();
  if (!policy || !onExport_) return;
  // The outcome may arrive when this page has been replaced, so the callback holds the model and
  // not `this`. The QPointer turns null if the model is destroyed first, and the outcome is then
  // dropped.
  onExport_(*policy, [model = QPointer<OnboardingWizardModel>(&model_)](PolicyExport::Outcome outcome) {
    if (model) model->recordExport(outcome);
  });
}

}  // namespace vantorell::menu
