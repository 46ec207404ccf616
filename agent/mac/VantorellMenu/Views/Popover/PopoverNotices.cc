/*
 * Builds the popover's notices as plain widgets, each a warning symbol beside text, from values
 * the caller has already decided on. Most go through TitledNotice(), which stacks a title over a
 * wrapping body; the version, fallback and unavailable notices lay out their own rows. The
 * functions keep no state and hand the new widget to the caller, whose layout then becomes its
 * owner. Whether a notice applies is settled before these are called.
 */
#include "VantorellMenu/Views/Popover/PopoverNotices.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "VantorellMenu/Views/Atoms/PlainLabel.h"
#include "VantorellMenu/Views/Atoms/SymbolIcons.h"
#include "VantorellMenu/Views/Popover/PopoverText.h"

namespace vantorell::menu {
namespace {

const QString kWarningFill = QStringLiteral("exclamationmark.triangle.fill");

QString Q(const std::string& s) { return QString::fromStdString(s); }

// One line, ending in an ellipsis when the row is too narrow.
class ElidedLine : public QLabel {
 public:
  // Keeps the whole text apart from what the label shows, since the label may hold a shortened
  // form.
  explicit ElidedLine(const QString& text) : full_(text) {
    setTextFormat(Qt::PlainText);
    setMinimumWidth(0);
    // Ignoring the text's own width lets the row make the label narrower than its text. With an
    // ordinary policy the full text would set the least width of the popover's row, and there
    // would be nothing to shorten.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(text);
  }
  const QString& fullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Shortened from full_ and not from text(), so a label that grows again gets its words back.
    // The new text asks for no other width, as the size policy ignores it.
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }

 private:
  QString full_;
};

QLabel* OneLine(const QString& text, double size, const QColor& colour) {
  auto* line = new ElidedLine(text);
  line->setFont(SystemFont(size));
  SetTextColour(line, colour);
  return line;
}

}  // namespace

// A fixed colour that does not come from the theme, so it is the same in both schemes.
QColor PlatformOrange() { return QColor(0xFF, 0x95, 0x00); }

namespace {

// `text` with a line break allowed after each dot, dash, underscore or slash
// of a word too long for a line (a kept file's or a host's name), so the
// body wraps there rather than being cut at the popover's edge.
QString BreakableWords(const QString& text) {
  // A word of 32 characters is left as it is; one of 33 gets the break points.
  constexpr qsizetype kLongWord = 32;
  QString out;
  qsizetype wordStart = 0;
  // Runs one step past the end so that the last word is written out too, although no space follows
  // it.
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !text[i].isSpace()) continue;
    const QString word = text.mid(wordStart, i - wordStart);
    if (word.size() <= kLongWord) {
      out += word;
    } else {
      for (const QChar c : word) {
        out += c;
        // U+200B is a zero-width space: it shows nothing but allows a line break, so
        // "logs/old-file" inside a long word may wrap after "logs/" or "old-". The sign itself
        // stays at the end of the upper line.
        if (c == u'.' || c == u'-' || c == u'_' || c == u'/') out += QChar(0x200B);
      }
    }
    // Spaces and line breaks are copied unchanged. Two in a row enclose an empty word, which adds
    // nothing, so both are kept. At the end of the text there is no character to copy.
    if (i < text.size()) out += text[i];
    wordStart = i + 1;
  }
  return out;
}

// A warning sign beside a title and a body that wraps without widening the
// popover.
QWidget* TitledNotice(const QString& kind, const QString& title, const QString& text, const QString& bodyName,
                      const ThemePalette& theme, QWidget* parent) {
  // `kind` and `bodyName` become object names, by which the notice and its body can be found in
  // the widget tree.
  auto* banner = new QWidget(parent);
  banner->setObjectName(kind);
  auto* row = new QHBoxLayout(banner);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(new SymbolView(kWarningFill, ToQColor(theme.semantic().warn), 12), 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  column->setSpacing(2);
  column->addWidget(PopoverText(title, 12, QFont::DemiBold, ToQColor(theme.text().text)));
  QLabel* body = PopoverText(BreakableWords(text), 11, QFont::Normal, ToQColor(theme.text().textDim));
  body->setWordWrap(true);
  body->setObjectName(bodyName);
  column->addWidget(body);
  // The stretch gives the text column all the width beside the symbol, and the body wraps within
  // it.
  row->addLayout(column, 1);
  return banner;
}

}  // namespace

QWidget* MakeFloodBanner(int64_t windowSeconds, const ThemePalette& theme, QWidget* parent) {
  return TitledNotice(QStringLiteral("MenuBarFloodBanner"), QObject::tr("Events are churning fast"),
                      Q(PopoverContentModel::floodBannerBody(windowSeconds)), QStringLiteral("floodBody"), theme,
                      parent);
}

QWidget* MakeStatusNotice(const StatusNotice& notice, const ThemePalette& theme, QWidget* parent) {
  // The sentence may quote the daemon's own words (a kept file's name, a
  // host, a limit it broke): the notice already says them visible.
  return TitledNotice(QStringLiteral("MenuBarStatusNotice"), Q(notice.headline), Q(notice.sentence()),
                      QStringLiteral("statusNoticeBody"), theme, parent);
}

QWidget* MakeVersionSkewBanner(const VersionSkewNotice& notice, const ThemePalette& theme, QWidget* parent) {
  auto* banner = new QWidget(parent);
  banner->setObjectName(QStringLiteral("MenuBarVersionSkewBanner"));
  auto* row = new QHBoxLayout(banner);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  // A major mismatch gets the red octagon; any other skew gets the orange triangle.
  const bool incompatible = notice.status.kind == CompatStatus::Kind::majorMismatch;
  row->addWidget(new SymbolView(incompatible ? QStringLiteral("xmark.octagon.fill") : kWarningFill,
                                incompatible ? ToQColor(tokens::kSystemRed) : PlatformOrange(), 11),
                 0, Qt::AlignVCenter);
  QLabel* message = PopoverText(Q(PopoverContentModel::versionSkewMessage(notice)), 11, QFont::Normal,
                                ToQColor(theme.secondaryLabel()));
  message->setWordWrap(true);
  message->setObjectName(QStringLiteral("versionSkewMessage"));
  // At most two lines.
  message->setMaximumHeight(message->fontMetrics().lineSpacing() * 2 + 2);
  row->addWidget(message, 1);
  return banner;
}

QString StatusNotCurrentText() {
  return QObject::tr("Orvane couldn't read the service's current status; what is shown is its last status, which may "
                     "no longer be current. Orvane asks again shortly.");
}

QWidget* MakeStatusNotCurrent(const ThemePalette& theme, QWidget* parent) {
  return TitledNotice(QStringLiteral("MenuBarStatusNotCurrent"), QObject::tr("Status not current"),
                      StatusNotCurrentText(), QStringLiteral("statusNotCurrentBody"), theme, parent);
}

QWidget* MakeFallbackBanner(const ThemePalette& theme, QWidget* parent) {
  auto* banner = new QWidget(parent);
  banner->setObjectName(QStringLiteral("MenuBarFallbackBanner"));
  auto* row = new QHBoxLayout(banner);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(new SymbolView(kWarningFill, PlatformOrange(), 11), 0, Qt::AlignVCenter);
  // This line is shortened with an ellipsis when space runs out, unlike the wrapped bodies of the
  // other notices, so the banner stays one line high.
  row->addWidget(OneLine(QObject::tr("Agent list unavailable \u2014 using fallback"), 11,
                         ToQColor(theme.secondaryLabel())),
                 1);
  return banner;
}

// Stands where the monitored list would be, under the same kind of title line: "MONITORED" at the
// left and the short `state` at the right, with the full sentence below.
QWidget* MakeMonitoredUnavailable(const ThemePalette& theme, const QString& state, const QString& sentence,
                                  QWidget* parent) {
  auto* notice = new QWidget(parent);
  notice->setObjectName(QStringLiteral("MenuBarMonitoredUnavailable"));
  auto* column = new QVBoxLayout(notice);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* title = new QHBoxLayout();
  const QColor dim = ToQColor(theme.text().textDim);
  title->addWidget(PopoverText(QObject::tr("MONITORED"), 10.5, QFont::DemiBold, dim, 0.4));
  title->addStretch(1);
  title->addWidget(PopoverText(state, 10.5, QFont::Normal, dim));
  column->addLayout(title);
  auto* message = new QHBoxLayout();
  // The top margin of 4 adds to the column's spacing of 4, leaving 8 points between the title line
  // and the message.
  message->setContentsMargins(0, 4, 0, 0);
  message->setSpacing(8);
  message->addWidget(new SymbolView(kWarningFill, PlatformOrange(), 11), 0, Qt::AlignVCenter);
  // Wrapped, never cut: the whole sentence says which of the two it is.
  QLabel* text = PopoverText(sentence, 11.5, QFont::Normal, dim);
  text->setWordWrap(true);
  text->setObjectName(QStringLiteral("monitoredUnavailableText"));
  message->addWidget(text, 1);
  column->addLayout(message);
  return notice;
}

}  // namespace vantorell::menu
