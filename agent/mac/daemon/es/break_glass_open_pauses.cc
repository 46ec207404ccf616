/*
 * Turns the list of unfinished break-glass pauses into a small JSON file and back. Load passes the
 * file's text to Parse, which accepts the array as a whole or rejects it, and remembers whether
 * the read was unclean and whether a bad file could not be moved out of the way. Keep replaces the
 * stored list with the one it is given, or removes the file when that list is empty. Load has to
 * come before the first Keep, because the refusal to remove an unreadable file rests on what Load
 * found.
 */
#include "daemon/es/break_glass_open_pauses.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "daemon/core/base/logger.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"

namespace vantorell {
namespace {

// A day's pauses at most a minute apart, with the longest justifications.
constexpr size_t kMaxFileBytes = 4 << 20;

fs::KeptFileOptions Options() {
  fs::KeptFileOptions options;
  options.max_bytes = kMaxFileBytes;
  return options;
}

// An array of snapshots, each with its times and justification: whole, or
// not at all.
fs::KeptTextVerdict Parse(const std::string& text, std::vector<KeptPause>& out, std::string& why) {
  rapidjson::Document doc;
  if (!json::ParseJson(doc, text) || !doc.IsArray()) {
    why = "not a JSON array";
    return fs::KeptTextVerdict::kNot;
  }
  for (const rapidjson::Value& item : doc.GetArray()) {
    const auto at = item.IsObject() ? item.FindMember("enabled_at_unix") : item.MemberEnd();
    const auto until = item.IsObject() ? item.FindMember("expires_at_unix") : item.MemberEnd();
    const auto why_paused = item.IsObject() ? item.FindMember("justification") : item.MemberEnd();
    if (!item.IsObject() || at == item.MemberEnd() || !at->value.IsInt64() || until == item.MemberEnd() ||
        !until->value.IsInt64() || why_paused == item.MemberEnd() || !why_paused->value.IsString()) {
      // Entries parsed before the bad one are dropped too, so the caller is not handed half a list
      // that looks complete.
      out.clear();
      why = "a pause without its times and justification";
      return fs::KeptTextVerdict::kNot;
    }
    KeptPause kept;
    kept.pause.enabled = true;
    kept.pause.enabled_at_unix = at->value.GetInt64();
    kept.pause.expires_at_unix = until->value.GetInt64();
    kept.pause.justification.assign(why_paused->value.GetString(), why_paused->value.GetStringLength());
    // Absent in a file of an older version: not known, asked of the store.
    const auto started = item.FindMember("start_stored");
    // Anything but a literal true counts as not stored. That is the cautious reading: it costs a
    // question to the store, while a wrong true would record an end for a pause that never began.
    kept.start_stored = started != item.MemberEnd() && started->value.IsTrue();
    // An end that waits for its record: said whole, or the file is not ours.
    const auto ended = item.FindMember("ended");
    if (ended != item.MemberEnd()) {
      const auto because = item.FindMember("ended_because");
      const auto when = item.FindMember("ended_at_unix");
      const std::string name = ended->value.IsString() ? ended->value.GetString() : std::string();
      // The two names are matched exactly because the service treats a non-empty name other than
      // break_glass_disabled as an expiry. An unknown name let through here would be recorded as
      // the wrong kind of end.
      if ((name != "break_glass_disabled" && name != "break_glass_expired") ||
          (because != item.MemberEnd() && !because->value.IsString()) ||
          (when != item.MemberEnd() && !when->value.IsInt64())) {
        out.clear();
        why = "an ended pause without the name of its end";
        return fs::KeptTextVerdict::kNot;
      }
      kept.ended = name;
      if (because != item.MemberEnd()) {
        kept.ended_because.assign(because->value.GetString(), because->value.GetStringLength());
      }
      // A missing time leaves the field at 0, which Keep in turn leaves out, so "not said"
      // survives being written and read again.
      if (when != item.MemberEnd()) kept.ended_at_unix = when->value.GetInt64();
    }
    out.push_back(std::move(kept));
  }
  return fs::KeptTextVerdict::kWhole;
}

}  // namespace

std::string BreakGlassOpenPauses::PathForDatabase(const std::string& db_path) {
  // The slash is kept with the folder: "/a/b/events.db" gives "/a/b/break_glass_open.json". A path
  // without a slash gives the bare file name, relative to the working directory.
  const size_t slash = db_path.rfind('/');
  return (slash == std::string::npos ? std::string() : db_path.substr(0, slash + 1)) + "break_glass_open.json";
}

BreakGlassOpenPauses::BreakGlassOpenPauses(std::string path) : file_(std::move(path), Options()) {}

std::vector<KeptPause> BreakGlassOpenPauses::Load() {
  std::vector<KeptPause> pauses;
  const fs::KeptFileRead read =
      file_.Read([&](const std::string& text, std::string& why) { return Parse(text, pauses, why); });
  if (!read.clean()) {
    log_warn_line("[break_glass] " + read.Describe(file_.path()) +
         ": a pause an earlier run left open may have no record of its end");
  }
  // Remembered for Keep: a damaged file still standing at the name must not be deleted just
  // because no pause is open.
  leave_alone_ = !read.set_aside_error.empty();
  unread_ = !read.clean();
  // The callback may have filled the list even when the text did not come from the file proper,
  // and such pauses are not passed on.
  if (read.source != fs::KeptFileRead::Source::kFile) pauses.clear();
  return pauses;
}

bool BreakGlassOpenPauses::Keep(const std::vector<KeptPause>& pauses) {
  if (pauses.empty()) {
    // Only a regular file is removed: anything else was set aside at Load,
    // or is not ours to touch.
    struct stat st {};
    // A file that is already gone is what an empty list asks for, so ENOENT is success. Because
    // lstat does not follow links, a link at the name is seen as a link and fails the regular-file
    // test below.
    if (::lstat(file_.path().c_str(), &st) != 0) return errno == ENOENT;
    if (leave_alone_) return false;
    if (S_ISREG(st.st_mode) && ::unlink(file_.path().c_str()) == 0) return true;
    log_warn_line("[break_glass] " + file_.path() + " cannot be removed: " + std::strerror(errno));
    return false;
  }
  std::string text = "[";
  for (const KeptPause& kept : pauses) {
    if (text.size() > 1) text += ',';
    std::string entry = SerializeBreakGlassSnapshot(kept.pause);
    // The extra members go in just before the closing brace: {"a":1} becomes
    // {"a":1,"start_stored":true}. The emptiness test comes first because back() on an empty
    // string is undefined.
    if (kept.start_stored && !entry.empty() && entry.back() == '}') {
      entry.insert(entry.size() - 1, ",\"start_stored\":true");
    }
    // A pause with no end name is written without these members, and Parse then leaves `ended`
    // empty, which the next start takes as still running when the run stopped.
    if (!kept.ended.empty() && !entry.empty() && entry.back() == '}') {
      std::string end = ",\"ended\":";
      json::AppendQuoted(end, kept.ended);
      if (!kept.ended_because.empty()) {
        end += ",\"ended_because\":";
        json::AppendQuoted(end, kept.ended_because);
      }
      if (kept.ended_at_unix != 0) end += ",\"ended_at_unix\":" + std::to_string(kept.ended_at_unix);
      entry.insert(entry.size() - 1, end);
    }
    text += entry;
  }
  text += "]\n";
  std::string error;
  if (file_.Write(text, &error)) return true;
  log_warn_line("[break_glass] the open pauses cannot be kept in " + file_.path() + ": " + error);
  return false;
}

}  // namespace vantorell
