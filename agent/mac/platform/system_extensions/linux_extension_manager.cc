/*
 * Carries out activation and property requests for known components and reports to each request's
 * delegate. A submit copies the component's entry into a detached thread, which looks whether it
 * is up in the carried version and then finishes, asks about a replacement, asks for approval or
 * runs a start command. After the last three it polls until the component looks right, the
 * delegate is gone or time runs out. The network filter is judged by its heartbeat file, the
 * daemon by its answer on a local socket.
 */
#include "platform/system_extensions/linux_extension_manager.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "platform/app_group/app_group_container.h"
#include "platform/fsroot/root_path.h"
#include "platform/installer/app_bundle.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vantorell::mac {
namespace {

// O_NOFOLLOW refuses a symbolic link as the last path component. Failure to open gives an empty
// text and a read error gives what was read so far; the caller's JSON parse has to judge both. The
// text may pass `cap` by up to one buffer.
std::string ReadSmallFile(const std::string& path, size_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > cap) break;
  }
  ::close(fd);
  return out;
}

// Runs `command` with /bin/sh -c, detached from this process's outputs;
// false when it could not be started or ended with a non-zero status. The
// command runs without the start-command variables, so a command that starts
// the component through the extension tool cannot start itself again.
bool RunStartCommand(const std::string& command) {
  std::vector<std::string> kept;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    if (entry.rfind("ORVANE_NETFILTER_START_COMMAND=", 0) == 0) continue;
    if (entry.rfind("ORVANE_DAEMON_START_COMMAND=", 0) == 0) continue;
    kept.emplace_back(entry);
  }
  // The pointers refer into the strings of `kept`, so they are taken only once it has stopped
  // growing. All of this is built before fork because the child of a threaded process may not
  // safely allocate memory.
  std::vector<char*> envp;
  for (std::string& entry : kept) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
    }
    ::execle("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr), envp.data());
    ::_exit(127);
  }
  int status = 0;
  // Waits for the shell itself with no time limit, so a command must put a long-running component
  // in the background. A signal that interrupts the wait only restarts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A shell ended by a signal counts as failure, as does the 127 the child returns when exec
  // fails.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string NetfilterHeartbeatPath() {
  const auto container = ContainerPathForSecurityApplicationGroup(kNetfilterAppGroup);
  // The empty path for a missing container is rejected by NetfilterHeartbeatAlive, so the filter
  // then counts as down.
  return container ? *container + "/status/heartbeat.json" : std::string();
}

// Takes both a recently written file and a live process: a fresh file may outlast its writer, and
// a live pid alone says nothing about recent activity.
bool NetfilterHeartbeatAlive(const std::string& path, std::chrono::seconds max_age) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const time_t now = ::time(nullptr);
  // An age equal to the limit still passes: with 30 s, 30 is alive and 31 is not.
  if (now - st.st_mtime > max_age.count()) return false;
  const std::string body = ReadSmallFile(path, 4096);
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError() || !doc.IsObject()) return false;
  auto it = doc.FindMember("pid");
  // Zero and negative values must be refused, since kill would take them as process groups rather
  // than one process.
  if (it == doc.MemberEnd() || !it->value.IsInt64() || it->value.GetInt64() <= 0) return false;
  const pid_t pid = static_cast<pid_t>(it->value.GetInt64());
  // Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
  // belongs to another user.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string DaemonControlSocketPath() { return ResolveBuiltinPath("/var/run/vantorell/vantorell.sock"); }

namespace {

// Asks the daemon for its status and reads up to `limit` bytes of the reply
// line (each wait at most 2 s); false when nothing came back.
bool ReadStatusReply(const std::string& socket_path, size_t limit, std::string* reply) {
  sockaddr_un addr{};
  // The path must leave room for its NUL, which the memcpy below copies as well.
  if (socket_path.size() >= sizeof addr.sun_path) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    static constexpr char kRequest[] = "{\"cmd\":\"status\"}\n";
    if (::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRequest - 1)) {
      char buf[4096];
      // Reads until a newline, the limit, a silent 2 s or the end of the stream. The wait applies
      // to each round, so a reply arriving in pieces can take longer in total.
      while (reply->size() < limit && reply->find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1) break;
        // Asking for no more than what remains keeps the reply from ever exceeding `limit`.
        const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, limit - reply->size()), 0);
        if (n <= 0) break;
        reply->append(buf, static_cast<size_t>(n));
      }
    }
  }
  ::close(fd);
  // A partial line still counts as an answer; judging its content is left to the caller.
  return !reply->empty();
}

}  // namespace

bool DaemonAnswersStatus(const std::string& socket_path) {
  std::string reply;
  // A single byte proves that something answered, so the rest is not waited for.
  return ReadStatusReply(socket_path, 1, &reply);
}

ComponentLook DaemonLook(const std::string& socket_path) {
  ComponentLook look;
  std::string reply;
  if (!ReadStatusReply(socket_path, 1 << 20, &reply)) return look;
  // Set before parsing: a daemon whose reply cannot be understood is still up, only with its
  // version unknown.
  look.up = true;
  rapidjson::Document doc;
  // Parses the first line alone, because bytes after the newline would make the document invalid.
  doc.Parse(reply.data(), reply.find('\n') == std::string::npos ? reply.size() : reply.find('\n'));
  if (doc.HasParseError() || !doc.IsObject()) return look;
  const auto it = doc.FindMember("daemon_version");
  if (it != doc.MemberEnd() && it->value.IsString()) look.version = it->value.GetString();
  return look;
}

std::string CarriedDaemonExtensionVersion() {
  // An empty result means the version is unknown, and submit then skips the comparison.
  return ReadBundleVersion(AppEsInfoPlistPath(), "CFBundleShortVersionString").value_or("");
}

std::map<std::string, LinuxExtensionComponent> LinuxSystemExtensionManager::DefaultComponents() {
  std::map<std::string, LinuxExtensionComponent> components;
  // The filter reports no version and has no carried one, so being up is enough for it to count as
  // current. The start commands are read from the environment when this map is built, not when
  // they are run.
  components[kNetFilterExtensionIdentifier] = {
      [] { return ComponentLook{NetfilterHeartbeatAlive(NetfilterHeartbeatPath()), std::string()}; },
      EnvOrEmpty("ORVANE_NETFILTER_START_COMMAND"), {}};
  components[kDaemonExtensionIdentifier] = {[] { return DaemonLook(DaemonControlSocketPath()); },
                                            EnvOrEmpty("ORVANE_DAEMON_START_COMMAND"),
                                            [] { return CarriedDaemonExtensionVersion(); }};
  return components;
}

LinuxSystemExtensionManager::LinuxSystemExtensionManager(std::map<std::string, LinuxExtensionComponent> components,
                                                         std::chrono::milliseconds poll,
                                                         std::chrono::seconds give_up)
    : components_(std::move(components)), poll_(poll), give_up_(give_up) {}

// Returns at once; the delegate is called from the new thread. That thread holds copies of the
// component and timings and shares ownership of the request, so it does not depend on this manager
// staying alive.
void LinuxSystemExtensionManager::submit(std::shared_ptr<SystemExtensionRequest> request) {
  const auto it = components_.find(request->identifier());
  // An unknown identifier gives a component with an empty `look`, which the thread takes as the
  // sign of not being known.
  LinuxExtensionComponent component = it == components_.end() ? LinuxExtensionComponent{} : it->second;
  std::thread([request, component, poll = poll_, give_up = give_up_] {
    auto delegate = request->delegate();
    if (!delegate) return;
    const bool known = static_cast<bool>(component.look);
    if (request->kind() == SystemExtensionRequest::Kind::properties) {
      std::vector<SystemExtensionProperties> entries;
      // An unknown component and one that is down both produce an empty list, not an error.
      if (known && component.look().up) entries.push_back({request->identifier(), "", true, false, false});
      delegate->foundProperties(*request, entries);
      return;
    }
    if (!known) {
      delegate->didFail(*request, {kSystemExtensionErrorDomain, 4, "extension not found in App bundle"});
      return;
    }
    // Up and running the carried component, or nobody can tell which runs.
    // Both versions are read once per look and kept for the replacement
    // question, which then names the very versions just compared.
    bool up = false;
    std::string runningVersion;
    std::string carriedVersion;
    // Leaves its findings in the captured variables: false with `up` set means another version
    // runs, false without it means nothing does. Running 1.2 against carried 1.3 leads to the
    // replacement question; an empty version on either side counts as a match.
    auto upAndCarried = [&] {
      const ComponentLook now = component.look();
      up = now.up;
      if (!up) return false;
      runningVersion = now.version;
      carriedVersion = component.carried_version ? component.carried_version() : "";
      return runningVersion.empty() || carriedVersion.empty() || runningVersion == carriedVersion;
    };
    if (upAndCarried()) {
      delegate->didFinish(*request, static_cast<long>(SystemExtensionResult::completed));
      return;
    }
    if (up) {
      // A replacement: the old component keeps running until it is restarted.
      const SystemExtensionProperties running{request->identifier(), runningVersion, true, false, false};
      const SystemExtensionProperties carried{request->identifier(), carriedVersion, false, false, false};
      if (delegate->actionForReplacing(*request, running, carried) == ReplacementAction::cancel) {
        delegate->didFail(*request, {kSystemExtensionErrorDomain, 11, "the replacement was cancelled"});
        return;
      }
      // Agreeing to replace starts nothing here: the loop below waits for a restart to bring up
      // the carried version.
      delegate->needsUserApproval(*request);
    } else if (component.start_command.empty()) {
      // With no command to run, starting the component is left to the user, and the loop below
      // notices when it is up.
      delegate->needsUserApproval(*request);
    } else if (!RunStartCommand(component.start_command)) {
      delegate->didFail(*request, {kSystemExtensionErrorDomain, 1, "the start command failed"});
      return;
    }
    delegate.reset();  // the submitter may go meanwhile
    // A steady clock keeps the wait's length independent of changes to the system time.
    const auto end = std::chrono::steady_clock::now() + give_up;
    // Success of the start command is not yet completion; only a look that finds the component up
    // and current is. Once `give_up` has passed, the thread ends without a further call to the
    // delegate.
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(poll);
      // Fetched anew each round and released before the next sleep, so waiting does not keep the
      // delegate alive.
      auto d = request->delegate();
      if (!d) return;
      if (upAndCarried()) {
        d->didFinish(*request, static_cast<long>(SystemExtensionResult::completed));
        return;
      }
    }
  }).detach();
}

}  // namespace vantorell::mac
