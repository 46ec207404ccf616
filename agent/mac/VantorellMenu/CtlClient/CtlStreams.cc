// The two subscriptions that keep their connection open: the live event tail
// and the compiled network-state feed.
#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/CtlClient/CtlFdBox.h"
#include "shared/json/json_text.h"

namespace vantorell::menu {
namespace {

std::optional<TailAck> TryAck(const std::string& line) {
  try {
    return DecodeReply<TailAck>(line);
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

}  // namespace

void CtlClient::stream(std::string_view requestLine, bool tail, const CancellationToken& cancel,
                       const std::function<void()>& onReady,
                       const std::function<void(const std::string&)>& onLine) {
  auto box = std::make_shared<CtlFdBox>(dial());
  CtlFdCloser closer{box};
  const int fd = box->fd();

  // No receive time-out: a stream waits as long as the daemon is silent.
  // The send time-out set when dialling still bounds the request write.

  // Cancelling only shuts the socket down: that wakes a blocked read or
  // write, and the loop below closes the descriptor.
  CancellationToken::Registration registration = cancel.onCancel([box] { box->shutdownOnce(); });

  std::string request(requestLine);
  request += '\n';
  size_t off = 0;
  while (off < request.size()) {
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      int err = errno;
      if (err == EINTR) continue;
      if (cancel.isCancelled()) return;
      throw CtlError::writeFailed(err);
    }
    off += static_cast<size_t>(n);
  }
  if (cancel.isCancelled()) return;

  std::string pending;
  bool awaitingAck = true;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      int err = errno;
      if (cancel.isCancelled()) return;
      if (err == EINTR) continue;
      throw CtlError::readFailed(err);
    }
    if (n == 0) return;
    pending.append(buf, static_cast<size_t>(n));
    if (pending.size() > kMaxStreamPendingBytes) {
      throw CtlError::responseTooLarge(static_cast<int64_t>(pending.size()));
    }

    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (nl == start) continue;
      std::string line = pending.substr(start, nl - start);
      if (awaitingAck) {
        awaitingAck = false;
        if (std::optional<TailAck> ack = TryAck(line)) {
          if (ack->error) throw CtlError::daemonError(*ack->error);
          if (!tail && !(ack->ok == true && ack->streaming == true)) {
            throw CtlError::daemonError(std::string(protocol::VerbName(protocol::CtlVerb::subscribe_network_state)) +
                                        " ack invalid: " + json::SanitizeUtf8(line));
          }
          if (onReady) onReady();
          continue;
        }
      }
      onLine(line);
    }
    pending.erase(0, start);
    if (cancel.isCancelled()) return;
  }
}

void CtlClient::tailEvents(const CancellationToken& cancel, const std::function<void()>& onReady,
                           const std::function<void(const AgentEvent&)>& onEvent) {
  stream(protocol::BareRequest(protocol::CtlVerb::tail_events), true, cancel, onReady, [&](const std::string& line) {
    AgentEvent event;
    try {
      event = DecodeReply<AgentEvent>(line);
    } catch (const DecodingError&) {
      return;  // not an event; the daemon may also drop events for a slow reader
    }
    onEvent(event);
  });
}

void CtlClient::subscribeNetworkState(const CancellationToken& cancel, const std::function<void()>& onReady,
                                      const std::function<void(std::string payload)>& onPayload) {
  stream(protocol::BareRequest(protocol::CtlVerb::subscribe_network_state), false, cancel, onReady,
         [&](const std::string& line) { onPayload(line); });
}

}  // namespace vantorell::menu
