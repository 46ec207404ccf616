// The two subscriptions that keep their connection open: the live event tail
// and the compiled network-state feed.
#include <errno.h>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/CtlClient/CtlConnection.h"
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

void CtlClient::stream(std::string_view requestLine, bool tail, size_t lineLimit, const CancellationToken& cancel,
                       const std::function<void()>& onReady, const std::function<void(const std::string&)>& onLine) {
  // No receive time-out: a stream waits as long as the daemon is silent.
  // The send time-out set when dialling still bounds the request write.
  // Cancelling shuts the socket down, which ends the stream normally.
  CtlConnection connection(dial(), cancel);

  std::string request(requestLine);
  request += '\n';
  if (std::optional<int> err = connection.write(request)) {
    if (connection.cancelled()) return;
    throw CtlError::writeFailed(*err);
  }
  if (connection.cancelled()) return;

  std::string pending;
  bool awaitingAck = true;
  for (;;) {
    switch (connection.read(pending)) {
      case CtlConnection::Read::data: break;
      case CtlConnection::Read::closed:
      case CtlConnection::Read::cancelled: return;
      case CtlConnection::Read::reset: throw CtlError::readFailed(ECONNRESET);
    }
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (nl == start) continue;
      if (nl - start >= lineLimit) throw CtlError::responseTooLarge(static_cast<int64_t>(nl - start + 1));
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
    // Each line is measured alone (several may arrive in one read), and the
    // one still unfinished already without its newline: the limit counts it.
    if (pending.size() >= lineLimit) throw CtlError::responseTooLarge(static_cast<int64_t>(pending.size()));
    if (connection.cancelled()) return;
  }
}

void CtlClient::tailEvents(const CancellationToken& cancel, const std::function<void()>& onReady,
                           const std::function<void(const AgentEvent&)>& onEvent) {
  stream(protocol::BareRequest(protocol::CtlVerb::tail_events), true, kMaxStreamPendingBytes, cancel, onReady,
         [&](const std::string& line) {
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
  stream(protocol::BareRequest(protocol::CtlVerb::subscribe_network_state), false, kMaxNetworkStatePendingBytes, cancel,
         onReady, [&](const std::string& line) { onPayload(line); });
}

}  // namespace vantorell::menu
