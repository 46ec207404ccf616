// Every computed text of the rule library sheet: the outcome note of an
// operation, the wording of the daemon's reason codes, the last-updated
// line, a group row's meta line, the edited-rule lines, the mode labels and
// section titles, and the dates the daemon sends as the user reads them.
#pragma once

#include <QTimeZone>

#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/RuleLibraryRecords.h"

namespace vantorell::menu {

// The operation an outcome message speaks of; reading and reset have none.
enum class RuleLibraryVerb { fetch, setMode, add, remove };

struct RuleLibraryCopy {
  struct Note {
    std::string text;
    bool isError = false;
    friend bool operator==(const Note&, const Note&) = default;
  };

  static constexpr const char* kNoResult =
      "Couldn't get the result of this action. Check the library and try again if needed.";
  static constexpr const char* kDone = "Done.";
  static constexpr const char* kNeverDownloaded = "Never \u2014 click Get latest rules";

  static std::string reasonMessage(const std::optional<std::string>& reason, std::optional<RuleLibraryVerb> verb,
                                   const std::string& label);
  static Note jobMessage(const RuleLibraryJob& job, RuleLibraryVerb verb, const std::string& label);
  static std::string authFailed(const std::string& message);
  static std::string lastUpdatedLine(const std::string& fetchedAt, const QTimeZone& zone = QTimeZone::systemTimeZone());
  static std::string groupMeta(const RuleLibraryGroup& group, const QTimeZone& zone = QTimeZone::systemTimeZone());
  static std::vector<std::string> editedLines(const std::vector<RuleLibraryEditedRule>& edited);
  static std::string modeLabel(RuleLibraryMode mode);
  static std::string sectionTitle(RuleLibraryList list);
  // A date-only text stays as sent; an instant reads "5 Mar 2025, 14:07".
  static std::string formatDateTime(const std::string& text, const QTimeZone& zone);
  // "5 Mar 2025"; a date-only text shows the day the daemon sent in any zone.
  static std::string formatDate(const std::string& text, const QTimeZone& zone);
};

}  // namespace vantorell::menu
