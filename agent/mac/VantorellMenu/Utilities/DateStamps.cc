/*
 * Builds date and time stamps from zero-padded numbers in local time, with no locale-aware
 * formatting involved.
 */
#include "VantorellMenu/Utilities/DateStamps.h"

namespace vantorell::menu {
namespace {

// Pads the digits and not the sign: 7 at width 2 gives "07", and -5 at width 4 gives "-0005".
// Longer numbers are not cut.
void AppendPadded(std::string& out, int value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out += '-';
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<size_t>(width) - digits.size(), '0');
  out += digits;
}

std::string DayStamp(const std::tm& t) {
  std::string out;
  // tm counts years from 1900 and months from 0, so 126 and 2 give "2026-03".
  AppendPadded(out, t.tm_year + 1900, 4);
  out += '-';
  AppendPadded(out, t.tm_mon + 1, 2);
  out += '-';
  AppendPadded(out, t.tm_mday, 2);
  return out;
}

std::tm Local(std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  return t;
}

}  // namespace

std::string ExportDateStamp(std::time_t when) { return DayStamp(Local(when)); }

std::string BackupTimestamp(std::time_t when) {
  std::tm t = Local(when);
  std::string out = DayStamp(t);
  out += 'T';
  AppendPadded(out, t.tm_hour, 2);
  out += '-';
  AppendPadded(out, t.tm_min, 2);
  out += '-';
  AppendPadded(out, t.tm_sec, 2);
  return out;
}

}  // namespace vantorell::menu
