/*
 * Hands one filter configuration save to the service over a UNIX stream socket and turns the
 * one-line JSON reply into success or an error text. A call opens its own connection, sends the
 * encoded save with a closing newline, then collects the reply up to its first newline. Sending
 * and receiving draw on one deadline, set once the connection is made.
 */
#include "platform/filter_config/filter_config_service_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <rapidjson/document.h>

#include "platform/fsroot/root_path.h"

namespace vantorell::mac {

std::string DefaultFilterConfigServiceSocketPath() {
  return ResolveBuiltinPath("/var/run/vantorell/filter-config.sock");
}

bool SaveThroughFilterConfigService(const std::string& socket_path, const FilterConfigurationSave& save,
                                    std::string* error, int timeout_ms) {
  struct sockaddr_un addr{};
  // The path must be shorter than sun_path, because the zero bytes left by the value
  // initialisation terminate it. With a 108-byte sun_path, 107 characters fit and 108 are refused.
  if (socket_path.empty() || socket_path.size() >= sizeof(addr.sun_path)) {
    *error = "filter configuration service socket path unusable: " + socket_path;
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  if (::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
    *error = "filter configuration service not reachable at " + socket_path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Recomputes the time left on each pass, so interrupted polls do not extend the deadline. If
  // sending used 4000 of 10000 ms, the reply gets 6000.
  auto wait = [&](short events) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      struct pollfd p{fd, events, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      return r > 0;
    }
  };
  const std::string request = EncodeFilterConfigurationSave(save) + "\n";
  size_t sent = 0;
  while (sent < request.size()) {
    if (!wait(POLLOUT)) break;
    // MSG_NOSIGNAL makes a closed peer an error return rather than a SIGPIPE that could end the
    // process; MSG_DONTWAIT leaves the waiting to poll, and so to the deadline.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  // A refused peer is answered before its request is read: the reply is
  // read whether or not the whole request went out.
  std::string reply;
  char buf[4096];
  while (reply.find('\n') == std::string::npos && reply.size() < 65536) {
    if (!wait(POLLIN)) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t nl = reply.find('\n');
  // A timeout, a closed connection and an overlong reply without a newline all end here.
  if (nl == std::string::npos) {
    *error = "filter configuration service at " + socket_path + " gave no answer";
    return false;
  }
  rapidjson::Document doc;
  doc.Parse(reply.data(), nl);
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("ok") || !doc["ok"].IsBool()) {
    *error = "filter configuration service gave a malformed answer";
    return false;
  }
  if (doc["ok"].GetBool()) return true;
  *error = doc.HasMember("error") && doc["error"].IsString()
               ? std::string(doc["error"].GetString(), doc["error"].GetStringLength())
               : std::string("filter configuration service refused the save");
  return false;
}

}  // namespace vantorell::mac
