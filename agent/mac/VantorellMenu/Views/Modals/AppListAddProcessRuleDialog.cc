/*
 * Adds to the shared rule form what process rules alone need: a warning box about argument
 * patterns and an optional pattern field. The base class gets a ProcessRuleForm made from the
 * inputs, along with the texts and the member pointer for the program field; the constructor body
 * then appends its own widgets. The pattern field is filled from form_ first and writes back to it
 * on every change, so form_ stays the single copy of what is being edited. The call to finish
 * comes last, once both additions are in place.
 */
#include "VantorellMenu/Views/Modals/AppListAddProcessRuleDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"

namespace vantorell::menu {
namespace {

// The warning box: `warn` at 0.1 in a 6-point rounded shape, outlined at 0.3.
class CaveatBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    // The palette is looked up on each paint, so the box needs no colour callback of its own; a
    // repaint picks up the scheme in force.
    QColor warn = ToQColor(ThemePalette::of(this).semantic().warn);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The inset of 0.25 is half the 0.5 pen width, which keeps the whole outline inside the widget
    // instead of clipping its outer half.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);
    QColor fill = warn;
    fill.setAlphaF(0.1);
    p.fillPath(shape, fill);
    QColor line = warn;
    line.setAlphaF(0.3);
    p.setPen(QPen(line, 0.5));
    p.drawPath(shape);
  }
};

}  // namespace

// The base receives inputs without a move, because its groupField is still needed at the end of
// the body.
AppListAddProcessRuleDialog::AppListAddProcessRuleDialog(Inputs inputs, tokens::Scheme scheme, QWidget* parent)
    : RuleFormDialog(inputs, ProcessRuleForm::make(inputs.prefill, inputs.editing, inputs.initialChoice),
                     {"processRuleDialog",
                      tr("Match a program an AI tool runs by its full path; a name alone matches a program "
                         "of that name in every folder. Applies to every AI tool."),
                      tr("Program (full path, or a name)"), tr("e.g. /usr/bin/curl"), "appField",
                      tr("Examples: /usr/bin/git, /opt/homebrew/bin/node; or curl, which matches curl "
                         "anywhere"),
                      &ProcessRuleForm::app},
                     scheme, parent) {
  caveat_ = new CaveatBox(this);
  caveat_->setObjectName("argvCaveat");
  auto* caveatRow = new QHBoxLayout(caveat_);
  caveatRow->setContentsMargins(8, 8, 8, 8);
  caveatRow->setSpacing(8);
  auto* caveatIcon = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), QColor(), 12, caveat_);
  caveatRow->addWidget(caveatIcon, 0, Qt::AlignVCenter);
  QLabel* caveatText = PlainLabel(tr("With an argument pattern the rule decides only the runs whose arguments "
                                     "match it word by word (\u201C**\u201D stands for any number of words); leave "
                                     "it empty to decide every run of the program."),
                                  caveat_);
  caveatText->setFont(FontSmall());
  caveatText->setWordWrap(true);
  // The icon is created with an invalid QColor, so its real colour comes from this callback.
  onScheme([caveatIcon, caveatText](const ThemePalette& theme) {
    caveatIcon->setColor(ToQColor(theme.semantic().warn));
    SetTextColour(caveatText, ToQColor(theme.text().text));
  });
  caveatRow->addWidget(caveatText, 1);
  fields()->addWidget(caveat_);

  QVBoxLayout* argvSection = addSection(tr("Argument pattern (optional)"));
  argv_ = makeField(tr("e.g. push origin main"), FontMonoBody());
  argv_->setObjectName("argvField");
  argv_->setText(QString::fromStdString(form_.argvPattern));
  argvSection->addWidget(argv_);
  // An allow proposed from a denied run carries the pattern of the rule that
  // denied it: the dialog says what that leaves to the other rules.
  if (!form_.editing && !form_.argvPattern.empty()) {
    QLabel* proposed = PlainLabel(
        tr("Proposed with the argument pattern of the rule that denied this run: it allows only the runs that "
           "rule matched, and every other run of the program stays as the other rules decide."),
        this);
    proposed->setObjectName("argvProposalNote");
    proposed->setFont(FontSmall());
    proposed->setWordWrap(true);
    onScheme([proposed](const ThemePalette& theme) { SetTextColour(proposed, ToQColor(theme.text().textDim)); });
    argvSection->addWidget(proposed);
  }
  // Connected after setText above, so filling in the stored pattern does not run this handler. The
  // text is stored as typed, without trimming.
  connect(argv_, &QLineEdit::textChanged, this, [this](const QString& text) { form_.argvPattern = text.toStdString(); });
  finish(std::move(inputs.groupField));
}

}  // namespace vantorell::menu
