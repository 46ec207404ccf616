/*
 * Converts between the daemon's timestamps and Unix seconds, and renders them for display in a
 * chosen zone and locale. The three display functions differ only in pattern: each goes through
 * Format(), which parses with ParseEventTimestamp() first.
 */
#include "VantorellMenu/Utilities/EventTimeFormat.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <cctype>

namespace vantorell::menu {
namespace {

bool Digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Does no checking, so Digits() must have accepted the same range before.
int Num(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

std::string Format(std::string_view timestamp, const QString& pattern, std::string_view zone,
                   std::string_view locale) {
  std::optional<int64_t> when = ParseEventTimestamp(timestamp);
  // Text that can't be parsed is shown as it came, not replaced by an empty string.
  if (!when) return std::string(timestamp);
  QTimeZone tz(QByteArray(zone.data(), static_cast<int>(zone.size())));
  // An unknown zone name falls back to UTC, so a time is still shown.
  if (!tz.isValid()) tz = QTimeZone::utc();
  QDateTime at = QDateTime::fromSecsSinceEpoch(*when, tz);
  QLocale loc(QString::fromUtf8(locale.data(), static_cast<int>(locale.size())));
  return loc.toString(at, pattern).toStdString();
}

}  // namespace

std::optional<int64_t> ParseEventTimestamp(std::string_view s) {
  // The separators and digits are checked by hand first: Qt's ISO reader
  // also takes fractions, dates alone and other forms the daemon never writes.
  if (s.size() < 20 || !Digits(s, 0, 4) || s[4] != '-' || !Digits(s, 5, 2) || s[7] != '-' || !Digits(s, 8, 2) ||
      s[10] != 'T' || !Digits(s, 11, 2) || s[13] != ':' || !Digits(s, 14, 2) || s[16] != ':' || !Digits(s, 17, 2)) {
    return std::nullopt;
  }
  int offset = 0;
  // Exactly two endings pass: "Z" at 20 characters, or an offset such as "+02:00" at 25.
  if (s.size() == 20 && s[19] == 'Z') {
    offset = 0;
  } else if (s.size() == 25 && (s[19] == '+' || s[19] == '-') && Digits(s, 20, 2) && s[22] == ':' &&
             Digits(s, 23, 2)) {
    int hh = Num(s, 20, 2), mm = Num(s, 23, 2);
    if (hh > 23 || mm > 59) return std::nullopt;
    // Seconds east of UTC: "+02:00" gives 7200 and "-05:30" gives -19800.
    offset = (s[19] == '-' ? -1 : 1) * (hh * 3600 + mm * 60);
  } else {
    return std::nullopt;
  }
  QDate date(Num(s, 0, 4), Num(s, 5, 2), Num(s, 8, 2));
  QTime time(Num(s, 11, 2), Num(s, 14, 2), Num(s, 17, 2));
  // The digit checks let through values such as month 13, 30 February or hour 24; they are refused
  // here.
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  // The fields are read as if UTC and the offset is then taken away: 09:00:00+02:00 becomes
  // 07:00:00 UTC.
  return QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch() - offset;
}

// Converts in UTC, which makes the fixed Z true: 0 gives "1970-01-01T00:00:00Z", a form
// ParseEventTimestamp() reads back.
std::string FormatEventTimestamp(int64_t unixSeconds) {
  return QDateTime::fromSecsSinceEpoch(unixSeconds, QTimeZone::utc())
      .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"))
      .toStdString();
}

namespace EventTimeFormat {

std::string shortText(std::string_view timestamp, std::string_view timeZone, std::string_view locale) {
  return Format(timestamp, QStringLiteral("HH:mm:ss"), timeZone, locale);
}

std::string fullText(std::string_view timestamp, std::string_view timeZone, std::string_view locale) {
  return Format(timestamp, QStringLiteral("MMM d, yyyy \u00B7 HH:mm:ss"), timeZone, locale);
}

// The zone can move the day: "2026-03-07T23:30:00Z" in Europe/Paris with locale en_US reads "Mar
// 8, 2026, 00:30".
std::string dayAndTime(std::string_view timestamp, std::string_view timeZone, std::string_view locale) {
  return Format(timestamp, QStringLiteral("MMM d, yyyy, HH:mm"), timeZone, locale);
}

std::string systemTimeZone() { return QTimeZone::systemTimeZoneId().toStdString(); }
std::string systemLocale() { return QLocale::system().name().toStdString(); }

}  // namespace EventTimeFormat
}  // namespace vantorell::menu
