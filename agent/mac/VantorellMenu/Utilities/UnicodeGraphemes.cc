// Grapheme clusters, full case mapping and white space from Qt Core.
#include <QString>
#include <QTextBoundaryFinder>

#include "VantorellMenu/Utilities/UnicodeText.h"

namespace vantorell::menu {
namespace {

// The length is passed on, so the view needs no terminating null. Malformed UTF-8 becomes
// replacement characters, so a round trip need not return the same bytes.
QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& s) {
  QByteArray bytes = s.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

// Each cluster is the span between two neighbouring boundaries, which are UTF-16 offsets; -1 marks
// the end.
std::vector<std::string> GraphemeClusters(std::string_view text) {
  const QString s = FromUtf8(text);
  std::vector<std::string> out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  qsizetype start = 0;
  for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
    // Empty spans are skipped here and in GraphemeCount, so the count equals the size of this
    // list.
    if (next > start) out.push_back(ToUtf8(s.mid(start, next - start)));
    start = next;
  }
  return out;
}

size_t GraphemeCount(std::string_view text) {
  const QString s = FromUtf8(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  size_t count = 0;
  qsizetype start = 0;
  for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
    if (next > start) ++count;
    start = next;
  }
  return count;
}

std::string GraphemePrefix(std::string_view text, size_t count) {
  const QString s = FromUtf8(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  qsizetype end = 0;
  for (size_t i = 0; i < count; ++i) {
    qsizetype next = finder.toNextBoundary();
    // When the text runs out early, `end` stays at the last boundary and the whole text is
    // returned.
    if (next == -1) break;
    end = next;
  }
  return ToUtf8(s.left(end));
}

std::string FullLowercase(std::string_view text) {
  return ToUtf8(FromUtf8(text).toLower());
}

std::string TrimmedWhitespace(std::string_view text) {
  return ToUtf8(FromUtf8(text).trimmed());
}

// Strips tabs and space separators but keeps line breaks, unlike TrimmedWhitespace: "\t a \n"
// becomes "a \n". Testing single UTF-16 units is enough, since the space separators all lie below
// U+10000.
std::string TrimmedBlanks(std::string_view text) {
  QString s = FromUtf8(text);
  auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
  qsizetype begin = 0;
  qsizetype end = s.size();
  while (begin < end && isBlank(s[begin])) ++begin;
  while (end > begin && isBlank(s[end - 1])) --end;
  return ToUtf8(s.mid(begin, end - begin));
}

// Case is ignored by Qt's comparison without regard to the user's locale; nothing is trimmed
// first.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return FromUtf8(a).compare(FromUtf8(b), Qt::CaseInsensitive) == 0;
}

}  // namespace vantorell::menu
