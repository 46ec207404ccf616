/*
 * Runs an Endpoint Security client that logs exec, fork and exit messages as one JSON object per
 * line and answers each exec it is asked about with allow. RunObserveOnlyWithLog resets the shared
 * state, opens the log, creates and subscribes the client, starts the message sources and then
 * waits for g_stop. HandleObserved runs for each message meanwhile and writes through g_out. The
 * globals hold the state of one run, so two runs must not overlap in a process.
 */
#include "daemon/es/observe_only.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "daemon/es/es_message_builders.h"
#include "daemon/es/es_message_sources.h"
#include "platform/endpoint_security/endpoint_security.h"
#include "platform/fsroot/root_path.h"
#include "shared/json/json_text.h"

namespace vantorell::mac {
namespace {

std::atomic<bool> g_stop{false};
// A stop asked for in the process wakes the run at once; a signal handler
// may only set g_stop, which the run sees on its next one-second look.
std::mutex g_stop_mu;
std::condition_variable g_stop_cv;
std::mutex g_muted_mu;
// Pid and pidversion together: a pid alone can be reused by a later process, which would then
// wrongly read as muted.
std::set<std::pair<int32_t, int32_t>> g_muted;
std::string g_mute_basename;
// Written to without a null check, so it must be set before the client exists and cleared only
// once the client and the sources are gone.
FILE* g_out = nullptr;

void OnStopSignal(int) { g_stop.store(true); }

bool IsMuted(int32_t pid, int32_t version) {
  std::lock_guard<std::mutex> lock(g_muted_mu);
  return g_muted.count({pid, version}) != 0;
}

// The log holds every process's arguments, which can carry secrets: it is
// created 0600 and never followed through a symbolic link.
FILE* OpenObserveLog(const std::string& path) {
  // O_APPEND keeps the lines of earlier runs.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat st{};
  // The mode given to open counts only when the file is created, so fchmod also narrows one that
  // already existed, say from 0644 to 0600. Anything but a regular file is refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return nullptr;
  }
  FILE* f = ::fdopen(fd, "a");
  // Once fdopen succeeds the stream owns the descriptor and fclose closes it; on failure it is
  // still ours to close.
  if (f == nullptr) ::close(fd);
  return f;
}

// The prefix keeps two processes apart in one object: "child" gives "child_pid", "child_uid" and
// so on. A null process still writes every key, from a zeroed token and empty strings, so the line
// keeps its shape.
void DumpProcess(json::JsonWriter& w, const std::string& prefix, const es_process_t* p) {
  const audit_token_t token = p ? p->audit_token : audit_token_t{};
  const int32_t pid = audit_token_to_pid(token);
  const int32_t version = audit_token_to_pidversion(token);
  w.Key(prefix + "_pid").Int(pid);
  w.Key(prefix + "_pidversion").Int(version);
  w.Key(prefix + "_ppid").Int(p ? p->ppid : 0);
  w.Key(prefix + "_uid").Uint(audit_token_to_euid(token));
  w.Key(prefix + "_executable").String(p && p->executable ? EsString(p->executable->path) : std::string());
  w.Key(prefix + "_signing_id").String(p ? EsString(p->signing_id) : std::string());
  w.Key(prefix + "_team_id").String(p ? EsString(p->team_id) : std::string());
  w.Key(prefix + "_is_es_client").Bool(p && p->is_es_client);
  w.Key(prefix + "_is_platform").Bool(p && p->is_platform_binary);
  // Read from g_muted, not asked of the system. The exec line that leads to a mute is written
  // before the pair goes in, so it does not yet show that mute.
  w.Key(prefix + "_is_muted").Bool(IsMuted(pid, version));
}

// One fprintf per line keeps lines from different threads whole, and the flush lets a reader
// follow the log as it grows.
void WriteLine(const json::JsonWriter& w) {
  std::fprintf(g_out, "OBS %s\n", w.str().c_str());
  std::fflush(g_out);
}

void HandleObserved(es_client_t* client, const es_message_t* msg) {
  json::JsonWriter w;
  switch (msg->event_type) {
    case ES_EVENT_TYPE_NOTIFY_EXIT:
      w.BeginObject().Key("event").String("NOTIFY_EXIT").Key("ts_ns").Uint(msg->mach_time);
      DumpProcess(w, "process", msg->process);
      w.Key("exit_code").Int(msg->event.exit.stat).EndObject();
      WriteLine(w);
      break;
    case ES_EVENT_TYPE_NOTIFY_FORK:
      w.BeginObject().Key("event").String("NOTIFY_FORK").Key("ts_ns").Uint(msg->mach_time);
      DumpProcess(w, "parent", msg->process);
      DumpProcess(w, "child", msg->event.fork.child);
      w.EndObject();
      WriteLine(w);
      break;
    case ES_EVENT_TYPE_AUTH_EXEC: {
      const es_event_exec_t& ev = msg->event.exec;
      const uint32_t argc = es_exec_arg_count(&ev);
      w.BeginObject().Key("event").String("AUTH_EXEC").Key("ts_ns").Uint(msg->mach_time);
      DumpProcess(w, "caller", msg->process);
      DumpProcess(w, "target", ev.target);
      w.Key("argc").Uint(argc).Key("argv").BeginArray();
      // At most 20 arguments are written: with 25, argc says 25 and the array holds the first 20
      // and then the truncation mark.
      for (uint32_t i = 0; i < argc && i < 20; ++i) w.String(EsString(es_exec_arg(&ev, i)));
      if (argc > 20) w.String("...truncated");
      w.EndArray().Key("envc").Uint(es_exec_env_count(&ev)).EndObject();
      WriteLine(w);
      if (!g_mute_basename.empty() && ev.target != nullptr && ev.target->executable != nullptr) {
        const std::string path = EsString(ev.target->executable->path);
        // "/usr/bin/make" is compared as "make"; a path without a slash is compared whole.
        const size_t slash = path.rfind('/');
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        if (base == g_mute_basename) {
          const int rc = static_cast<int>(es_mute_process(client, &ev.target->audit_token));
          const int32_t pid = audit_token_to_pid(ev.target->audit_token);
          const int32_t version = audit_token_to_pidversion(ev.target->audit_token);
          {
            std::lock_guard<std::mutex> lock(g_muted_mu);
            g_muted.insert({pid, version});
          }
          std::fprintf(g_out, "OBS_DIAG: muted pid=%d pidversion=%d basename=%s rc=%d\n", pid, version,
                       json::SanitizeUtf8(base).c_str(), rc);
          std::fflush(g_out);
        }
      }
      // Reached on every way through this case, since an unanswered exec stays held. It comes last
      // so that the mute is in place before the target runs. The false keeps the answer out of the
      // cache, so the next exec of the same file is asked about and logged too.
      es_respond_auth_result(client, msg, ES_AUTH_RESULT_ALLOW, false);
      break;
    }
    default:
      break;
  }
}

}  // namespace

void RequestObserveOnlyStop() {
  {
    // Holding the lock keeps the store from falling between the waiter's check and its sleep,
    // where the notify would be missed and the stop seen only at the next timeout.
    std::lock_guard<std::mutex> lock(g_stop_mu);
    g_stop.store(true);
  }
  g_stop_cv.notify_all();
}

int RunObserveOnly(const std::string& mute_basename, const std::string& injection_socket, bool process_events) {
  return RunObserveOnlyWithLog(mute_basename, ResolveBuiltinPath(kObserveLogPath), true,
                               ObserveOnlySources{injection_socket, process_events});
}

// Blocks until a stop is asked for, then returns 0; returns 1 when the client cannot be created or
// subscribed.
int RunObserveOnlyWithLog(const std::string& mute_basename, const std::string& log_path,
                          bool install_signal_handlers, const ObserveOnlySources& sources) {
  g_mute_basename = mute_basename;
  // Lets a second run start after a stopped one; a stop asked for before this point is forgotten.
  g_stop.store(false);
  {
    // The set mirrors the mutes of this run's client: a new client has none.
    std::lock_guard<std::mutex> lock(g_muted_mu);
    g_muted.clear();
  }
  // Without the handlers, RequestObserveOnlyStop is what ends the run.
  if (install_signal_handlers) {
    struct sigaction sa{};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  }
  FILE* log = OpenObserveLog(log_path);
  // When the log cannot be opened the lines go to stderr; log stays null, so finish does not close
  // stderr.
  g_out = log != nullptr ? log : stderr;
  setvbuf(g_out, nullptr, _IOLBF, 0);
  auto finish = [&](int code) {
    std::fflush(g_out);
    if (log != nullptr) std::fclose(log);
    g_out = nullptr;
    return code;
  };
  es_client_t* client = nullptr;
  const es_new_client_result_t rc = es_new_client(&client, HandleObserved);
  if (rc != ES_NEW_CLIENT_RESULT_SUCCESS || client == nullptr) {
    std::fprintf(g_out, "OBS_DIAG: es_new_client failed: %d (need ES entitlement)\n", static_cast<int>(rc));
    return finish(1);
  }
  const es_event_type_t types[] = {ES_EVENT_TYPE_AUTH_EXEC, ES_EVENT_TYPE_NOTIFY_FORK, ES_EVENT_TYPE_NOTIFY_EXIT};
  if (es_subscribe(client, types, 3) != ES_RETURN_SUCCESS) {
    std::fprintf(g_out, "OBS_DIAG: es_subscribe failed\n");
    es_delete_client(client);
    return finish(1);
  }
  std::fprintf(g_out, "OBS_DIAG: observe_only ready. Subscribed to AUTH_EXEC + NOTIFY_FORK + NOTIFY_EXIT.%s%s\n",
               mute_basename.empty() ? "" : " Muting on basename: ",
               mute_basename.empty() ? "" : json::SanitizeUtf8(mute_basename).c_str());
  std::fflush(g_out);
  // Without a message source the subscribed client would never hear of a
  // process: the same sources the enforcing backend starts.
  auto diag = [](const std::string& line) {
    std::fprintf(g_out, "OBS_DIAG: %s\n", line.c_str());
    std::fflush(g_out);
  };
  std::unique_ptr<EsInjectionServer> injection;
  std::unique_ptr<ProcessEventSource> process_events;
  if (!sources.injection_socket.empty()) injection = StartInjectionSocket(sources.injection_socket, diag);
  if (sources.process_events) process_events = StartProcessEvents(diag);
  {
    // The timeout is for signals, which set the flag without a notify: one that comes 0.3 s into a
    // wait is seen about 0.7 s later.
    std::unique_lock<std::mutex> lock(g_stop_mu);
    while (!g_stop.load()) g_stop_cv.wait_for(lock, std::chrono::seconds(1));
  }
  if (process_events) process_events->Stop();  // no new messages for a closing client
  es_unsubscribe_all(client);
  es_delete_client(client);  // ends the messages in flight, so the injection workers can finish
  if (injection) injection->Stop();
  std::fprintf(g_out, "OBS_DIAG: observe_only exiting cleanly.\n");
  return finish(0);
}

}  // namespace vantorell::mac
