// `set_update_settings` and `check_updates_now`: the user's update-check and
// usage-ping choices, and a request for an announcements feed pull. Both
// belong to the personal edition; an organisation manages a team agent.
#include <cinttypes>
#include <cstdio>

#include "daemon/core/base/logger.h"
#include "daemon/ctl/verbs/control_verbs.h"
#include "daemon/ctl/verbs/verb_json.h"

namespace vantorell::ctl {

namespace {

std::string ManagedReply() { return ErrorReply("E_MANAGED", "managed_by_org"); }

}  // namespace

std::string ControlVerbs::OnSetUpdateSettings(const std::string& body, const CtlContext&) {
  if (!deps_.personal_edition) return ManagedReply();
  rapidjson::Document doc;
  if (!ParseObject(body, doc)) return ErrorReply("E_BAD_REQUEST", "invalid JSON");
  auto update_check = doc.FindMember("update_check_enabled");
  auto usage_ping = doc.FindMember("usage_ping_enabled");
  if (update_check == doc.MemberEnd() || !update_check->value.IsBool() || usage_ping == doc.MemberEnd() ||
      !usage_ping->value.IsBool()) {
    return ErrorReply("E_BAD_REQUEST", "update_check_enabled and usage_ping_enabled both required, boolean");
  }
  // The choices are kept in the event store: in memory they would give way
  // to the earlier ones at the next start.
  if (deps_.events_in_memory && deps_.events_in_memory()) {
    log_printf("ctl: set_update_settings not stored: events are kept in memory only\n");
    return ErrorReply("E_STORE_ERROR",
                      "Settings are kept in memory only while the event database on disk can't be used, so update "
                      "and usage-ping choices cannot be stored now; the current choices stay in force.");
  }
  const std::optional<UpdateSettings> before = deps_.update_settings ? deps_.update_settings() : std::nullopt;
  const std::optional<UpdateSettings> after =
      deps_.store_update_settings
          ? deps_.store_update_settings(update_check->value.GetBool(), usage_ping->value.GetBool())
          : std::nullopt;
  if (!after) {
    log_printf("ctl: set_update_settings: persist failed\n");
    return ErrorReply("E_STORE_ERROR", "persist_failed");
  }
  // Turning update checks on pulls the feed now rather than within a day.
  if (before && !before->update_check_enabled && after->update_check_enabled && deps_.request_feed_pull) {
    deps_.request_feed_pull();
  }
  log_printf("ctl: set_update_settings update_check=%d usage_ping=%d applied\n", after->update_check_enabled ? 1 : 0,
             after->usage_ping_enabled ? 1 : 0);
  json::JsonWriter w;
  w.BeginObject()
      .Key("ok").Bool(true)
      .Key("update_check_enabled").Bool(after->update_check_enabled)
      .Key("usage_ping_enabled").Bool(after->usage_ping_enabled)
      .Key("update_check_managed").Bool(after->update_check_managed)
      .Key("usage_ping_managed").Bool(after->usage_ping_managed)
      .EndObject();
  return w.Take();
}

std::string ControlVerbs::OnCheckUpdatesNow(const std::string&, const CtlContext&) {
  if (!deps_.personal_edition) return ManagedReply();
  const std::optional<UpdateSettings> settings = deps_.update_settings ? deps_.update_settings() : std::nullopt;
  // Without an update service there is no feed to pull.
  if (!settings || !deps_.request_feed_check) return make_error("not available");
  if (!settings->update_check_enabled) return ErrorReply("E_UPDATE_CHECK_OFF", "update_check_disabled");
  const ControlVerbDeps::FeedCheckAnswer answer = deps_.request_feed_check();
  const char* outcome = answer.recent ? "recent" : "queued";
  log_printf("ctl: check_updates_now %s (seq=%" PRIu64 ")\n", outcome, answer.seq);
  char reply[96];
  std::snprintf(reply, sizeof(reply), "{\"ok\":true,\"%s\":true,\"seq\":%" PRIu64 "}", outcome, answer.seq);
  return reply;
}

void InstallUpdateVerbs(CtlHandlerSlots& slots, const std::shared_ptr<ControlVerbs>& verbs) {
  slots.set_update_settings = [verbs](const std::string& body, const CtlContext& ctx) {
    return verbs->OnSetUpdateSettings(body, ctx);
  };
  slots.check_updates_now = [verbs](const std::string& body, const CtlContext& ctx) {
    return verbs->OnCheckUpdatesNow(body, ctx);
  };
}

}  // namespace vantorell::ctl
