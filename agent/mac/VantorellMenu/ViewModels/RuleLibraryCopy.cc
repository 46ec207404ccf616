/*
 * Builds the user-facing wording for the rule library from reason codes, job results and
 * timestamps, through functions that keep no state. jobMessage decides whether a job counts as an
 * error and leaves the wording of its reason to reasonMessage, while lastUpdatedLine and groupMeta
 * pass their dates to formatDateTime and formatDate. Dates are sorted by strict patterns before Qt
 * parses them. Text that fits neither pattern comes back unchanged, so an unexpected value is
 * still shown.
 */
#include "VantorellMenu/ViewModels/RuleLibraryCopy.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace vantorell::menu {
namespace {

// Tests the shape only: "2025-02-30" passes, so a caller that needs a real day must still parse
// it.
bool IsDateOnly(const std::string& text) {
  static const QRegularExpression kDay(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
  return kDay.match(QString::fromStdString(text)).hasMatch();
}

// An internet date-time: full date, "T", time with seconds, optional
// fraction, "Z" or a signed offset with a colon. Nothing looser.
std::optional<QDateTime> ParseInstant(const std::string& text) {
  static const QRegularExpression kInstant(
      QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?(Z|[+-][0-9]{2}:[0-9]{2})$"));
  const QString q = QString::fromStdString(text);
  // The pattern goes first because Qt's ISO parser is looser: it would take "2025-03-05T14:07:00"
  // without an offset and read it as local time.
  if (!kInstant.match(q).hasMatch()) return std::nullopt;
  QDateTime parsed = QDateTime::fromString(q, Qt::ISODateWithMs);
  // A text of the right shape can still name an impossible moment, such as month 13.
  if (!parsed.isValid()) return std::nullopt;
  return parsed;
}

QTimeZone Utc() {
  // A named zone depends on the system's time zone data; a fixed offset of zero seconds does not,
  // so it serves as the fallback.
  QTimeZone utc("UTC");
  return utc.isValid() ? utc : QTimeZone(0);
}

std::string Format(const QDateTime& when, const QTimeZone& zone, const char* pattern) {
  // The locale is fixed so that month names stay English, like the sentences around them, whatever
  // the system language.
  static const QLocale kBritish(QLocale::English, QLocale::UnitedKingdom);
  return kBritish.toString(when.toTimeZone(zone), QString::fromLatin1(pattern)).toStdString();
}

}  // namespace

std::string RuleLibraryCopy::reasonMessage(const std::optional<std::string>& reason,
                                           std::optional<RuleLibraryVerb> verb, const std::string& label) {
  if (!reason || reason->empty()) return kNoResult;
  const std::string& r = *reason;
  if (r == "busy") return "Another rule library action is still running.";
  if (r == "duplicate_request" || r == "bad_request") return kNoResult;
  if (r == "over_capacity") return "Couldn't add " + label + ": rule limit reached";
  if (r == "no_catalog") return "No rules downloaded yet. Click Get latest rules first.";
  if (r == "already_added") return label + " is already added.";
  if (r == "not_added") return label + " is not added.";
  if (r == "edited_needs_confirm") return "Some rules in " + label + " were changed. Try again and confirm the removal.";
  if (r == "unknown_group") return label + " is no longer in the library.";
  if (r == "managed_by_org") return "Your organization manages these rules.";
  if (r == "shutting_down") return "Orvane is shutting down. Try again later.";
  if (r == "state_unreadable") {
    return "The rule library's saved choices can't be read. Choose what happens when new groups arrive first.";
  }
  // A fetch reason may already be a full sentence, recognised by its exact text or by the prefix
  // "Couldn't", and is then shown as it is. Another unlisted reason gets a lead-in: "timeout"
  // becomes "Could not get the latest rules: timeout". An absent verb does not equal fetch, so
  // such callers get the bare reason below.
  if (verb == RuleLibraryVerb::fetch) {
    if (r == "Rules changed, try again." || r.rfind("Couldn't", 0) == 0) return r;
    return "Could not get the latest rules: " + r;
  }
  return r;
}

RuleLibraryCopy::Note RuleLibraryCopy::jobMessage(const RuleLibraryJob& job, RuleLibraryVerb verb,
                                                  const std::string& label) {
  if (job.state != RuleLibraryJob::State::done) return {kNoResult, true};
  if (job.ok == false) return {reasonMessage(job.reason, verb, label), true};
  // A reason turns even a job that is not marked as failed into an error, so "Done." needs a
  // finished job without one.
  if (job.reason && !job.reason->empty()) return {reasonMessage(job.reason, verb, label), true};
  return {kDone, false};
}

std::string RuleLibraryCopy::authFailed(const std::string& message) { return "Authorization failed: " + message; }

std::string RuleLibraryCopy::lastUpdatedLine(const std::string& fetchedAt, const QTimeZone& zone) {
  if (fetchedAt.empty()) return kNeverDownloaded;
  return "Last updated: " + formatDateTime(fetchedAt, zone);
}

std::string RuleLibraryCopy::groupMeta(const RuleLibraryGroup& group, const QTimeZone& zone) {
  // Only a count of 1 takes the singular: 1 and "2025-03-05" give "1 rule · updated 5 Mar 2025",
  // and 0 gives "0 rules".
  return std::to_string(group.ruleCount) + (group.ruleCount == 1 ? " rule" : " rules") + " \u00b7 updated " +
         formatDate(group.updatedAt, zone);
}

std::vector<std::string> RuleLibraryCopy::editedLines(const std::vector<RuleLibraryEditedRule>& edited) {
  std::vector<std::string> lines;
  lines.reserve(edited.size());
  for (const RuleLibraryEditedRule& rule : edited) {
    // Trimming drops the joining space when the action or the target is empty.
    lines.push_back(QString::fromStdString(rule.action + " " + rule.target).trimmed().toStdString());
  }
  return lines;
}

std::string RuleLibraryCopy::modeLabel(RuleLibraryMode mode) {
  switch (mode) {
    case RuleLibraryMode::addOn:
      return "Add and turn on";
    case RuleLibraryMode::addOff:
      return "Add but turn off";
    case RuleLibraryMode::ignore:
      return "Ignore";
  }
  // Reached only by a value outside the listed modes. Leaving out a default case lets compilers
  // that check switches point out a mode without a label.
  return {};
}

std::string RuleLibraryCopy::sectionTitle(RuleLibraryList list) {
  switch (list) {
    case RuleLibraryList::fileRules:
      return "Files";
    case RuleLibraryList::processRules:
      return "Processes";
    case RuleLibraryList::networkRules:
      return "Network";
  }
  return {};
}

std::string RuleLibraryCopy::formatDateTime(const std::string& text, const QTimeZone& zone) {
  if (IsDateOnly(text)) return text;
  // The instant is moved into `zone` first: "2025-03-05T14:07:00Z" reads "5 Mar 2025, 15:07" at
  // UTC+1.
  if (std::optional<QDateTime> instant = ParseInstant(text)) return Format(*instant, zone, "d MMM yyyy, HH:mm");
  return text;
}

std::string RuleLibraryCopy::formatDate(const std::string& text, const QTimeZone& zone) {
  if (!IsDateOnly(text)) {
    // The conversion can change the day: "2025-03-05T23:30:00Z" reads "6 Mar 2025" at UTC+2.
    if (std::optional<QDateTime> instant = ParseInstant(text)) return Format(*instant, zone, "d MMM yyyy");
    return text;
  }
  QDate day = QDate::fromString(QString::fromStdString(text), QStringLiteral("yyyy-MM-dd"));
  if (!day.isValid()) return text;
  const QTimeZone utc = Utc();
  // The day becomes midnight UTC and is formatted in UTC as well, so the conversion in Format
  // cannot move it. With the caller's zone, 5 March would read as 4 March anywhere west of
  // Greenwich.
  return Format(QDateTime(day, QTime(0, 0), utc), utc, "d MMM yyyy");
}

}  // namespace vantorell::menu
