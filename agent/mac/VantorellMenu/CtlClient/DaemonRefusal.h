// A daemon's refusal of a request, whatever the verb and the code:
// {"ok":false,"code":C,"error":E[,"version":N]}, or an older daemon's bare
// {"error":E}. Read generically, so a code added later reaches the user in
// the daemon's own words instead of as a record that fails to decode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

namespace vantorell::menu {

struct DaemonRefusal {
  std::string code;      // empty when the daemon named none
  std::string sentence;  // the daemon's "error", else the code, else "request failed"
  // The version of what the daemon holds, when it said (a stored policy it
  // would not send, for one).
  std::optional<int64_t> version;
  // The digest of the stored policy file it would not send, when it said: a
  // replacement names it, so it lands only on that very file.
  std::optional<std::string> policyDigest;
  // Where the daemon keeps that stored file aside when it is replaced, when
  // it said: the name up to the replacement's UTC time (YYYYMMDDTHHMMSSZ),
  // which ends it. The confirmation before a replacement names it.
  std::optional<std::string> keptAsidePrefix;

  // A refusal when `reply` is one: "error" present, or "ok" false.
  static std::optional<DaemonRefusal> of(const rapidjson::Value& reply);
  static std::optional<DaemonRefusal> read(std::string_view text);

  friend bool operator==(const DaemonRefusal&, const DaemonRefusal&) = default;
};

}  // namespace vantorell::menu
