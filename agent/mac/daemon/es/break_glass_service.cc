/*
 * Starts and ends break-glass pauses so that a pause takes effect only after its start is on
 * record, and its end is queued until the store accepts it. An activation plans the pause, keeps
 * it in the file, stores the start record and only then calls Start; a failure on the way puts the
 * file back as it was. Ends go through EmitBreakGlassAuditEvent into ends_, and StoreEndsLocked
 * writes them out, at once or on a later RetryEndRecords. ends_ and running_ are guarded by
 * ends_mu_, and the file is rewritten from them; activate_mu_ is taken before ends_mu_.
 * RecordEndsLeftOpen has to run before the first activation, since a rewrite would lose what an
 * earlier run left in the file.
 */
#include "daemon/es/break_glass_service.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/base/logger.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"
#include "shared/time/utc_text.h"

namespace vantorell {

namespace {

constexpr char kNotActive[] = "{\"ok\":false,\"error\":\"enforcement not active - cannot engage break-glass\"}";
// A pause nobody could account for afterwards is worse than none: without
// its record it does not start.
constexpr char kNotRecorded[] =
    "{\"ok\":false,\"code\":\"E_AUDIT_NOT_STORED\",\"error\":\"break-glass not started: its audit record could "
    "not be stored (the disk may be full); enforcement stays on\"}";

// A record stored in memory would be gone after the next start.
constexpr char kInMemory[] =
    "{\"ok\":false,\"code\":\"E_AUDIT_NOT_STORED\",\"error\":\"break-glass not started: events are kept in memory "
    "only while the event database on disk can't be used, so its audit record would not last; enforcement stays on\"}";

// What ended a pause the daemon's stop (or a kill) cut short.
constexpr char kEndedWithTheRun[] = "the daemon stopped";

// A pause has no id, so its two times and its justification stand for it. `enabled` is left out,
// as it tells the state and not which pause it is.
bool SamePause(const BreakGlassSnapshot& a, const BreakGlassSnapshot& b) {
  return a.enabled_at_unix == b.enabled_at_unix && a.expires_at_unix == b.expires_at_unix &&
         a.justification == b.justification;
}

// The pause a break-glass record names (its times and justification);
// nullopt for a target that does not say them.
std::optional<BreakGlassSnapshot> PauseOfTarget(const std::string& target) {
  // Reads back the target text that BuildAuditEvent writes. Members such as ended_because are
  // ignored, so the start and the end record of one pause yield equal snapshots for SamePause.
  rapidjson::Document doc;
  if (!json::ParseJson(doc, target) || !doc.IsObject()) return std::nullopt;
  const auto at = doc.FindMember("enabled_at_unix");
  const auto until = doc.FindMember("expires_at_unix");
  const auto why = doc.FindMember("justification");
  if (at == doc.MemberEnd() || !at->value.IsInt64() || until == doc.MemberEnd() || !until->value.IsInt64() ||
      why == doc.MemberEnd() || !why->value.IsString()) {
    return std::nullopt;
  }
  BreakGlassSnapshot pause;
  pause.enabled = true;
  pause.enabled_at_unix = at->value.GetInt64();
  pause.expires_at_unix = until->value.GetInt64();
  pause.justification.assign(why->value.GetString(), why->value.GetStringLength());
  return pause;
}

// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SSZ"; nullopt for other text.
std::optional<int64_t> UtcSeconds(const std::string& text) {
  std::tm tm{};
  char zone = 0;
  int used = 0;
  // %n does not count towards the 7 conversions; it gives the number of characters consumed. For
  // "2024-01-01T00:00:00Z" that is 20, the full length, while trailing text makes the sizes differ
  // and is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &zone, &used) != 7 ||
      zone != 'Z' || static_cast<size_t>(used) != text.size()) {
    return std::nullopt;
  }
  // A tm counts years from 1900 and months from 0, so January 2024 becomes 124 and 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const int64_t seconds = static_cast<int64_t>(::timegm(&tm));
  // Read back, so a day or hour out of range is not taken as another time.
  if (vantorell::utc_text::FormatString(seconds) != text) return std::nullopt;
  return seconds;
}

std::string StatusReply(const BreakGlassSnapshot& snapshot, bool admin_enabled) {
  std::string out = "{\"ok\":true,\"status\":";
  out += SerializeBreakGlassSnapshot(snapshot);
  out += ",\"admin_enabled\":";
  out += admin_enabled ? "true" : "false";
  out += '}';
  return out;
}

std::string FormatUtc(int64_t seconds) {
  std::string text = vantorell::utc_text::FormatString(seconds);
  // An event needs some timestamp, so a time that cannot be formatted falls back to the epoch.
  return text.empty() ? std::string("1970-01-01T00:00:00Z") : text;
}

}  // namespace

BreakGlassService::BreakGlassService(BreakGlassServiceDeps deps) : deps_(std::move(deps)) {}

// The end is recorded before the backend is synced. EmitBreakGlassAuditEvent has released ends_mu_
// by then, so the sync does not hold up other work on the queue.
void BreakGlassService::OnExpired(const BreakGlassSnapshot& before) {
  EmitBreakGlassAuditEvent("break_glass_expired", before);
  Sync();
}

// With no callback set, events count as kept on disk.
bool BreakGlassService::EventsInMemory() const { return deps_.events_in_memory && deps_.events_in_memory(); }

// ask_store is not carried over, because an end read back from the file is checked against the
// store in any case.
KeptPause BreakGlassService::KeptEnd(const EndRecord& end) {
  return {end.pause, end.start_stored, end.name, end.reason, end.ended_at};
}

// The caller holds ends_mu_. The file is rebuilt whole from the waiting ends and the running
// pause, so a pause found in neither disappears from it, and with both empty the file is removed.
// A failed write is not passed on: memory still holds the ends, and the next change writes them
// again.
void BreakGlassService::KeepLocked() {
  if (!deps_.open_pauses) return;
  std::vector<KeptPause> open;
  for (const EndRecord& end : ends_) open.push_back(KeptEnd(end));
  // The running pause started with its record stored.
  if (running_) open.push_back({*running_, true, {}, {}, 0});
  deps_.open_pauses->Keep(open);
}

// Takes ends_mu_ itself, so the caller must not hold it. running_ is left untouched here, which
// lets a failed activation restore the file with a plain KeepLocked. Without a file to keep pauses
// in, there is nothing that can fail and the activation goes on.
bool BreakGlassService::KeepOpening(const BreakGlassSnapshot& planned) {
  std::lock_guard<std::mutex> lock(ends_mu_);
  if (!deps_.open_pauses) return true;
  // The running pause, if any, is replaced: the new one is kept instead,
  // its start not stored yet.
  std::vector<KeptPause> open;
  for (const EndRecord& end : ends_) open.push_back(KeptEnd(end));
  open.push_back({planned, false, {}, {}, 0});
  return deps_.open_pauses->Keep(open);
}

EnforcementEvent BreakGlassService::StartRecordOf(const BreakGlassSnapshot& pause) const {
  // An empty justification marks a pause begun by ActivateBreakGlass, as OnSetBreakGlass refuses
  // one. The two ways store differently shaped start records, so the lookup has to build the
  // matching shape.
  if (!pause.justification.empty()) return BuildAuditEvent("break_glass_activated", pause, Now());
  return LegacyActivationRecord(pause);
}

// Three answers: true means store the end, false means drop it because it is not owed, and nullopt
// means the store could not say, so it stays queued. Ends that arose in this run have ask_store
// false and are stored without a lookup.
std::optional<bool> BreakGlassService::EndStillToRecord(EndRecord& end) {
  if (!end.ask_store || !deps_.record_stored) return true;
  if (!end.start_stored) {
    const std::optional<bool> started = deps_.record_stored(StartRecordOf(end.pause));
    if (!started) return std::nullopt;
    if (!*started) {
      log_printf("[break_glass] a pause an earlier run kept (enabled_at=%lld) has no stored start: it never began, "
                 "and no end is recorded\n",
                 static_cast<long long>(end.pause.enabled_at_unix));
      return false;
    }
    // Remembered on the entry, so if the lookups below get no answer, the next try does not ask
    // about the start again.
    end.start_stored = true;
  }
  // Ended by the user or by its time: either record may be the stored one.
  for (const char* name : {"break_glass_disabled", "break_glass_expired"}) {
    const std::optional<bool> ended = deps_.record_stored(BuildAuditEvent(name, end.pause, Now()));
    if (!ended) return std::nullopt;
    if (*ended) {
      log_printf("[break_glass] the end of a pause an earlier run kept (enabled_at=%lld) is recorded already\n",
                 static_cast<long long>(end.pause.enabled_at_unix));
      return false;
    }
  }
  // Both questions are settled. If storing the end fails now, later tries go straight to storing
  // it.
  end.ask_store = false;
  return true;
}

// Drops the running pause without queuing an end for it; ends already waiting stay in the file.
void BreakGlassService::ForgetRunning() {
  std::lock_guard<std::mutex> lock(ends_mu_);
  running_.reset();
  KeepLocked();
}

// Rebuilds the open pauses from the store alone: starts, less those with a stored end, those
// running now and those already queued. False means the store could not be asked and the caller
// should try again; true means it answered, even if nothing was found. The caller holds ends_mu_.
bool BreakGlassService::EndStartsWithoutEndLocked() {
  if (EventsInMemory() || !deps_.stored_targets) return false;
  const std::optional<std::vector<std::string>> starts = deps_.stored_targets("break_glass_activated");
  const std::optional<std::vector<std::string>> disabled = deps_.stored_targets("break_glass_disabled");
  const std::optional<std::vector<std::string>> expired = deps_.stored_targets("break_glass_expired");
  const std::optional<std::vector<std::string>> legacy =
      deps_.legacy_start_times ? deps_.legacy_start_times() : std::vector<std::string>();
  // All four answers are needed. With the list of expired pauses missing, for example, pauses that
  // ran out normally would look open and get a second end.
  if (!starts || !disabled || !expired || !legacy) return false;
  std::vector<BreakGlassSnapshot> ended;
  for (const std::vector<std::string>* list : {&*disabled, &*expired}) {
    for (const std::string& target : *list) {
      if (std::optional<BreakGlassSnapshot> pause = PauseOfTarget(target)) ended.push_back(std::move(*pause));
    }
  }
  const auto among = [](const std::vector<BreakGlassSnapshot>& list, const BreakGlassSnapshot& pause) {
    return std::any_of(list.begin(), list.end(), [&](const BreakGlassSnapshot& p) { return SamePause(p, pause); });
  };
  // Every start stored: those that name their pause, and the older verb's,
  // which name only their time.
  std::vector<BreakGlassSnapshot> begun;
  for (const std::string& target : *starts) {
    if (std::optional<BreakGlassSnapshot> pause = PauseOfTarget(target)) begun.push_back(std::move(*pause));
  }
  for (const std::string& time : *legacy) {
    if (const std::optional<int64_t> at = UtcSeconds(time)) {
      // The older start record holds no expiry, so it is rebuilt from the same length that
      // ActivateBreakGlass plans with, and the justification is empty as it is there. Otherwise
      // SamePause would not match it to its end.
      begun.push_back(BreakGlassSnapshot{true, *at, *at + kLegacyTtlSeconds, std::string()});
    }
  }
  std::vector<BreakGlassSnapshot> found;
  for (BreakGlassSnapshot& pause : begun) {
    // Testing `found` as well means a start stored twice still gets one end.
    if (among(ended, pause) || among(found, pause)) continue;
    if (running_ && SamePause(*running_, pause)) continue;
    if (std::any_of(ends_.begin(), ends_.end(), [&](const EndRecord& e) { return SamePause(e.pause, pause); })) {
      continue;
    }
    found.push_back(std::move(pause));
  }
  for (const BreakGlassSnapshot& pause : found) {
    log_warnf("Warning: [break_glass] a pause an earlier run started (enabled_at=%lld expires_at=%lld) has no "
              "recorded end and the file that kept it did not read: it ended with that run; recording its end\n",
              static_cast<long long>(pause.enabled_at_unix), static_cast<long long>(pause.expires_at_unix));
    // The start came from the store and no end was found there, so start_stored is true and no
    // further lookup is needed. The time is 0 because nothing tells when that run stopped.
    ends_.push_back({"break_glass_disabled", pause, true, false, kEndedWithTheRun, 0});
  }
  // Kept in the file until their records are stored.
  if (!found.empty()) KeepLocked();
  return true;
}

// The caller holds ends_mu_. First asks the store for unknown open pauses if that is still owed,
// then tries each queued end once. What cannot be stored stays queued and keeps ends_waiting_ set,
// which is what makes RetryEndRecords come back here.
void BreakGlassService::StoreEndsLocked() {
  if (ask_store_for_open_ && EndStartsWithoutEndLocked()) ask_store_for_open_ = false;
  if (ends_.empty() && !ask_store_for_open_) {
    ends_waiting_.store(false);
    return;
  }
  const size_t waiting = ends_.size();
  if (!EventsInMemory() && deps_.store_event_now) {
    // Entries are judged one by one, so an end that fails does not keep the others from being
    // stored. Of three ends, with one already recorded, one stored now and one refused, only the
    // refused one remains.
    std::erase_if(ends_, [&](EndRecord& end) {
      const std::optional<bool> to_record = EndStillToRecord(end);
      if (!to_record) return false;
      return !*to_record ||
             deps_.store_event_now(BuildAuditEvent(end.name, end.pause, Now(), end.reason, end.ended_at));
    });
  }
  // The file is rewritten after the records are stored, not before. A stop in between leaves an
  // end in the file that is already recorded, and the lookup at the next start drops it; the other
  // order could lose the end.
  if (ends_.size() != waiting) KeepLocked();
  // Logged only when waiting begins: ends_waiting_ is still false from before, and later tries
  // find it true and stay quiet.
  if (!ends_.empty() && !ends_waiting_.load()) {
    log_printf("[break_glass] %zu break-glass end records cannot be stored yet; kept and tried again\n",
               ends_.size());
  }
  ends_waiting_.store(!ends_.empty() || ask_store_for_open_);
}

void BreakGlassService::RetryEndRecords() {
  // The atomic flag is read without the lock, so a call with nothing waiting costs almost nothing.
  // The caller must not hold ends_mu_.
  if (!ends_waiting_.load()) return;
  std::lock_guard<std::mutex> lock(ends_mu_);
  StoreEndsLocked();
}

size_t BreakGlassService::EndsNotRecorded() const {
  std::lock_guard<std::mutex> lock(ends_mu_);
  // Counts the ends known so far. Pauses the store has yet to be asked about are not in it.
  return ends_.size();
}

void BreakGlassService::RecordEndsLeftOpen() {
  if (!deps_.open_pauses) return;
  const std::vector<KeptPause> left = deps_.open_pauses->Load();
  std::lock_guard<std::mutex> lock(ends_mu_);
  // What the file held is not known: the store tells which pauses began
  // and never ended. So too with no file: none is normally left while a
  // pause is open, but one removed (by hand, or lost with its folder) would
  // leave a stored start with no end; the store says whether there is one.
  ask_store_for_open_ = deps_.open_pauses->unread() || left.empty();
  for (const KeptPause& kept : left) {
    const BreakGlassSnapshot& pause = kept.pause;
    // Ended while that run lasted: the end it had. Still running when the
    // run stopped: it ended then, at a time not known (a kill says nothing
    // of when), so it is never taken as run to its expiry.
    const bool running = kept.ended.empty();
    // A pause still running when its run stopped is recorded as disabled, like one the user ended;
    // only a kept break_glass_expired gives the other name.
    const char* name = running || kept.ended == "break_glass_disabled" ? "break_glass_disabled" : "break_glass_expired";
    log_printf("[break_glass] a pause an earlier run left open (enabled_at=%lld expires_at=%lld) %s; recording %s\n",
               static_cast<long long>(pause.enabled_at_unix), static_cast<long long>(pause.expires_at_unix),
               running ? "ended with that run" : "ended before its end was recorded", name);
    // ask_store is true because the earlier run may have stored the start or the end and stopped
    // before it could update the file.
    ends_.push_back({name, pause, kept.start_stored, true,
                     running ? std::string(kEndedWithTheRun) : kept.ended_because, running ? 0 : kept.ended_at_unix});
  }
  StoreEndsLocked();
}

int64_t BreakGlassService::Now() const {
  return deps_.wall_seconds ? deps_.wall_seconds() : static_cast<int64_t>(::time(nullptr));
}

bool BreakGlassService::EnforcementActive() const {
  if (!deps_.enforcement_state) return false;
  std::optional<EnforcementState> state = deps_.enforcement_state();
  // No answer, or a state other than enforcing, counts as not active.
  return state && state->state == EnforcementState::kEnforcing;
}

bool BreakGlassService::AdminEnabled() const {
  // Unknown settings count as forbidden, whereas a missing break_glass_enabled callback below
  // counts as allowed.
  if (!NotKnownWhy().empty()) return false;
  return deps_.break_glass_enabled ? deps_.break_glass_enabled() : true;
}

std::string BreakGlassService::NotKnownWhy() const {
  // An empty text means the settings are known; otherwise it is the reason they are not.
  return deps_.settings_not_known ? deps_.settings_not_known() : std::string();
}

std::string BreakGlassService::NotKnownRefusal(const std::string& why) {
  log_printf("[break_glass] activation refused: the organisation's settings are not known (%s)\n", why.c_str());
  json::JsonWriter w;
  w.BeginObject().Key("ok").Bool(false).Key("code").String("E_BREAK_GLASS_NOT_KNOWN");
  w.Key("error").String("Break glass is refused until the organisation's settings for this device are known again, "
                        "as they may forbid it: " + why + ". Enforcement stays on.");
  w.EndObject();
  return w.Take();
}

void BreakGlassService::Sync() const {
  // A mutex of its own keeps two syncs from running at once without blocking the queue of ends.
  std::lock_guard<std::mutex> lock(sync_mu_);
  if (deps_.sync_backend) deps_.sync_backend();
}

// The checks run from general to specific: enforcement, the shape of the request, authorisation,
// then the rules for starting. Nothing is kept or stored until they have passed. Ending a pause
// needs authorisation too, but is not subject to the admin setting.
std::string BreakGlassService::OnSetBreakGlass(const std::string& body, const WriteAuthCheck& auth) {
  if (!deps_.controller || !EnforcementActive()) return kNotActive;
  rapidjson::Document doc;
  if (!json::ParseJson(doc, body) || !doc.IsObject()) {
    return "{\"ok\":false,\"code\":\"E_BAD_REQUEST\",\"error\":\"invalid JSON\"}";
  }
  // Whether to start or end the pause is said, never guessed: a missing or
  // wrong-typed `enable` is no request to end it.
  auto enable = doc.FindMember("enable");
  if (enable == doc.MemberEnd() || !enable->value.IsBool()) {
    return "{\"ok\":false,\"code\":\"E_BAD_REQUEST\",\"error\":\"enable must be true (start break glass) or false "
           "(end it)\"}";
  }
  std::string refusal;
  // A missing check refuses just as a failed one does. If the check gives its own refusal text,
  // that text is the reply.
  if (!auth || !auth(doc, refusal)) {
    return refusal.empty()
               ? "{\"ok\":false,\"code\":\"E_AUTH_REQUIRED\",\"error\":\"auth_ref required for write operations\"}"
               : refusal;
  }
  const bool activate = enable->value.IsTrue();
  if (activate) {
    // Asked before AdminEnabled, which is also false for unknown settings and would lead to the
    // wrong error, a ban by policy.
    if (const std::string why = NotKnownWhy(); !why.empty()) return NotKnownRefusal(why);
    if (!AdminEnabled()) {
      return "{\"ok\":false,\"code\":\"E_BREAK_GLASS_DISABLED\",\"error\":\"Break-glass is disabled for this device by "
             "admin policy\"}";
    }
    auto just = doc.FindMember("justification");
    if (just == doc.MemberEnd() || !just->value.IsString() || just->value.GetStringLength() == 0) {
      return "{\"ok\":false,\"code\":\"E_JUSTIFICATION_REQUIRED\",\"error\":\"justification must be non-empty\"}";
    }
    // The limit is in bytes, so text outside ASCII reaches it with fewer characters.
    if (just->value.GetStringLength() > kMaxJustificationBytes) {
      return "{\"ok\":false,\"code\":\"E_JUSTIFICATION_TOO_LONG\",\"error\":\"justification must be <= 1024 bytes\"}";
    }
    auto ttl = doc.FindMember("ttl_seconds");
    // IsInt comes before GetInt, which may not be called on another type. A quoted "60" or a 60.5
    // is refused and not converted.
    if (ttl == doc.MemberEnd() || !ttl->value.IsInt() || ttl->value.GetInt() < kMinTtlSeconds ||
        ttl->value.GetInt() > kMaxTtlSeconds) {
      return "{\"ok\":false,\"code\":\"E_TTL_OUT_OF_RANGE\",\"error\":\"ttl_seconds must be int [60, 86400]\"}";
    }
    std::string justification(just->value.GetString(), just->value.GetStringLength());
    if (EventsInMemory()) {
      log_printf("[break_glass] activation refused: events are kept in memory only\n");
      return kInMemory;
    }
    // One activation at a time: the pause kept is the one that starts.
    std::lock_guard<std::mutex> one(activate_mu_);
    RetryEndRecords();
    const BreakGlassSnapshot planned = deps_.controller->Plan(justification, ttl->value.GetInt());
    // Keeping comes before storing so that a stop at either point can be sorted out. Stopped after
    // this step, the store has no start and the next run records no end; stopped after the start
    // record, the store has it and the next run records the end.
    if (!KeepOpening(planned)) {
      log_printf("[break_glass] activation refused: the pause could not be kept for the record of its end\n");
      return kNotRecorded;
    }
    const EnforcementEvent record = BuildAuditEvent("break_glass_activated", planned, Now());
    if (!deps_.store_event_now || !deps_.store_event_now(record)) {
      log_printf("[break_glass] activation refused: the audit record could not be stored\n");
      std::lock_guard<std::mutex> lock(ends_mu_);
      // The planned pause is in neither running_ nor ends_, so this rewrite takes it out of the
      // file and puts back a pause that was still running.
      KeepLocked();
      return kNotRecorded;
    }
    LogAuditEvent("break_glass_activated", planned);
    BreakGlassSnapshot snapshot = Start(planned);
    Sync();
    return StatusReply(snapshot, true);
  }
  const bool admin_enabled = AdminEnabled();
  const BreakGlassSnapshot before = deps_.controller->End();
  // End returns the state from before the call. If no pause was running there is no end to record,
  // and the request still succeeds, so it can be repeated.
  if (before.enabled) EmitBreakGlassAuditEvent("break_glass_disabled", before);
  Sync();
  return StatusReply(BreakGlassSnapshot{}, admin_enabled);
}

void BreakGlassService::EndAtStop() {
  if (!deps_.controller) return;
  const BreakGlassSnapshot before = deps_.controller->End();
  if (!before.enabled) return;
  log_printf("[break_glass] the daemon stops: the pause (it would have run until %lld) ends now\n",
             static_cast<long long>(before.expires_at_unix));
  // An orderly stop knows the moment, so the real time is given here, unlike for a pause found
  // after a kill. If the record cannot be stored, reason and time wait in the file for the next
  // start.
  EmitBreakGlassAuditEvent("break_glass_disabled", before, kEndedWithTheRun, Now());
}

void BreakGlassService::EndForbidden(const std::string& why) {
  if (!deps_.controller) return;
  const BreakGlassSnapshot before = deps_.controller->End();
  if (!before.enabled) return;
  log_warnf("Warning: break glass ended before its time (it would have run until %lld): %s; enforcement is on "
            "again\n",
            static_cast<long long>(before.expires_at_unix), why.c_str());
  // The reason travels into the record as ended_because, which tells this end apart from one the
  // user asked for.
  EmitBreakGlassAuditEvent("break_glass_disabled", before, why);
}

std::string BreakGlassService::OnGetBreakGlassStatus() {
  // Status can be asked without a controller; the reply then shows an empty snapshot.
  BreakGlassSnapshot snapshot = deps_.controller ? deps_.controller->Snapshot() : BreakGlassSnapshot{};
  return StatusReply(snapshot, AdminEnabled());
}

std::string BreakGlassService::ActivateBreakGlass() {
  if (!deps_.controller || !EnforcementActive()) return kNotActive;
  if (deps_.personal_edition) {
    return "{\"ok\":false,\"code\":\"E_AUTH_REQUIRED\",\"error\":\"break_glass on Personal requires set_break_glass "
           "with auth_ref (use the menu app)\"}";
  }
  if (const std::string why = NotKnownWhy(); !why.empty()) return NotKnownRefusal(why);
  if (!AdminEnabled()) {
    log_printf("Break-glass denied: disabled by server policy\n");
    return "{\"ok\":false,\"error\":\"break-glass disabled by server policy\"}";
  }
  if (EventsInMemory()) {
    log_printf("Break-glass via CLI refused: events are kept in memory only\n");
    return kInMemory;
  }
  std::lock_guard<std::mutex> one(activate_mu_);
  RetryEndRecords();
  // The older command carries no justification and a fixed length. The empty text is also what
  // later tells StartRecordOf which kind of record to look for.
  const BreakGlassSnapshot planned = deps_.controller->Plan(std::string(), kLegacyTtlSeconds);
  const EnforcementEvent event = LegacyActivationRecord(planned);
  // The order matters: the pause is kept first, and the record is not attempted if that fails. The
  // cleanup below serves both failures.
  if (!KeepOpening(planned) || !deps_.insert_event_direct || !deps_.insert_event_direct(event)) {
    log_printf("Break-glass via CLI refused: the audit record could not be stored\n");
    std::lock_guard<std::mutex> lock(ends_mu_);
    KeepLocked();
    return kNotRecorded;
  }
  BreakGlassSnapshot snapshot = Start(planned);
  log_printf("Break-glass activated via CLI\n");
  Sync();
  return "{\"ok\":true,\"enabled\":true,\"expires_at_unix\":" + std::to_string(snapshot.expires_at_unix) +
         ",\"message\":\"Break-glass enabled\"}";
}

std::string BreakGlassService::DisableBreakGlass() {
  if (!deps_.controller || !EnforcementActive()) return kNotActive;
  if (deps_.personal_edition) {
    return "{\"ok\":false,\"code\":\"E_AUTH_REQUIRED\",\"error\":\"disable_break_glass on Personal requires "
           "set_break_glass with auth_ref (use the menu app)\"}";
  }
  deps_.controller->Disable();
  // This way records no end of its own.
  ForgetRunning();
  log_printf("Break-glass disabled via CLI\n");
  Sync();
  return "{\"ok\":true,\"enabled\":false,\"message\":\"Break-glass disabled\"}";
}

EnforcementEvent BreakGlassService::LegacyActivationRecord(const BreakGlassSnapshot& pause) {
  EnforcementEvent event;
  event.event_type = "break_glass";
  event.action = "activated";
  event.working_mode = 0;
  // The pause's own start time, so the record is found again by it.
  event.timestamp = FormatUtc(pause.enabled_at_unix);
  return event;
}

// A pause from 1000 to 1600 gives ttl_seconds 600 and the timestamp 1970-01-01T00:16:40Z. End
// records carry the start time as their timestamp too, so a record built again later for a lookup
// has the same one; when the pause ended is said in ended_at_unix. `now` serves only when the
// start time is below 1.
EnforcementEvent BreakGlassService::BuildAuditEvent(const char* name, const BreakGlassSnapshot& s, int64_t now,
                                                    const std::string& reason, int64_t ended_at) {
  EnforcementEvent event;
  event.event_type = name;
  event.source = name;
  event.timestamp = FormatUtc(s.enabled_at_unix >= 1 ? s.enabled_at_unix : now);
  event.parent_path = "vantorell-daemon";
  std::string target = "{\"enabled_at_unix\":" + std::to_string(s.enabled_at_unix) +
                       ",\"expires_at_unix\":" + std::to_string(s.expires_at_unix) + ",\"ttl_seconds\":" +
                       std::to_string(static_cast<int32_t>(s.expires_at_unix - s.enabled_at_unix)) +
                       ",\"justification\":";
  json::AppendQuoted(target, s.justification);
  if (!reason.empty()) {
    target += ",\"ended_because\":";
    json::AppendQuoted(target, reason);
  }
  if (ended_at != 0) target += ",\"ended_at_unix\":" + std::to_string(ended_at);
  target += '}';
  event.target_path = std::move(target);
  event.action = "log";
  event.rule_id = 0;
  event.working_mode = 0;
  return event;
}

BreakGlassSnapshot BreakGlassService::Start(const BreakGlassSnapshot& planned) {
  std::lock_guard<std::mutex> lock(ends_mu_);
  // Set before Activate, and with ends_mu_ held across it, so an end recorded on another thread
  // waits until the start is complete. Activate must not lead back to code that takes ends_mu_ on
  // this thread, as that would deadlock.
  running_ = planned;
  // Marked as started: a later start records its end without asking the
  // store. Should the mark not be written, the store is asked then.
  KeepLocked();
  return deps_.controller->Activate(planned);
}

void BreakGlassService::EmitBreakGlassAuditEvent(const char* name, const BreakGlassSnapshot& snapshot,
                                                 const std::string& reason, int64_t ended_at) {
  LogAuditEvent(name, snapshot);
  std::lock_guard<std::mutex> lock(ends_mu_);
  // Compared first, because a newer pause may have become the running one by now, and it must stay
  // in the file.
  if (running_ && SamePause(*running_, snapshot)) running_.reset();
  // Start stored and no lookup needed: pauses of this run begin only after their start record is
  // stored, and this end has just happened.
  ends_.push_back({name, snapshot, true, false, reason, ended_at});
  const size_t waiting = ends_.size();
  StoreEndsLocked();
  // Not stored yet: the file says how it ended, so the next start records
  // that end and not one of a pause the stop cut short.
  if (ends_.size() == waiting) KeepLocked();
}

void BreakGlassService::LogAuditEvent(const char* name, const BreakGlassSnapshot& snapshot) {
  // The log gets the length of the justification and not its text, which goes into the audit
  // record.
  log_printf("[break_glass] audit event %s emitted: enabled_at=%lld expires_at=%lld justification.len=%zu\n", name,
             static_cast<long long>(snapshot.enabled_at_unix), static_cast<long long>(snapshot.expires_at_unix),
             snapshot.justification.size());
}

}  // namespace vantorell
