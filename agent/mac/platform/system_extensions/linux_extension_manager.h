// The system-extension manager of this platform. There is no extension
// system to ask, so each known extension is "enabled" while its component
// is seen running:
//   "com.brantova.orvane.netfilter"  the filter's status/heartbeat.json in the
//                                    app-group container is fresh and names a
//                                    live pid;
//   "com.brantova.orvane.es"         the daemon answers "status" on its
//                                    control socket.
// An activation of a component that is up completes at once, unless it is a
// replacement: the running component's version differs from the one the
// application carries. Nothing here can swap a running component, so the
// request asks the delegate how to replace it (cancel fails the request),
// says it needs the user's approval and completes only once the component
// runs with the carried version (restarted by its administrator). A
// component that is down has its start command run when one is configured;
// with none the request says it needs the user's approval. Either way it
// completes once the component comes up, checked every `poll` until
// `give_up` passes (then nothing more is said: the caller's own deadline
// decides). Answers arrive on a thread of the manager's.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "platform/system_extensions/system_extensions.h"

namespace vantorell::mac {

// One look at a component: whether it runs and the version it runs (empty
// when it does not say).
struct ComponentLook {
  bool up = false;
  std::string version;
};

struct LinuxExtensionComponent {
  // Asked once per poll: a component that answers a question says both at
  // once.
  std::function<ComponentLook()> look;
  std::string start_command;  // run with /bin/sh -c; empty: none
  // The version the application carries; empty (or no function) when
  // unknown. An unknown version, running or carried, never counts as a
  // replacement.
  std::function<std::string()> carried_version;
};

class LinuxSystemExtensionManager final : public SystemExtensionManager {
 public:
  // Both known extensions with the rules above; start commands from
  // ORVANE_NETFILTER_START_COMMAND and ORVANE_DAEMON_START_COMMAND.
  static std::map<std::string, LinuxExtensionComponent> DefaultComponents();

  explicit LinuxSystemExtensionManager(std::map<std::string, LinuxExtensionComponent> components,
                                       std::chrono::milliseconds poll = std::chrono::milliseconds(500),
                                       std::chrono::seconds give_up = std::chrono::seconds(600));
  void submit(std::shared_ptr<SystemExtensionRequest> request) override;

 private:
  std::map<std::string, LinuxExtensionComponent> components_;
  std::chrono::milliseconds poll_;
  std::chrono::seconds give_up_;
};

// The filter's heartbeat file in the app-group container.
std::string NetfilterHeartbeatPath();
// Fresh (written within `max_age`) and naming a live process.
bool NetfilterHeartbeatAlive(const std::string& path, std::chrono::seconds max_age = std::chrono::seconds(75));
// The daemon's control socket answers {"cmd":"status"} with a reply line.
bool DaemonAnswersStatus(const std::string& socket_path);
// "/var/run/vantorell/vantorell.sock" under VANTORELL_ROOT.
std::string DaemonControlSocketPath();
// One status request: up when the daemon answers, with the "daemon_version"
// of its reply (empty when it gives none).
ComponentLook DaemonLook(const std::string& socket_path);
// The CFBundleShortVersionString of the daemon's extension inside the
// application bundle under VANTORELL_ROOT; empty when unreadable.
std::string CarriedDaemonExtensionVersion();

}  // namespace vantorell::mac
