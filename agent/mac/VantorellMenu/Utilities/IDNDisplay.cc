/*
 * Turns an ASCII host into readable labels through a chain of checks, any of which can end in no
 * answer. The host is lower-cased and limited to a small ASCII set, cut at its dots, and each
 * encoded label is decoded. The decoded labels are then joined, checked character by character and
 * encoded again for comparison with the lower-cased input.
 */
#include "VantorellMenu/Utilities/IDNDisplay.h"

#include <QChar>
#include <QString>
#include <QUrl>

#include <unicode/uchar.h>

namespace vantorell::menu::IDNDisplay {
namespace {

constexpr size_t kMaxHostBytes = 255;
constexpr size_t kMaxLabelBytes = 63;

// Small and capital sharp s, final sigma and the zero width non-joiner and joiner: IDNA rule sets
// differ on how these convert, so one readable name could stand for more than one ASCII host.
bool IsDeviation(char32_t c) { return c == 0xDF || c == 0x1E9E || c == 0x3C2 || c == 0x200C || c == 0x200D; }

bool IsRefused(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned: return true;
    default: break;
  }
  // The category test misses invisible characters filed as letters or marks, such as the Hangul
  // filler U+3164; the default-ignorable property catches those.
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || IsDeviation(c);
}

// One "xn--" label's payload through Qt's decoder (RFC 3492). Qt hands the
// input back unchanged, or still encoded, when it cannot decode it.
std::optional<QString> DecodeLabel(const std::string& label) {
  // Four bytes are the bare "xn--" prefix with no payload to decode.
  if (label.size() <= 4) return std::nullopt;
  // The option makes Qt decode whatever the top-level domain is.
  QString decoded = QUrl::fromAce(QByteArray::fromStdString(label), QUrl::IgnoreIDNWhitelist);
  if (decoded.isEmpty() || decoded.startsWith(QLatin1String("xn--"))) return std::nullopt;
  return decoded;
}

}  // namespace

std::optional<std::vector<std::string>> unicodeLabels(std::string_view host) {
  if (host.size() > kMaxHostBytes) return std::nullopt;
  std::string lowered;
  lowered.reserve(host.size());
  for (char ch : host) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') {
      lowered += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
      lowered += ch;
    } else {
      return std::nullopt;
    }
  }
  std::vector<std::string> labels;
  for (size_t start = 0;;) {
    size_t dot = lowered.find('.', start);
    // "a.b." gives "a", "b" and an empty last label; an empty host gives one empty label.
    labels.push_back(lowered.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  bool anyEncoded = false;
  for (const std::string& l : labels) {
    if (l.size() > kMaxLabelBytes) return std::nullopt;
    anyEncoded = anyEncoded || l.rfind("xn--", 0) == 0;
  }
  // A host with no encoded label has nothing to decode and also gets no answer.
  if (!anyEncoded) return std::nullopt;

  std::vector<std::string> out;
  QString joined;
  for (size_t i = 0; i < labels.size(); ++i) {
    QString label = QString::fromStdString(labels[i]);
    if (labels[i].rfind("xn--", 0) == 0) {
      std::optional<QString> decoded = DecodeLabel(labels[i]);
      if (!decoded) return std::nullopt;
      label = *decoded;
    }
    // Only a trailing dot may leave an empty label, so ".a" and "a..b" are refused.
    if (label.isEmpty() && (i == 0 || i + 1 != labels.size())) return std::nullopt;
    if (!label.isEmpty() && (label.startsWith('-') || label.endsWith('-'))) return std::nullopt;
    if (i) joined += '.';
    joined += label;
    out.push_back(label.toStdString());
  }
  // UCS-4 joins surrogate pairs, so a character beyond U+FFFF is judged as one code point and not
  // as two refused halves.
  for (char32_t c : joined.toUcs4()) {
    if (IsRefused(c)) return std::nullopt;
  }
  // Encoding the readable form again must give exactly the host we were given.
  QByteArray ace = QUrl::toAce(joined);
  // Compared with the lower-cased host, since capitals in the input must not fail the match:
  // "XN--BCHER-KVA.example" is compared as "xn--bcher-kva.example".
  if (ace.isEmpty() || ace.toStdString() != lowered) return std::nullopt;
  return out;
}

}  // namespace vantorell::menu::IDNDisplay
