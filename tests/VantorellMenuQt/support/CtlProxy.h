// Stands between the application and the real daemon on the application's
// control socket and passes every connection through, request and reply
// alike. While it refuses network-state subscriptions it cuts the open ones
// and answers new ones with the daemon's own busy line, as the daemon does
// while another client holds its only subscription. While it holds states
// back, new subscriptions get the daemon's acknowledgement and nothing
// after it, as from a daemon whose state is past what it may send, and each
// status reply can carry members the test adds (what such a daemon says).
// Status members can also be added alone: what a daemon says of a state the
// test cannot bring about in it.
// While it answers a verb itself, requests naming it get the test's line and
// never reach the daemon (a busy daemon, a refusal made on demand).
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantorell::menu::testing {

class CtlProxy {
 public:
  CtlProxy(const std::string& listenPath, std::string daemonPath);
  ~CtlProxy();
  CtlProxy(const CtlProxy&) = delete;
  CtlProxy& operator=(const CtlProxy&) = delete;

  bool listening() const { return listenFd_ >= 0; }
  void setRefusingSubscriptions(bool refusing);
  // `statusMembers`: JSON members ("\"key\":value,…") put first in each
  // status reply while states are held back; empty: none.
  void setHoldingStatesBack(bool holding, std::string statusMembers = {});
  // `statusMembers` put first in each status reply (they win over the
  // daemon's own of the same name); empty: none.
  void setStatusMembers(std::string statusMembers);
  // While held, requests naming `verb` wait in the proxy before they reach
  // the daemon (a daemon slow to answer); released, they go on.
  void setHolding(const std::string& verb, bool holding);
  // While set, requests naming `verb` are answered with `reply` (sent as it
  // is, then the connection closed; an empty one closes it unanswered);
  // none: they reach the daemon again.
  void setAnswering(const std::string& verb, std::optional<std::string> reply);
  // Requests that named `verb` so far, those answered (their connection
  // closed after the daemon's reply), and network-state subscriptions open.
  size_t requestsFor(const std::string& verb) const;
  size_t answeredFor(const std::string& verb) const;
  size_t openSubscriptions() const;

 private:
  void acceptLoop();
  void serve(int client);
  // Copies both ways until either side closes; `fromDaemon` shapes what the
  // daemon sends before it goes to the client.
  static void pump(int client, int daemon, const std::function<std::string(std::string)>& fromDaemon);

  std::string daemonPath_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::thread acceptor_;
  mutable std::mutex mu_;
  bool refusing_ = false;
  bool holding_ = false;
  std::string statusMembers_;
  bool stopping_ = false;
  std::condition_variable released_;
  std::set<std::string> heldVerbs_;
  std::map<std::string, std::string> answers_;
  std::map<std::string, size_t> requests_;
  std::map<std::string, size_t> answered_;
  std::set<int> subscriptions_;  // the client sides of open subscriptions
  std::set<int> open_;           // every socket in use, shut down at the end
  std::vector<std::thread> workers_;
};

}  // namespace vantorell::menu::testing
