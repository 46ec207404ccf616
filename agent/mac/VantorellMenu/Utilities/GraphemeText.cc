/*
 * Works on text in UTF-16 and hands it back in UTF-8: each function decodes its input into a
 * QString, lets Qt find the cluster boundaries or do the mapping, and encodes the result again.
 * Boundary positions are therefore UTF-16 offsets into that QString, not byte offsets into the
 * caller's text. No state is kept between calls.
 */
#include "VantorellMenu/Utilities/GraphemeText.h"

#include <QString>
#include <QTextBoundaryFinder>

namespace vantorell::menu {
namespace {

QString FromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::string ToUtf8(const QString& s) {
  QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

}  // namespace

// The finder starts at 0 and returns -1 past the end, so empty text counts as 0.
size_t GraphemeCount(std::string_view utf8) {
  QString s = FromUtf8(utf8);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  size_t count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

// For "e" plus a combining acute, then "x", a count of 1 returns three bytes: the accent stays
// with its letter.
std::string GraphemePrefix(std::string_view utf8, size_t count) {
  QString s = FromUtf8(utf8);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  qsizetype end = 0;
  for (size_t i = 0; i < count; ++i) {
    qsizetype next = finder.toNextBoundary();
    if (next < 0) break;
    end = next;
  }
  return ToUtf8(s.left(end));
}

std::vector<std::string> SplitGraphemes(std::string_view utf8) {
  QString s = FromUtf8(utf8);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  std::vector<std::string> out;
  qsizetype start = 0;
  for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
    out.push_back(ToUtf8(s.mid(start, next - start)));
    start = next;
  }
  return out;
}

std::string TrimUnicodeSpace(std::string_view utf8) { return ToUtf8(FromUtf8(utf8).trimmed()); }

std::string FullLowercase(std::string_view utf8) { return ToUtf8(FromUtf8(utf8).toLower()); }

}  // namespace vantorell::menu
