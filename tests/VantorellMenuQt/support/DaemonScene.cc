#include "support/DaemonScene.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace vantorell::menu::testing {
namespace {

std::string VerbOf(const std::string& request) {
  const std::string key = R"("cmd":")";
  size_t at = request.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return request.substr(at, request.find('"', at) - at);
}

std::string Page(const std::vector<AgentEvent>& events, size_t limit) {
  std::string out = R"({"events":[)";
  size_t n = std::min(limit, events.size());
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += events[i].toJson();
  }
  out += R"(],"total":)" + std::to_string(events.size()) + R"(,"has_more":)" + (n < events.size() ? "true" : "false") +
         "}";
  return out;
}

size_t LimitOf(const std::string& request) {
  const std::string key = R"("limit":)";
  size_t at = request.find(key);
  return at == std::string::npos ? 50 : std::stoul(request.substr(at + key.size()));
}

}  // namespace

DaemonScene::DaemonScene() {
  setStatus(R"("standalone":true,"enforcement_active":true)");
  // Every reply is one line and the connection stays until the client
  // closes it, so a live tail stays open like the daemon's.
  daemon_.setDefault(FakeDaemonScript()
                         .respond([this](const std::string& request) { return answer(request) + "\n"; })
                         .waitForPeerClose());
}

void DaemonScene::setStatus(const std::string& extraKeys) {
  setStatusReply(
      R"({"working_mode":1,"break_glass":false,"policy_version":0,"device_uid":"dev-1","heartbeat_interval":60,)"
      R"("enrolled":false,"daemon_version":"1.3.0",)" +
      extraKeys +
      // Last, so a scene's own word comes first and is the one read: no
      // network rule is in effect unless the scene says otherwise.
      R"(,"network_protection":"not_used"})");
}

void DaemonScene::setStatusReply(const std::string& reply) {
  std::lock_guard<std::mutex> lock(mu_);
  statusReply_ = reply;
}

void DaemonScene::setEvents(std::vector<AgentEvent> events) {
  std::lock_guard<std::mutex> lock(mu_);
  events_ = std::move(events);
}

void DaemonScene::setWatchAppListReply(const std::string& reply) {
  std::lock_guard<std::mutex> lock(mu_);
  watchReply_ = reply;
}

std::string DaemonScene::answer(const std::string& request) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string verb = VerbOf(request);
  if (verb == "status") return statusReply_;
  if (verb == "get_watch_applist") return watchReply_;
  if (verb == "get_org_policy") {
    auto set = replies_.find(verb);
    return set != replies_.end() ? set->second : "{}";
  }
  if (verb == "get_break_glass_status") return breakGlassReply_;
  if (verb == "tail_events") return R"({"ok":true,"streaming":true})";
  if (verb == "get_events") {
    if (const auto set = replies_.find(verb); set != replies_.end()) return set->second;
    std::vector<AgentEvent> matching;
    const bool denials = request.find(R"("action":"denied")") != std::string::npos;
    for (const AgentEvent& e : events_) {
      if (!denials || e.action == "denied") matching.push_back(e);
    }
    return Page(matching, LimitOf(request));
  }
  const auto reply = replies_.find(verb);
  return reply == replies_.end() ? R"({"error":"unknown command"})" : reply->second;
}

void DaemonScene::setReply(const std::string& verb, const std::string& reply) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_[verb] = reply;
}

void DaemonScene::setBreakGlassReply(const std::string& reply) {
  std::lock_guard<std::mutex> lock(mu_);
  breakGlassReply_ = reply;
}

void DaemonScene::setBreakGlassActive(int64_t secondsLeft) {
  int64_t now = static_cast<int64_t>(::time(nullptr));
  setBreakGlassReply(R"({"ok":true,"status":{"enabled":true,"enabled_at_unix":)" + std::to_string(now - 60) +
                     R"(,"expires_at_unix":)" + std::to_string(now + secondsLeft) +
                     R"(,"justification":"incident"}})");
}

size_t DaemonScene::requestsFor(const std::string& verb, const std::string& detail) const {
  size_t n = 0;
  for (const std::string& r : daemon_.requests()) {
    if (VerbOf(r) == verb && (detail.empty() || r.find(detail) != std::string::npos)) ++n;
  }
  return n;
}

AgentEvent DaemonScene::Event(int64_t id, const std::string& action, const std::string& target,
                              const std::string& timestamp) {
  AgentEvent e;
  e.id = id;
  e.eventType = "file_open";
  e.timestamp = timestamp;
  e.targetPath = target;
  e.action = action;
  e.source = "local_file_rule";
  return e;
}

// QTest::qWaitFor sleeps 10 ms between rounds of events, so every reply a
// worker thread posts back to this one costs up to that much, several times
// per poll cycle. This loop wakes on each posted event instead, and a 1 ms
// tick re-checks conditions that other threads change without posting one.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const QDeadlineTimer until(deadline);
  QTimer tick;
  tick.start(1);
  while (!done()) {
    if (until.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

}  // namespace vantorell::menu::testing
