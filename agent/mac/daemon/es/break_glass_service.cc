#include "daemon/es/break_glass_service.h"

#include <ctime>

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
  return text.empty() ? std::string("1970-01-01T00:00:00Z") : text;
}

}  // namespace

BreakGlassService::BreakGlassService(BreakGlassServiceDeps deps) : deps_(std::move(deps)) {}

void BreakGlassService::OnExpired(const BreakGlassSnapshot& before) {
  EmitBreakGlassAuditEvent("break_glass_expired", before);
  Sync();
}

int64_t BreakGlassService::Now() const {
  return deps_.wall_seconds ? deps_.wall_seconds() : static_cast<int64_t>(::time(nullptr));
}

bool BreakGlassService::EnforcementActive() const {
  if (!deps_.enforcement_state) return false;
  std::optional<EnforcementState> state = deps_.enforcement_state();
  return state && state->state == EnforcementState::kEnforcing;
}

bool BreakGlassService::AdminEnabled() const { return deps_.break_glass_enabled ? deps_.break_glass_enabled() : true; }

void BreakGlassService::Sync() const {
  std::lock_guard<std::mutex> lock(sync_mu_);
  if (deps_.sync_backend) deps_.sync_backend();
}

std::string BreakGlassService::OnSetBreakGlass(const std::string& body, const WriteAuthCheck& auth) {
  if (!deps_.controller || !EnforcementActive()) return kNotActive;
  rapidjson::Document doc;
  if (!json::ParseJson(doc, body) || !doc.IsObject()) {
    return "{\"ok\":false,\"code\":\"E_BAD_REQUEST\",\"error\":\"invalid JSON\"}";
  }
  std::string refusal;
  if (!auth || !auth(doc, refusal)) {
    return refusal.empty()
               ? "{\"ok\":false,\"code\":\"E_AUTH_REQUIRED\",\"error\":\"auth_ref required for write operations\"}"
               : refusal;
  }
  auto enable = doc.FindMember("enable");
  const bool activate = enable != doc.MemberEnd() && enable->value.IsTrue();
  if (activate) {
    if (!AdminEnabled()) {
      return "{\"ok\":false,\"code\":\"E_BREAK_GLASS_DISABLED\",\"error\":\"Break-glass is disabled for this device by "
             "admin policy\"}";
    }
    auto just = doc.FindMember("justification");
    if (just == doc.MemberEnd() || !just->value.IsString() || just->value.GetStringLength() == 0) {
      return "{\"ok\":false,\"code\":\"E_JUSTIFICATION_REQUIRED\",\"error\":\"justification must be non-empty\"}";
    }
    if (just->value.GetStringLength() > kMaxJustificationBytes) {
      return "{\"ok\":false,\"code\":\"E_JUSTIFICATION_TOO_LONG\",\"error\":\"justification must be <= 1024 bytes\"}";
    }
    auto ttl = doc.FindMember("ttl_seconds");
    if (ttl == doc.MemberEnd() || !ttl->value.IsInt() || ttl->value.GetInt() < kMinTtlSeconds ||
        ttl->value.GetInt() > kMaxTtlSeconds) {
      return "{\"ok\":false,\"code\":\"E_TTL_OUT_OF_RANGE\",\"error\":\"ttl_seconds must be int [60, 86400]\"}";
    }
    std::string justification(just->value.GetString(), just->value.GetStringLength());
    const BreakGlassSnapshot planned = deps_.controller->Plan(justification, ttl->value.GetInt());
    const EnforcementEvent record = BuildAuditEvent("break_glass_activated", planned, Now());
    if (!deps_.store_event_now || !deps_.store_event_now(record)) {
      log_printf("[break_glass] activation refused: the audit record could not be stored\n");
      return kNotRecorded;
    }
    LogAuditEvent("break_glass_activated", planned);
    BreakGlassSnapshot snapshot = deps_.controller->Activate(planned);
    Sync();
    return StatusReply(snapshot, true);
  }
  const bool admin_enabled = AdminEnabled();
  BreakGlassSnapshot before = deps_.controller->Snapshot();
  BreakGlassSnapshot after = deps_.controller->Disable();
  if (before.enabled) EmitBreakGlassAuditEvent("break_glass_disabled", before);
  Sync();
  return StatusReply(after, admin_enabled);
}

std::string BreakGlassService::OnGetBreakGlassStatus() {
  BreakGlassSnapshot snapshot = deps_.controller ? deps_.controller->Snapshot() : BreakGlassSnapshot{};
  return StatusReply(snapshot, AdminEnabled());
}

std::string BreakGlassService::ActivateBreakGlass() {
  if (!deps_.controller || !EnforcementActive()) return kNotActive;
  if (deps_.personal_edition) {
    return "{\"ok\":false,\"code\":\"E_AUTH_REQUIRED\",\"error\":\"break_glass on Personal requires set_break_glass "
           "with auth_ref (use the menu app)\"}";
  }
  if (!AdminEnabled()) {
    log_printf("Break-glass denied: disabled by server policy\n");
    return "{\"ok\":false,\"error\":\"break-glass disabled by server policy\"}";
  }
  EnforcementEvent event;
  event.event_type = "break_glass";
  event.action = "activated";
  event.working_mode = 0;
  event.timestamp = FormatUtc(Now());
  if (!deps_.insert_event_direct || !deps_.insert_event_direct(event)) {
    log_printf("Break-glass via CLI refused: the audit record could not be stored\n");
    return kNotRecorded;
  }
  BreakGlassSnapshot snapshot = deps_.controller->Activate(std::string(), kLegacyTtlSeconds);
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
  log_printf("Break-glass disabled via CLI\n");
  Sync();
  return "{\"ok\":true,\"enabled\":false,\"message\":\"Break-glass disabled\"}";
}

EnforcementEvent BreakGlassService::BuildAuditEvent(const char* name, const BreakGlassSnapshot& s, int64_t now) {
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
  target += '}';
  event.target_path = std::move(target);
  event.action = "log";
  event.rule_id = 0;
  event.working_mode = 0;
  return event;
}

void BreakGlassService::EmitBreakGlassAuditEvent(const char* name, const BreakGlassSnapshot& snapshot) {
  EnforcementEvent event = BuildAuditEvent(name, snapshot, Now());
  if (deps_.record_event) deps_.record_event(event);
  LogAuditEvent(name, snapshot);
}

void BreakGlassService::LogAuditEvent(const char* name, const BreakGlassSnapshot& snapshot) {
  log_printf("[break_glass] audit event %s emitted: enabled_at=%lld expires_at=%lld justification.len=%zu\n", name,
             static_cast<long long>(snapshot.enabled_at_unix), static_cast<long long>(snapshot.expires_at_unix),
             snapshot.justification.size());
}

}  // namespace vantorell
