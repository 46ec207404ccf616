/*
 * Sends one request per connection to the daemon's control socket and turns the reply into a
 * record or a CtlError. A typed operation builds a CtlCommand or a CtlRequest, and exchange()
 * dials, encodes, writes the line and reads the answer. Replies to a CtlRequest have malformed
 * UTF-8 replaced, while replies to a CtlCommand come back as raw bytes. Most typed operations
 * decode the reply; two hand its text to the caller. The only state that clients share is the pair
 * of default time-outs.
 */
#include "VantorellMenu/CtlClient/CtlClient.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "VantorellMenu/CtlClient/CtlConnection.h"
#include "VantorellMenu/CtlClient/DaemonReply.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "platform/fsroot/root_path.h"
#include "shared/json/json_text.h"

namespace vantorell::menu {
namespace {

// The address's path field on the platform the protocol was defined for is
// 104 bytes including the NUL; the same limit holds here so a path that
// works on one works on the other.
constexpr size_t kMaxSocketPathWithNul = 104;

// Owns the socket while dial() can still throw, so a failed connect or a refused peer closes it.
// release() stores -1, which the destructor skips.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Splits into whole seconds and a remainder below one second, as tv_usec must stay under 1000000:
// 1500 ms gives 1 s and 500000 µs. A zero result means no time-out at all to the socket options it
// is used for.
timeval ToTimeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

void SetTimeout(int fd, int option, std::chrono::milliseconds ms) {
  timeval tv = ToTimeval(ms);
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// For the verbs whose record has no room for a failure: a refusal is thrown
// as one, read from the same parse as the record.
template <class T>
T DecodeUnlessRefused(const std::string& bytes) {
  rapidjson::Document doc = ParseJsonDocument(bytes);
  if (std::optional<DaemonRefusal> refusal = DaemonRefusal::of(doc)) throw CtlError::refused(std::move(*refusal));
  return JsonNode(doc, "").as<T>();
}

}  // namespace

std::string CtlClient::defaultSocketPath() {
  return mac::ResolveBuiltinPath(kDefaultSocketPath);
}

// Returns a connected descriptor that the caller then owns. Every failure is thrown, and the guard
// closes the socket on the way out.
int CtlClient::dial() const {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw CtlError::socketCreateFailed(errno);
  ScopedFd guard(fd);

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The NUL is counted, so a path of 103 bytes passes and one of 104 is refused. This must stay
  // ahead of the copy, which has no bound of its own.
  if (socketPath_.size() + 1 > kMaxSocketPathWithNul) throw CtlError::socketPathTooLong();
  std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  // The send time-out also bounds a connect to a daemon whose listen queue is
  // full because it stopped accepting.
  SetTimeout(fd, SO_SNDTIMEO, timeouts_.send);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw CtlError::connectFailed(errno);
  }

  // Whatever listens on the path gets our requests, and some of them carry
  // a live write right: only root (the daemon) or this user may be the peer.
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel supplies these credentials, not the peer; on the connecting side they are those
  // recorded when the listener called listen(). If they cannot be read, the connection is refused
  // as well.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) throw CtlError::connectFailed(errno);
  uid_t self = ::geteuid();
  // With an effective uid of 501, owners 0 and 501 pass and 502 is refused with EPERM.
  if (cred.uid != 0 && cred.uid != self) {
    AppLog("CtlClient: refusing the control socket %s: its owner uid %u is neither root nor uid %u",
           socketPath_.c_str(), static_cast<unsigned>(cred.uid), static_cast<unsigned>(self));
    throw CtlError::connectFailed(EPERM);
  }
  return guard.release();
}

namespace {
// Atomic because clients may be built on one thread while another sets the defaults. The starting
// values come from Timeouts{}, so the built-in numbers are written in one place.
std::atomic<int64_t> defaultReceiveMs{CtlClient::Timeouts{}.receive.count()};
std::atomic<int64_t> defaultSendMs{CtlClient::Timeouts{}.send.count()};
}  // namespace

CtlClient::Timeouts CtlClient::defaultTimeouts() {
  Timeouts timeouts;
  timeouts.receive = std::chrono::milliseconds(defaultReceiveMs.load(std::memory_order_relaxed));
  timeouts.send = std::chrono::milliseconds(defaultSendMs.load(std::memory_order_relaxed));
  return timeouts;
}

// Reaches only clients built afterwards, since the constructor copies the values. The two stores
// are separate, so a client built at the same moment may get one new value and one old.
void CtlClient::setDefaultTimeouts(Timeouts timeouts) {
  defaultReceiveMs.store(timeouts.receive.count(), std::memory_order_relaxed);
  defaultSendMs.store(timeouts.send.count(), std::memory_order_relaxed);
}

// Runs one request and reply and returns the reply without its final line feed. The result is
// empty when the daemon closes without answering and the write reported no error, so callers must
// expect that.
std::string CtlClient::exchange(std::string_view cmd, const std::function<std::string()>& encode,
                                const CancellationToken& cancel) {
  if (cancel.isCancelled()) throw CtlError::readFailed(ECANCELED);
  CtlConnection connection(dial(), cancel);
  SetTimeout(connection.fd(), SO_RCVTIMEO, timeouts_.receive);

  // Encoding waits until dial() has accepted the peer, so no request is built for a refused one.
  std::string request = encode();
  request += '\n';
  // A write error is kept, not thrown at once: the daemon may have answered before closing its
  // end, and that answer is worth more than the errno. It is thrown only if no reply byte arrives.
  std::optional<int> deferred = connection.write(request);
  // The request may carry auth_ref: it is never logged, only the verb is.

  std::string reply;
  for (bool more = true; more;) {
    switch (connection.read(reply)) {
      case CtlConnection::Read::data:
        // Tested after each read and before the line feed is looked for, so the limit covers the
        // line feed too: a reply of exactly kMaxReplyBytes passes, one byte more is dropped.
        if (reply.size() > kMaxReplyBytes) {
          AppLog("CtlClient: %.*s reply exceeds %zu bytes, dropped", static_cast<int>(cmd.size()), cmd.data(),
                 kMaxReplyBytes);
          throw CtlError::responseTooLarge(static_cast<int64_t>(reply.size()));
        }
        // Only the last byte is tested; a line feed further back does not end the reply.
        more = reply.back() != '\n';
        break;
      // A close also ends a reply that has no line feed, and what has arrived is returned as it
      // stands.
      case CtlConnection::Read::closed: more = false; break;
      case CtlConnection::Read::reset:
        // With bytes in hand, a reset is treated like a close. With none, the kept write error is
        // reported first, and ECONNRESET only if there was none.
        if (reply.empty()) throw CtlError::writeFailed(deferred.value_or(ECONNRESET));
        more = false;
        break;
      // A cut-off reply is no reply.
      case CtlConnection::Read::cancelled: throw CtlError::readFailed(ECANCELED);
    }
  }
  // A cancel can arrive while the last read reports data or a close, so it is checked again here;
  // even a complete reply is then dropped.
  if (connection.cancelled()) throw CtlError::readFailed(ECANCELED);
  if (reply.empty() && deferred) throw CtlError::writeFailed(*deferred);
  if (!reply.empty() && reply.back() == '\n') reply.pop_back();
  return reply;
}

std::string CtlClient::sendAndReceive(const CtlCommand& command, const CancellationToken& cancel) {
  return exchange(command.cmd(), [&] { return command.encode(); }, cancel);
}

std::string CtlClient::send(const CtlRequest& request) {
  return sendCancellable(request, CancellationToken::none());
}

// Cleaning the text here lets callers pass it straight to throwIfDaemonFailureBody() and the
// decoder.
std::string CtlClient::sendCancellable(const CtlRequest& request, const CancellationToken& cancel) {
  return json::SanitizeUtf8(exchange(request.cmd, [&] { return request.encode(); }, cancel));
}

std::string CtlSending::sendCancellable(const CtlRequest& request, const CancellationToken& cancel) {
  if (cancel.isCancelled()) throw CtlError::readFailed(ECANCELED);
  return send(request);
}

// For raw bytes, such as sendAndReceive() returns; text from send() has already been cleaned.
void CtlClient::throwIfDaemonFailure(std::string_view bytes) {
  throwIfDaemonFailureBody(json::SanitizeUtf8(bytes));
}

void CtlClient::throwIfDaemonFailureBody(std::string_view text) {
  if (std::optional<DaemonRefusal> refusal = DaemonRefusal::read(text)) throw CtlError::refused(std::move(*refusal));
}

// Built on the virtual send(), so it works with any sender. The refusal is looked for first, so a
// failure object surfaces as the daemon's own error and never reaches the record decoder.
EventsResponse CtlSending::getEvents(int64_t limit, const std::optional<std::string>& action,
                                     const std::optional<std::string>& search,
                                     const std::optional<std::string>& source,
                                     const std::optional<std::string>& since, bool significant) {
  std::string text = send(CtlRequest::getEvents(limit, action, search, source, since, significant));
  CtlClient::throwIfDaemonFailureBody(text);
  return DecodeReply<EventsResponse>(text);
}

BreakGlassStatusResponse CtlClient::getBreakGlassStatus() {
  return DecodeDaemonReply<BreakGlassStatusResponse>(sendAndReceive(CtlCommand::GetBreakGlassStatus{}));
}

BreakGlassStatusResponse CtlClient::setBreakGlass(bool enable, const std::string& justification,
                                                  int64_t ttlSeconds, bool userAuthenticated,
                                                  const std::string& authRef) {
  return DecodeDaemonReply<BreakGlassStatusResponse>(sendAndReceive(
      CtlCommand::SetBreakGlass{enable, justification, ttlSeconds, userAuthenticated, authRef}));
}

GetLocalPolicyResponse CtlClient::getLocalPolicy() { return getLocalPolicy(CancellationToken::none()); }

GetLocalPolicyResponse CtlClient::getLocalPolicy(const CancellationToken& cancel) {
  return DecodeUnlessRefused<GetLocalPolicyResponse>(sendAndReceive(CtlCommand::GetLocalPolicy{}, cancel));
}

GetMergedPolicyResponse CtlClient::getMergedPolicy() {
  return DecodeDaemonReply<GetMergedPolicyResponse>(sendAndReceive(CtlCommand::GetMergedPolicy{}));
}

SetLocalPolicyResponse CtlClient::setLocalPolicy(const LocalPolicy& policy, int64_t expectedVersion,
                                                 bool userAuthenticated, const std::string& authRef,
                                                 const std::optional<std::string>& expectedPolicyDigest) {
  return DecodeDaemonReply<SetLocalPolicyResponse>(sendAndReceive(
      CtlCommand::SetLocalPolicy{policy, expectedVersion, userAuthenticated, authRef, expectedPolicyDigest}));
}

// The policy and the selection travel in one command, so a single exchange carries both.
SetLocalPolicyResponse CtlClient::addLocalAgent(const LocalPolicy& policy, int64_t expectedVersion,
                                                bool userAuthenticated, const std::string& authRef,
                                                const JSONValue& selection,
                                                const std::optional<std::string>& displayName,
                                                const std::optional<std::string>& expectedPolicyDigest) {
  return DecodeDaemonReply<SetLocalPolicyResponse>(
      sendAndReceive(CtlCommand::AddLocalAgent{policy, expectedVersion, userAuthenticated, authRef, selection,
                                               displayName, expectedPolicyDigest}));
}

UpdateSettingsReply CtlClient::setUpdateSettings(bool updateCheck, bool usagePing) {
  return DecodeDaemonReply<UpdateSettingsReply>(sendAndReceive(CtlCommand::SetUpdateSettings{updateCheck, usagePing}));
}

CheckUpdatesNowReply CtlClient::checkUpdatesNow() {
  return DecodeDaemonReply<CheckUpdatesNowReply>(sendAndReceive(CtlCommand::CheckUpdatesNow{}));
}

// Hands back the raw reply, a refusal included, so a normal return does not prove the change was
// made; the caller has to read the reply. deleteAllEvents() works the same way.
std::string CtlClient::setEventRetention(int64_t days, const std::string& authRef) {
  return sendAndReceive(CtlCommand::SetEventRetention{days, authRef});
}

std::string CtlClient::deleteAllEvents(const std::string& authRef) {
  return sendAndReceive(CtlCommand::DeleteAllEvents{authRef});
}

// Goes through the generic request, with the domain as an extra field, so unlike the CtlCommand
// operations it decodes cleaned text.
AnalyzeNoiseResponse CtlClient::analyzeNoise(const std::string& domain) {
  std::map<std::string, AnyCodable> extras;
  extras.insert_or_assign("domain", AnyCodable(domain));
  return DecodeDaemonReply<AnalyzeNoiseResponse>(
      send(CtlRequest::forVerb(protocol::CtlVerb::analyze_noise, std::move(extras))));
}

OnboardingInfo CtlClient::getOnboardingInfo() { return getOnboardingInfo(CancellationToken::none()); }

OnboardingInfo CtlClient::getOnboardingInfo(const CancellationToken& cancel) {
  std::string text = sendCancellable(CtlRequest::forVerb(protocol::CtlVerb::get_onboarding_info), cancel);
  throwIfDaemonFailureBody(text);
  return DecodeReply<OnboardingInfo>(text);
}

PickableProcessesResponse CtlClient::listPickableProcesses() {
  std::string text = send(CtlRequest::forVerb(protocol::CtlVerb::list_pickable_processes));
  // A reply that carries both lists is shown as they are, whatever its "ok"
  // says; without them it is read for its refusal.
  rapidjson::Document doc = ParseJsonDocument(text);
  // FindMember() may only be called on an object, so the IsObject() test has to stay first in the
  // condition below. If either list is absent or not an array, the reply takes the second path.
  const auto isArray = [&doc](const char* key) {
    auto it = doc.FindMember(key);
    return it != doc.MemberEnd() && it->value.IsArray();
  };
  if (doc.IsObject() && isArray("running") && isArray("recent")) return JsonNode(doc, "").as<PickableProcessesResponse>();
  return DecodeDaemonReply<PickableProcessesResponse>(text);
}

OlderEventsResponse CtlClient::getOlderEvents(int64_t limit, int64_t beforeID,
                                              const std::optional<std::string>& action,
                                              const std::optional<std::string>& search,
                                              const std::optional<std::string>& source,
                                              const std::optional<std::string>& since) {
  std::string text = send(CtlRequest::getOlderEvents(limit, beforeID, action, search, source, since));
  throwIfDaemonFailureBody(text);
  return DecodeReply<OlderEventsResponse>(text);
}

}  // namespace vantorell::menu
