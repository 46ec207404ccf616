/*
 * Reads a timestamp into epoch seconds by fixed character positions and calendar arithmetic,
 * without the C library's time zone functions, then words its distance from a given now in the
 * largest fitting unit.
 */
#include "VantorellMenu/Utilities/RelativeTime.h"

#include <ctime>

namespace vantorell::menu {
namespace {

// `out` may hold a partial number after a failure, so it counts only when the result is true.
bool Digits(std::string_view text, size_t at, size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (size_t i = at; i < at + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0 becomes year -1, era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01: era 4, year 369 of the era, day 306 of the year, so 584388 + 135080 - 719468 =
  // 0.
  return era * 146097 + doe - 719468;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::string Ago(int64_t count, const char* unit) { return std::to_string(count) + " " + unit + " ago"; }

}  // namespace

std::optional<int64_t> ParseInternetDateTime(std::string_view t) {
  int year, month, day, hour, minute, second;
  // The length test comes first because the tests after it index fixed positions.
  if (t.size() < 20 || !Digits(t, 0, 4, year) || t[4] != '-' || !Digits(t, 5, 2, month) || t[7] != '-' ||
      !Digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') || !Digits(t, 11, 2, hour) || t[13] != ':' ||
      !Digits(t, 14, 2, minute) || t[16] != ':' || !Digits(t, 17, 2, second)) {
    return std::nullopt;
  }
  static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  int monthDays = kDaysInMonth[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0);
  // Second 60 admits a leap second; 23:59:60 gives the same value as 00:00:00 on the next day.
  if (day > monthDays || hour > 23 || minute > 59 || second > 60) return std::nullopt;

  int64_t offset = 0;
  std::string_view zone = t.substr(19);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    int oh, om;
    if (!Digits(zone, 1, 2, oh) || !Digits(zone, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // The offset is subtracted to reach UTC: 12:00:00+02:00 is 10:00:00Z.
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

std::string RelativeTime(std::string_view timestamp, int64_t nowUnix) {
  std::optional<int64_t> when = ParseInternetDateTime(timestamp);
  if (!when) return std::string(timestamp);
  int64_t ago = *when > nowUnix ? 0 : nowUnix - *when;
  if (ago < 1) return "now";
  if (ago < 60) return Ago(ago, "sec.");
  // Division drops the remainder, so 3599 seconds read "59 min. ago".
  if (ago < 3600) return Ago(ago / 60, "min.");
  if (ago < 86400) return Ago(ago / 3600, "hr.");
  int64_t days = ago / 86400;
  // Days are 24-hour spans, not calendar days: "yesterday" covers 24 up to 48 hours.
  if (days == 1) return "yesterday";
  if (days < 7) return Ago(days, "days");
  if (days < 30) return Ago(days / 7, "wk.");
  if (days < 365) return Ago(days / 30, "mo.");
  return Ago(days / 365, "yr.");
}

}  // namespace vantorell::menu
