#include "daemon/core/netfilter_heartbeat.h"

#include <sys/stat.h>

#include <rapidjson/document.h>

#include "daemon/core/protection_planes.h"
#include "shared/fs/read_whole_file.h"
#include "shared/json/json_parse.h"

namespace vantorell {

namespace {

// Far more than the filter ever writes ({"pid":..,"state":..,...}).
constexpr size_t kMaxHeartbeatBytes = 4096;

std::optional<uint64_t> UintMember(const rapidjson::Value& doc, const char* key) {
  const auto it = doc.FindMember(key);
  if (it == doc.MemberEnd() || !it->value.IsUint64()) return std::nullopt;
  return it->value.GetUint64();
}

}  // namespace

NetfilterHeartbeat ReadNetfilterHeartbeat(const std::string& container, int64_t now_seconds) {
  NetfilterHeartbeat out;
  if (container.empty()) return out;
  const std::string path = container + "/status/heartbeat.json";
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return out;
  out.present = true;
  out.age_seconds = now_seconds - static_cast<int64_t>(st.st_mtim.tv_sec);
  out.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  std::string text;
  if (!fs::ReadWholeFile(path, text, kMaxHeartbeatBytes)) return out;
  rapidjson::Document doc;
  if (!json::ParseJson(doc, text) || !doc.IsObject()) return out;
  const auto state = doc.FindMember(orvane::protocol::kHeartbeatStateKey);
  if (state == doc.MemberEnd() || !state->value.IsString()) return out;
  out.applies = orvane::protocol::ParseFilterAppliedState(
      std::string_view(state->value.GetString(), state->value.GetStringLength()));
  out.version = UintMember(doc, orvane::protocol::kHeartbeatVersionKey).value_or(0);
  out.undecodable_bytes = UintMember(doc, orvane::protocol::kHeartbeatUndecodableBytesKey);
  return out;
}

const char* NetfilterStateWord(const NetfilterHeartbeat& heartbeat) {
  if (!protection::HeartbeatFresh(heartbeat.present ? std::optional<int64_t>(heartbeat.age_seconds) : std::nullopt)) {
    return "not_running";
  }
  return orvane::protocol::FilterAppliedStateName(heartbeat.applies);
}

}  // namespace vantorell
