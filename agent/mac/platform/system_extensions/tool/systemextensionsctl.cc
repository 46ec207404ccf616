// systemextensionsctl stand-in:
//   systemextensionsctl list    the known extensions that are up, one line
//                               each, in the system tool's layout
//   systemextensionsctl start   starts OrvaneNetFilter (ORVANE_NETFILTER_START_COMMAND
//                               with /bin/sh -c, else the OrvaneNetFilter beside
//                               this tool, listening on --socket PATH when given)
//   systemextensionsctl stop    sends SIGTERM to the pid of the filter's heartbeat
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <rapidjson/document.h>

#include "platform/system_extensions/linux_extension_manager.h"

namespace {

// readlink adds no terminator, so the string is built from the length it returns. "/opt/x/tool"
// gives "/opt/x"; an unreadable link falls back to the working directory.
std::string SelfDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

int List() {
  using namespace vantorell::mac;
  // Both components are asked before anything is printed, so the count in the first line agrees
  // with the sections below it.
  const bool es = DaemonAnswersStatus(DaemonControlSocketPath());
  const bool nf = NetfilterHeartbeatAlive(NetfilterHeartbeatPath());
  std::printf("%d extension(s)\n", (es ? 1 : 0) + (nf ? 1 : 0));
  if (es) {
    std::printf("--- com.apple.system_extension.endpoint_security\n");
    std::printf("enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n");
    std::printf("*\t*\tQ8MD4T7HXN\t%s (1.0/1)\tOrvane\t[activated enabled]\n", kDaemonExtensionIdentifier);
  }
  if (nf) {
    std::printf("--- com.apple.system_extension.network_extension\n");
    std::printf("enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n");
    std::printf("*\t*\tQ8MD4T7HXN\t%s (1.0/1)\tOrvaneNetFilter\t[activated enabled]\n", kNetFilterExtensionIdentifier);
  }
  return 0;
}

// The parent returns 0 as soon as the fork succeeds, so a zero exit status does not say that the
// filter came up. The child detaches into its own session before it runs the command.
int Start(int argc, char** argv) {
  const char* command = std::getenv("ORVANE_NETFILTER_START_COMMAND");
  const char* socket = nullptr;
  // Begins after the verb and stops one short of the end, so "--socket" as the last argument has
  // no value and is ignored. When repeated, the last one wins.
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--socket") == 0) socket = argv[i + 1];
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("systemextensionsctl: fork");
    return 1;
  }
  if (pid > 0) return 0;
  ::setsid();
  // Only standard input is replaced. Output and error stay the caller's, so a failed exec can
  // still be reported there.
  const int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) ::dup2(devnull, 0);
  // An empty variable counts as unset. A configured command wins over the filter beside the tool,
  // and the --socket path is not handed to it.
  if (command && *command) {
    ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
  } else {
    const std::string filter = SelfDir() + "/OrvaneNetFilter";
    if (socket) {
      ::execl(filter.c_str(), "OrvaneNetFilter", "--socket", socket, static_cast<char*>(nullptr));
    } else {
      ::execl(filter.c_str(), "OrvaneNetFilter", static_cast<char*>(nullptr));
    }
  }
  // Reached only when exec failed, since a successful one never returns. _exit keeps the child
  // from running exit handlers and flushing stdio buffers inherited from the parent.
  std::perror("systemextensionsctl: exec");
  ::_exit(127);
}

int Stop() {
  const std::string path = vantorell::mac::NetfilterHeartbeatPath();
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) {
    std::fprintf(stderr, "systemextensionsctl: OrvaneNetFilter is not running (no %s)\n", path.c_str());
    return 1;
  }
  char buf[4096];
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  rapidjson::Document doc;
  // The buffer is not null-terminated, so the length must go along.
  doc.Parse(buf, n);
  // The type is tested before GetInt64, which requires an integer. Zero and negative values are
  // refused because kill would take them as process groups, or -1 as every process it may signal.
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("pid") || !doc["pid"].IsInt64() ||
      doc["pid"].GetInt64() <= 0) {
    std::fprintf(stderr, "systemextensionsctl: %s names no pid\n", path.c_str());
    return 1;
  }
  // Success means the signal was sent, not that the process has ended.
  if (::kill(static_cast<pid_t>(doc["pid"].GetInt64()), SIGTERM) != 0) {
    std::perror("systemextensionsctl: kill");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "list") return List();
  if (verb == "start") return Start(argc, argv);
  if (verb == "stop") return Stop();
  std::fprintf(stderr, "usage: systemextensionsctl list | start [--socket PATH] | stop\n");
  return 64;
}
