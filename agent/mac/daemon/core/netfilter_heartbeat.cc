/*
 * Reads the filter's heartbeat file into a struct, then ranks that struct against what the daemon
 * published. The reader fills fields in order and returns at the first thing it cannot read, so
 * whatever it did not reach keeps its default. The ranking functions use nothing but their
 * arguments: ViewOf keeps the inputs beside the standing made from them, and
 * EnforcesPublishedState and the word for the log and status start from that standing.
 */
#include "daemon/core/netfilter_heartbeat.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include <rapidjson/document.h>

#include "daemon/core/protection_planes.h"
#include "shared/fs/read_whole_file.h"
#include "shared/json/json_parse.h"

namespace vantorell {

namespace {

// Far more than the filter ever writes ({"pid":..,"state":..,...}).
constexpr size_t kMaxHeartbeatBytes = 4096;

// A missing, negative, fractional or non-numeric member gives nullopt, so the caller can tell "not
// said" from 0. `doc` must be an object, as FindMember requires one.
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
  // Set before the content is read: a fresh file that cannot be read or parsed still counts as a
  // running filter, with its state unreported.
  out.present = true;
  out.age_seconds = now_seconds - static_cast<int64_t>(st.st_mtim.tv_sec);
  out.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  std::string text;
  if (!fs::ReadWholeFile(path, text, kMaxHeartbeatBytes)) return out;
  rapidjson::Document doc;
  if (!json::ParseJson(doc, text) || !doc.IsObject()) return out;
  // The range matters to kill: 0 and negative numbers address process groups, and a number above
  // INT32_MAX would change in the cast to pid_t. The pid comes before the state, so a dead process
  // is noticed even when the file names no state.
  if (const auto pid = UintMember(doc, orvane::protocol::kHeartbeatPidKey); pid && *pid > 0 && *pid <= INT32_MAX) {
    // Signal 0 delivers nothing and only tests for the process. Failure with EPERM means it exists
    // under another user, so ESRCH alone counts as gone.
    out.process_gone = ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH;
  }
  const auto state = doc.FindMember(orvane::protocol::kHeartbeatStateKey);
  if (state == doc.MemberEnd() || !state->value.IsString()) return out;
  out.applies = orvane::protocol::ParseFilterAppliedState(
      std::string_view(state->value.GetString(), state->value.GetStringLength()));
  out.version = UintMember(doc, orvane::protocol::kHeartbeatVersionKey).value_or(0);
  // Kept optional, not defaulted to 0 like the version: its mere presence, even as 0, makes the
  // standing undecodable.
  out.undecodable_bytes = UintMember(doc, orvane::protocol::kHeartbeatUndecodableBytesKey);
  const auto digest = doc.FindMember(orvane::protocol::kHeartbeatDigestKey);
  if (digest != doc.MemberEnd() && digest->value.IsString()) {
    out.digest.assign(digest->value.GetString(), digest->value.GetStringLength());
  }
  return out;
}

NetfilterStanding StandingOf(const NetfilterHeartbeat& heartbeat, const FilterStateCheck& published) {
  using orvane::protocol::FilterAppliedState;
  if (!heartbeat.present || heartbeat.process_gone || !protection::HeartbeatFresh(heartbeat.age_seconds)) {
    return NetfilterStanding::kNotRunning;
  }
  // Comes before the switch so that a filter still applying an older state is reported too:
  // kApplied with undecodable_bytes 12 gives kUndecodable, not kApplied.
  if (heartbeat.applies == FilterAppliedState::kUndecodable || heartbeat.undecodable_bytes) {
    return NetfilterStanding::kUndecodable;
  }
  switch (heartbeat.applies) {
    case FilterAppliedState::kNone:
      return NetfilterStanding::kNone;
    case FilterAppliedState::kApplied:
    case FilterAppliedState::kWithheld:
      // Without a digest the state cannot be told: its version may be one
      // of an earlier run, naming other rules in this one.
      if (heartbeat.digest.empty()) return NetfilterStanding::kUnreported;
      if (!published.current) return NetfilterStanding::kStale;
      return heartbeat.applies == FilterAppliedState::kApplied ? NetfilterStanding::kApplied
                                                               : NetfilterStanding::kWithheld;
    case FilterAppliedState::kUndecodable:
    case FilterAppliedState::kUnreported:
      break;
  }
  return NetfilterStanding::kUnreported;
}

NetfilterView ViewOf(NetfilterHeartbeat heartbeat, FilterStateCheck published) {
  NetfilterView view{std::move(heartbeat), published, NetfilterStanding::kNotRunning};
  // Reads the view's own members, since the `heartbeat` parameter has been moved from by now.
  view.standing = StandingOf(view.heartbeat, view.published);
  return view;
}

bool EnforcesPublishedState(const NetfilterView& view) {
  switch (view.standing) {
    case NetfilterStanding::kApplied:
    case NetfilterStanding::kWithheld:
      return true;
    case NetfilterStanding::kUndecodable:
      // StandingOf returns kUndecodable before it looks at the digest or at `published.current`,
      // so both are tested here for the state the filter kept.
      return orvane::protocol::AppliesDecodedState(view.heartbeat.applies) && !view.heartbeat.digest.empty() &&
             view.published.current;
    case NetfilterStanding::kNotRunning:
    case NetfilterStanding::kNone:
    case NetfilterStanding::kUnreported:
    case NetfilterStanding::kStale:
      break;
  }
  return false;
}

const char* NetfilterStandingWord(NetfilterStanding standing) {
  switch (standing) {
    case NetfilterStanding::kNotRunning: return "not_running";
    case NetfilterStanding::kUndecodable: return "undecodable";
    case NetfilterStanding::kNone: return "none";
    case NetfilterStanding::kUnreported: return "unreported";
    case NetfilterStanding::kStale: return "stale";
    case NetfilterStanding::kApplied: return "applied";
    case NetfilterStanding::kWithheld: return "withheld";
  }
  // Reached only by a value outside the enumerators; with no default case the compiler can warn
  // when a new one lacks its word.
  return "unreported";
}

}  // namespace vantorell
