/*
 * Measures control lines, picks the limit for a command and builds the error that replaces an
 * oversized reply.
 */
#include "daemon/ctl/ctl_line_guard.h"

#include "shared/json/json_text.h"
#include "shared/protocol/ctl_verb_table.h"

namespace vantorell::ctl {

size_t LineBytes(std::string_view line) {
  // "abc" and "abc" with its newline both count as 4; an empty line counts as 1.
  return line.size() + (!line.empty() && line.back() == '\n' ? 0 : 1);
}

size_t ReplyLimitFor(std::string_view cmd) {
  if (cmd == protocol::VerbName(protocol::CtlVerb::get_network_state)) return kNetworkStateReplyLimit;
  return orvane::protocol::kMaxReplyBytes;
}

std::string ReplyTooLarge(std::string_view cmd, size_t bytes, size_t limit) {
  json::JsonWriter w;
  w.BeginObject().Key("ok").Bool(false).Key("code").String("E_REPLY_TOO_LARGE");
  w.Key("error").String("the daemon's " + std::string(cmd) + " reply came to " + std::to_string(bytes) +
                        " bytes, over the " + std::to_string(limit) +
                        "-byte limit of its readers, and was not sent; this is a fault of the daemon");
  w.Key("bytes").Uint(bytes).Key("limit").Uint(limit).EndObject();
  // The newline is added after Take, so the bytes field describes the refused reply, not this one.
  std::string out = w.Take();
  out += '\n';
  return out;
}

}  // namespace vantorell::ctl
