/*
 * Carries authorization requests to the authority, and converts handles between raw bytes, hex and
 * base64. Each public call builds one JSON line, and Exchange sends it over a fresh connection
 * after checking that the server runs as root. StatusOf then reads the result, and the other reply
 * fields are read only on success. A transport failure and an unreadable reply both become
 * kAuthInternal, so callers cannot tell them apart.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <cerrno>
#include <cstring>

#include "platform/authorization/authorization.h"
#include "platform/fsroot/root_path.h"
#include "shared/encoding/base64/base64.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"

namespace vantorell::mac {

namespace {

// Reading stops once this many bytes have come; a reply with no newline by then is a failure.
constexpr size_t kMaxReply = 4096;

// A reply that is not an object or lacks an integer status counts as an internal error, never as
// success.
AuthStatus StatusOf(const std::string& reply) {
  rapidjson::Document doc;
  if (!json::ParseJson(doc, reply) || !doc.IsObject()) return kAuthInternal;
  auto it = doc.FindMember("status");
  if (it == doc.MemberEnd() || !it->value.IsInt()) return kAuthInternal;
  return it->value.GetInt();
}

}  // namespace

std::string DefaultAuthoritySocketPath() { return ResolveBuiltinPath("/var/run/vantorell/authority.sock"); }

std::string ExternalFormToBase64(const ExternalForm& form) {
  return base64::Encode(std::string_view(reinterpret_cast<const char*>(form.data()), form.size()));
}

std::string ExternalFormToHex(const ExternalForm& form) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(form.size() * 2);
  for (uint8_t b : form) {
    // High four bits first: 0xa7 becomes "a7".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Takes exactly 64 digits, lower case only, as ExternalFormToHex writes them. On a bad digit it
// returns false with the earlier bytes of out already overwritten.
bool ExternalFormFromHex(const std::string& hex, ExternalForm* out) {
  if (hex.size() != kExternalFormSize * 2 || !out) return false;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < kExternalFormSize; ++i) {
    // The pair "a7" gives 10 and 7, so the byte is 10 * 16 + 7 = 167.
    int hi = nib(hex[2 * i]), lo = nib(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

AuthorityClient::AuthorityClient(std::string socket_path) : socket_path_(std::move(socket_path)) {}

// Returns true only when a full line arrived, with reply holding it without the newline. On false,
// reply may hold a partial answer and must not be used.
bool AuthorityClient::Exchange(const std::string& request, std::string& reply, int timeout_seconds) {
  reply.clear();
  struct sockaddr_un addr{};
  if (socket_path_.empty() || socket_path_.size() >= sizeof(addr.sun_path)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The timeout limits each blocking socket call, not the exchange as a whole.
  struct timeval tv{timeout_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path_.data(), socket_path_.size());
  if (::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return false;
  }
  // Only a root-run authority is trusted with a password or asked about a
  // right; anything else listening at the path is refused.
  struct ucred server{};
  socklen_t len = sizeof(server);
  // Checked before the first byte is sent, since the request may hold a password.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &len) != 0 || len != sizeof(server) || server.uid != 0) {
    ::close(fd);
    return false;
  }
  std::string line = request + "\n";
  size_t sent = 0;
  while (sent < line.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the process.
    ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  char buf[1024];
  while (reply.size() < kMaxReply) {
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    // A timeout, an error and end of input all stop here; the newline check below decides whether
    // the reply was complete.
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
    if (reply.find('\n') != std::string::npos) break;
  }
  ::close(fd);
  size_t nl = reply.find('\n');
  if (nl == std::string::npos) return false;
  reply.resize(nl);
  return true;
}

// Writes out only after the handle has been fully decoded, so on any failure the caller's value is
// unchanged.
AuthStatus AuthorityClient::ObtainRight(const std::string& right, const std::string& password, ExternalForm* out) {
  // Both values go through json::Quote, so quotes or newlines in a password cannot break the
  // one-line request.
  std::string req =
      "{\"op\":\"obtain\",\"right\":" + json::Quote(right) + ",\"password\":" + json::Quote(password) + "}";
  std::string reply;
  // The authority may take a while to check a password.
  if (!Exchange(req, reply, 30)) return kAuthInternal;
  AuthStatus status = StatusOf(reply);
  if (status != kAuthSuccess) return status;
  rapidjson::Document doc;
  if (!json::ParseJson(doc, reply) || !doc.IsObject()) return kAuthInternal;
  auto it = doc.FindMember("handle");
  if (it == doc.MemberEnd() || !it->value.IsString()) return kAuthInternal;
  ExternalForm form{};
  // Decoded into a local first, because a failed decode can leave its target half written.
  if (!ExternalFormFromHex(it->value.GetString(), &form)) return kAuthInternal;
  if (out) *out = form;
  return kAuthSuccess;
}

AuthStatus AuthorityClient::Free(const ExternalForm& form) {
  std::string reply;
  // Hex needs no JSON quoting. The wait is shorter than for obtain because no password is checked.
  if (!Exchange("{\"op\":\"free\",\"handle\":\"" + ExternalFormToHex(form) + "\"}", reply, 5)) return kAuthInternal;
  return StatusOf(reply);
}

// Asks about the handle without a password. owner_uid may be null and is written only on success.
AuthStatus AuthorityClient::CopyRights(const ExternalForm& form, const std::string& right, uint32_t* owner_uid) {
  std::string req =
      "{\"op\":\"copy_rights\",\"handle\":\"" + ExternalFormToHex(form) + "\",\"right\":" + json::Quote(right) + "}";
  std::string reply;
  if (!Exchange(req, reply, 5)) return kAuthInternal;
  AuthStatus status = StatusOf(reply);
  if (status != kAuthSuccess) return status;
  rapidjson::Document doc;
  if (!json::ParseJson(doc, reply) || !doc.IsObject()) return kAuthInternal;
  auto it = doc.FindMember("uid");
  // A success status without a valid uid is treated as a failure, so the caller never gets success
  // with owner_uid unset.
  if (it == doc.MemberEnd() || !it->value.IsUint()) return kAuthInternal;
  if (owner_uid) *owner_uid = it->value.GetUint();
  return kAuthSuccess;
}

}  // namespace vantorell::mac
