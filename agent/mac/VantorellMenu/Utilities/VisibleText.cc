/*
 * Rewrites text one code point at a time, putting an escape in place of what would not be seen.
 * The public functions share one loop and differ only in whether a backslash is doubled.
 */
#include "VantorellMenu/Utilities/VisibleText.h"

#include <QChar>
#include <QStringView>

#include <unicode/uchar.h>

namespace vantorell::menu {
namespace {

bool ShownAsEscape(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate: return true;
    default: break;
  }
  // Catches what the categories above miss, such as U+FE0F, a nonspacing mark that is
  // default-ignorable.
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_BIDI_CONTROL);
}

QString Escape(char32_t c) {
  switch (c) {
    case U'\n': return QStringLiteral("\\n");
    case U'\r': return QStringLiteral("\\r");
    case U'\t': return QStringLiteral("\\t");
    case U'\\': return QStringLiteral("\\\\");
    default: break;
  }
  const QString hex = QString::number(static_cast<uint>(c), 16).toUpper();
  if (c < 0x100) return QStringLiteral("\\x") + hex.rightJustified(2, QLatin1Char('0'));
  return QStringLiteral("\\u{") + hex.rightJustified(4, QLatin1Char('0')) + QLatin1Char('}');
}

QString Visible(const QString& text, bool doubleBackslash) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size();) {
    char32_t c = text[i].unicode();
    qsizetype width = 1;
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      width = 2;
    }
    if ((doubleBackslash && c == U'\\') || ShownAsEscape(c))
      out += Escape(c);
    else
      out += QStringView(text).mid(i, width);
    i += width;
  }
  return out;
}

}  // namespace

QString VisibleText(const QString& text) { return Visible(text, true); }

QString VisibleText(const std::string& utf8) { return Visible(QString::fromStdString(utf8), true); }

QString VisibleSentence(const std::string& utf8) { return Visible(QString::fromStdString(utf8), false); }

}  // namespace vantorell::menu
