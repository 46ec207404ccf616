// A FakeDaemon that answers by verb, for the status side's tests and
// screenshots: a status reply, the newest denial, recent events and the
// watched processes, each changeable while the application polls.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/AgentEvent.h"
#include "support/FakeDaemon.h"

namespace vantorell::menu::testing {

class DaemonScene {
 public:
  DaemonScene();

  const std::string& socketPath() const { return daemon_.socketPath(); }
  FakeDaemon& daemon() { return daemon_; }

  // The extra status keys after the required ones, e.g.
  // R"("standalone":true,"enforcement_active":true)".
  void setStatus(const std::string& extraKeys);
  // Any reply text for "status" (error objects, truncated replies).
  void setStatusReply(const std::string& reply);
  // Events, newest first; the denials among them answer the denial queries.
  void setEvents(std::vector<AgentEvent> events);
  void setWatchAppListReply(const std::string& reply);
  // The "get_break_glass_status" reply; by default no pause.
  void setBreakGlassReply(const std::string& reply);
  // A running pause that ends `secondsLeft` from now.
  void setBreakGlassActive(int64_t secondsLeft);
  // The reply for any other verb; without one it is "unknown command". One
  // for "get_events" answers every events query in place of the events.
  void setReply(const std::string& verb, const std::string& reply);

  // How many requests of a verb arrived (for "get_events", those whose line
  // also contains `detail`).
  size_t requestsFor(const std::string& verb, const std::string& detail = {}) const;

  static AgentEvent Event(int64_t id, const std::string& action, const std::string& target = "/tmp/file",
                          const std::string& timestamp = "2026-03-07T12:00:00Z");

 private:
  std::string answer(const std::string& request);

  mutable std::mutex mu_;
  std::string statusReply_;
  std::vector<AgentEvent> events_;
  std::map<std::string, std::string> replies_;
  std::string watchReply_ = R"({"schema_version":1,"entries":[]})";
  std::string breakGlassReply_ =
      R"({"ok":true,"status":{"enabled":false,"enabled_at_unix":0,"expires_at_unix":0,"justification":""}})";
  // Last, so that it goes first: its threads answer from the members above
  // until it has stopped.
  FakeDaemon daemon_;
};

// Processes Qt events until `done` holds or the deadline passes.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(30));

}  // namespace vantorell::menu::testing
