/*
 * Turns the command line, the environment and the configuration file into a DaemonConfig, then
 * runs one daemon object from it until a signal or the main loop ends it. Values are layered:
 * built-in defaults first, file keys over them, and a token from the command line or environment
 * ahead of the file's. Checks that can refuse the start come before the logger, the lock and the
 * daemon exist, so they report on stderr and return 1. The signal handlers share two atomics with
 * OrvanedMain: the pointer to the running daemon and a flag for an early stop.
 */
#include "daemon/core/daemon_main.h"

#include <curl/curl.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "daemon/core/daemon_config.h"
#include "daemon/core/daemon_lock.h"
#include "daemon/core/diverori_deduve.h"
#include "daemon/core/base/logger.h"
#include "daemon/core/signal_wake.h"
#include "shared/http/https_handle.h"
#include "platform/fsroot/root_path.h"
#include "platform/host_lookup/host_lookup.h"

namespace vantorell {

namespace {

std::atomic<DiveroriDeduve*> g_daemon{nullptr};
// Set by every stop signal, so one that arrives before the daemon object
// exists still stops it once it does.
std::atomic<bool> g_stop_signalled{false};

// Each handler sets its flag, then wakes the main loop's wait so the flag is
// acted on at once rather than at the loop's next tick.
void signal_handler(int) {
  // The flag is stored before the pointer is read, while OrvanedMain stores the pointer before it
  // reads the flag. Whichever way the two interleave, at least one side sees the other, so a stop
  // during start-up is not lost. Swapping either pair opens a gap.
  g_stop_signalled.store(true);
  if (DiveroriDeduve* daemon = g_daemon.load()) daemon->Stop();
  SignalWake::NotifyFromHandler();
}

// Parsing the file and logging cannot be done inside a signal handler; the main loop does both
// later in RequestConfigReload. A hangup that comes before the daemon object is published is not
// remembered, unlike a stop.
void sighup_handler(int) {
  if (DiveroriDeduve* daemon = g_daemon.load()) daemon->NotifySigHup();
  SignalWake::NotifyFromHandler();
}

// One zeroed struct serves all four signals, with only the handler changed between calls.
// SA_RESTART is not set, so a blocking system call that a signal interrupts can fail with EINTR.
// Ignoring SIGPIPE turns a write to a closed connection into an EPIPE error instead of the end of
// the process.
void InstallHandlers() {
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = signal_handler;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = sighup_handler;
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
}

void PrintUsage(const char* program) { std::fputs(DaemonUsageText(program).c_str(), stderr); }

// Stands in when the hooks bring no observe-only run: it reports that no client could be made and
// gives a failing exit status.
int DefaultObserveOnly(const std::string&, const std::string&, bool) {
  std::fprintf(stderr, "OBS_DIAG: es_new_client failed: %d (need ES entitlement)\n", -1);
  return 1;
}

}  // namespace

int OrvanedMain(int argc, char** argv, const OrvanedHooks& hooks) {
  // The daemon started again as its own lookup helper: nothing else runs.
  if (std::optional<int> status = mac::RunHostLookupIfAsked(argc, argv)) return *status;
  const char* program = argc > 0 ? argv[0] : "orvaned";
  std::string config_path;
  bool have_config = false;
  std::string install_token_opt;
  bool have_install_token = false;
  std::string bootstrap_token_opt;
  bool have_bootstrap_token = false;
  bool offline_flag = false;

  // An option that needs a value but stands last fails its has_value test and falls through to the
  // unknown-option branch, so a bare "--config" at the end exits with 1. The word after such an
  // option is taken whatever it looks like: "--config --offline" names a file called "--offline"
  // and does not set the flag. A repeated option keeps its last value.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--config" && has_value) {
      config_path = argv[++i];
      have_config = true;
    } else if (arg == "--install-token" && has_value) {
      install_token_opt = argv[++i];
      have_install_token = true;
    } else if (arg == "--bootstrap-token" && has_value) {
      bootstrap_token_opt = argv[++i];
      have_bootstrap_token = true;
    } else if (arg == "--offline") {
      offline_flag = true;
    } else if (arg == "--help" || arg == "-h") {
      PrintUsage(program);
      return 0;
    } else {
      std::fprintf(stderr, "Unknown option: %s\n", arg.c_str());
      PrintUsage(program);
      return 1;
    }
  }

  // Token source. The token itself is never printed or logged.
  std::string token;
  // The have_ flags decide here, not the text: an empty --install-token still keeps the
  // environment from being looked at, though the file's keys are tried later because the token is
  // empty. Environment variables count only when they are not empty.
  if (have_install_token) {
    token = install_token_opt;
    if (have_bootstrap_token) {
      std::fprintf(stderr,
                   "Warning: both --install-token and --bootstrap-token provided; using --install-token. "
                   "--bootstrap-token is deprecated.\n");
    }
  } else if (have_bootstrap_token) {
    std::fprintf(stderr, "Warning: --bootstrap-token is deprecated, use --install-token.\n");
    token = bootstrap_token_opt;
  } else if (const char* env = std::getenv("VANTORELL_INSTALL_TOKEN"); env && *env) {
    token = env;
  } else if (const char* legacy = std::getenv("VANTORELL_BOOTSTRAP_TOKEN"); legacy && *legacy) {
    token = legacy;
    std::fprintf(stderr, "Warning: VANTORELL_BOOTSTRAP_TOKEN is deprecated, use VANTORELL_INSTALL_TOKEN.\n");
  }

  if (!have_config) {
    config_path = mac::ResolveBuiltinPath(kDefaultConfigPath);
    std::fprintf(stderr, "Notice: --config not provided; using default %s (SystemExtension launch path).\n",
                 config_path.c_str());
  }

  vantorell_config::ConfMap map = vantorell_config::ParseFile(config_path.c_str());
  // An empty map stands for both a missing file and one without a usable line; the stat call only
  // chooses which advice to print.
  if (map.empty()) {
    const char* p = config_path.c_str();
    std::fprintf(stderr, "Error: could not open or parse config file: %s\n", p);
    struct stat st{};
    if (::stat(p, &st) != 0) {
      std::fprintf(stderr, "Error: config file does not exist: %s\n", p);
      std::fprintf(stderr, "  Personal Edition: install the personal .pkg, or copy\n");
      std::fprintf(stderr, "    /Library/Application Support/Orvane/orvane-personal.conf\n");
      std::fprintf(stderr, "    to %s\n", p);
      std::fprintf(stderr, "  Team Edition: write a orvane.conf with at least\n");
      std::fprintf(stderr, "    edition=team\n");
      std::fprintf(stderr, "    server_url=https://<your-server>\n");
      std::fprintf(stderr, "    install_token=<from-admin-console>\n");
      std::fprintf(stderr, "    db_path=/Library/Application Support/Orvane/orvane.db\n");
      std::fprintf(stderr, "  Then restart: sudo launchctl kickstart -k system/Q8MD4T7HXN.com.brantova.orvane.es\n");
    } else {
      std::fprintf(stderr, "Error: could not parse config file: %s\n", p);
      std::fprintf(stderr, "  File exists but contains no recognizable key=value lines.\n");
      std::fprintf(stderr, "  Check syntax (one key=value per line; # for comments).\n");
    }
    return 1;
  }

  // Built-in defaults live under the file-system root; paths written in the
  // configuration file are taken as written.
  DaemonConfig config;
  config.token_path = mac::ResolveBuiltinPath(kDefaultTokenPath);
  config.db_path = mac::ResolveBuiltinPath(kDefaultDbPath);
  config.socket_path = mac::ResolveBuiltinPath(kDefaultSocketPath);
  config.state_dir = mac::ResolveBuiltinPath(kDefaultStateDir);
  config.announcements_cache_path = mac::ResolveBuiltinPath(kDefaultAnnouncementsCachePath);

  // Returns a pointer into the map, so the map must stay unchanged while a result is in use. Null
  // means the key is absent; a key written with nothing after it gives a pointer to an empty
  // string, which overwrites the default in the plain assignments below.
  auto get = [&map](const char* key) -> const std::string* {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  };
  if (auto v = get("server_url")) config.server_url = *v;
  if (auto v = get("token_path")) config.token_path = *v;
  if (auto v = get("tls_ca_file")) config.tls_ca_file = *v;
  if (auto v = get("db_path")) config.db_path = *v;
  if (auto v = get("socket_path")) config.socket_path = *v;
  if (auto v = get("log_level")) config.log_level = *v;
  if (auto v = get("log_file")) config.log_file = *v;
  // atol gives 0 for text that is not a number, so "log_max_bytes=abc" and "log_max_bytes=0" both
  // leave the default in place. The value is cast to unsigned for the logger later, so a negative
  // one must not get through.
  if (auto v = get("log_max_bytes")) {
    long n = std::atol(v->c_str());
    if (n >= 1) config.log_max_bytes = n;
  }
  // Zero is accepted here, unlike the byte and millisecond limits around it; a negative count
  // leaves the default.
  if (auto v = get("log_keep")) {
    int n = std::atoi(v->c_str());
    if (n >= 0) config.log_keep = n;
  }
  if (auto v = get("ctl_request_overall_ms")) {
    long n = std::atol(v->c_str());
    if (n >= 1) config.ctl_request_overall_ms = n;
  }
  if (auto v = get("ctl_request_silence_ms")) {
    long n = std::atol(v->c_str());
    if (n >= 1) config.ctl_request_silence_ms = n;
  }
  if (auto v = get("enforce_socket_path")) config.enforce_socket_path = *v;
  if (auto v = get("es_simulator_socket")) config.es_simulator_socket = *v;
  // A switch whose word is neither yes nor no takes the value that keeps
  // enforcement whole ("es_process_events=on" never turns the machine's
  // processes off), and says so.
  const auto strict_switch = [](const char* key, const std::string& value, bool strict) {
    if (const std::optional<bool> read = vantorell_config::ReadBoolWord(value)) return *read;
    std::fprintf(stderr, "Warning: %s=%s is neither 1, true, yes nor 0, false, no; taken as %d\n", key,
                 value.c_str(), strict ? 1 : 0);
    return strict;
  };
  if (auto v = get("es_process_events")) config.es_process_events = strict_switch("es_process_events", *v, true);
  if (auto v = get("bpf_proc_path")) config.bpf_proc_path = *v;
  if (auto v = get("bpf_file_path")) config.bpf_file_path = *v;
  if (auto v = get("rule_library_url")) config.rule_library_url = *v;

  // A token from the command line or environment beats both file keys. Empty file values are
  // passed over, so "install_token=" followed by a filled bootstrap_token uses the latter.
  if (!token.empty()) {
    config.install_token = token;
  } else if (auto v = get("install_token"); v && !v->empty()) {
    config.install_token = *v;
  } else if (auto b = get("bootstrap_token"); b && !b->empty()) {
    config.install_token = *b;
    std::fprintf(stderr, "Warning: config key bootstrap_token is deprecated, rename to install_token.\n");
  }
  // An empty token_path in the file has just replaced the default, so the default is put back.
  if (config.token_path.empty()) config.token_path = mac::ResolveBuiltinPath(kDefaultTokenPath);

  if (auto v = get("state_dir")) config.state_dir = *v;
  config.install_id_path = mac::ResolveBuiltinPath(kDefaultInstallIdPath);
  {
    std::string error;
    if (!ParseEditionFromConfMap(map, config.edition, error)) {
      std::fprintf(stderr, "Error: %s\n", error.c_str());
      return 1;
    }
  }
  ApplySelfUpdatePathDefaults(map, config);
  // Only a path the file does not name is resolved under the root; one it names is kept as
  // written.
  if (!map.count("last_update_result_path")) {
    config.last_update_result_path = mac::ResolveBuiltinPath(config.last_update_result_path);
  }
  // An empty stamp path must stay empty, because ConsumeHealthyFlag reads that as no stamp to
  // write.
  if (!map.count("healthy_stamp_path") && !config.healthy_stamp_path.empty()) {
    config.healthy_stamp_path = mac::ResolveBuiltinPath(config.healthy_stamp_path);
  }

  auto v_profiles = get("profiles_command");
  config.profiles_command = v_profiles ? *v_profiles : mac::ResolveBuiltinPath(kDefaultProfilesCommand);
  auto v_keys = get("package_keys_dir");
  config.package_keys_dir = v_keys ? *v_keys : mac::ResolveBuiltinPath(kDefaultPackageKeysDir);

  // The optional keeps three cases apart for the edition rules: a clear yes, a clear no, and
  // absent or unreadable.
  if (auto v = get("offline_mode")) {
    config.offline_mode_in_file = vantorell_config::ReadBoolWord(*v);
    if (!config.offline_mode_in_file) {
      std::fprintf(stderr, "Warning: offline_mode=%s is neither 1, true, yes nor 0, false, no; the edition's default "
                   "applies\n", v->c_str());
    }
  }
  // The flag can only switch offline mode on: with offline_mode=0 in the file and --offline given,
  // the result is true.
  config.offline_mode = (config.offline_mode_in_file.has_value() && *config.offline_mode_in_file) || offline_flag;

  // The fallback is false here, so an unreadable word leaves enforcement running rather than
  // starting the diagnostic run.
  if (auto v = get("observe_only")) config.observe_only = strict_switch("observe_only", *v, false);
  if (config.observe_only) {
    std::fprintf(stderr,
                 "WARNING: observe_only=1 active. NO ENFORCEMENT, NO POLICY, NO SQLITE. AppList redesign "
                 "investigation tool. Remove for production.\n");
  }
  if (auto v = get("announcements_check_enabled")) {
    config.announcements_check_enabled = vantorell_config::ParseBoolField(*v);
  }
  if (auto v = get("usage_ping_enabled")) config.usage_ping_enabled = vantorell_config::ParseBoolField(*v);
  if (auto v = get("announcements_url")) config.announcements_url = *v;
  if (auto v = get("announcements_cache_path")) config.announcements_cache_path = *v;

  // Returns before the server check, the signal handlers, the logger and the lock, so this run
  // needs no server_url and does not compete with a running daemon for the lock. A bad edition has
  // already stopped it above.
  if (config.observe_only) {
    const std::string* mute = get("observe_mute_basename");
    auto observe = hooks.run_observe_only ? hooks.run_observe_only : DefaultObserveOnly;
    return observe(mute ? *mute : std::string(), config.es_simulator_socket, config.es_process_events);
  }

  AgentSettings settings;
  {
    std::string error;
    EditionConfigView view{config.edition,
                           config.offline_mode_in_file,
                           settings.working_mode_set,
                           config.offline_mode,
                           settings.local_policy_audit_upload,
                           settings.working_mode};
    if (!ApplyEditionDefaults(view, error)) {
      std::fprintf(stderr, "Error: %s\n", error.c_str());
      return 1;
    }
  }
  if (hooks.adjust_settings) hooks.adjust_settings(settings);

  // Offline mode is tested first because it needs no server. Otherwise a missing address and one
  // that is not HTTPS each end the start here, before the daemon that would use the token exists.
  if (config.offline_mode) {
    std::fprintf(stderr,
                 "Notice: offline mode active — no enrollment, no sync, no event upload.\n"
                 "        Use only for dev smoke / local iteration.\n");
  } else if (config.server_url.empty()) {
    std::fprintf(stderr,
                 "Error: server_url is required in config\n"
                 "Hint: pass --offline (or set offline_mode=1 in config) to run\n"
                 "      without a backend for dev smoke.\n");
    return 1;
  } else if (!orvane_http::IsHttpsUrl(config.server_url)) {
    // Tokens travel to this server; it is only ever reached over HTTPS.
    std::fprintf(stderr,
                 "Error: server_url must be an https:// URL (got '%s'); refusing to start, nothing was sent\n",
                 config.server_url.c_str());
    return 1;
  }

  InstallHandlers();
  // libcurl's global set-up belongs before other threads start using it, hence its place ahead of
  // the logger and the daemon. Each return below this line calls curl_global_cleanup first.
  curl_global_init(CURL_GLOBAL_ALL);

  try {
    LoggerConfig log_config;
    log_config.level = ParseLogLevel(config.log_level);
    log_config.file_path = config.log_file;
    log_config.max_bytes = static_cast<uint64_t>(config.log_max_bytes);
    log_config.keep_files = config.log_keep;
    log_config.queue_capacity = 8192;
    log_config.say_system_log_drops = true;
    Logger::Instance().Configure(log_config);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: log writer could not be started: %s\n", e.what());
    curl_global_cleanup();
    return 1;
  }

  // The inner block makes the wake helper and the daemon go away before the logger and libcurl are
  // shut down, so their destructors can still use both.
  int status = 0;
  {
    DiveroriDeduve daemon(hooks.make_deps ? hooks.make_deps() : DaemonDeps{});
    // Declared after the daemon, so it stops before the daemon goes away.
    SignalWake wake([&daemon] { daemon.WakeMainLoop(); });
    g_daemon.store(&daemon);
    // Catches a stop that came while the pointer was still null; the handler could then only set
    // the flag.
    if (g_stop_signalled.load()) daemon.Stop();
    daemon.SetConfigPath(config_path);
    if (hooks.make_backend) daemon.SetBackend(hooks.make_backend());
    log_printf("Orvane daemon starting (config=%s)\n", config_path.c_str());
    daemon.SetAgentSettings(settings);

    // Taken before Init, so a second instance gives up before it initialises anything. The
    // descriptor is not closed here, so the lock outlives the daemon object and goes when the
    // process ends.
    const std::string lock_path = mac::ResolveBuiltinPath(kDefaultLockPath);
    const int lock_fd = acquire_daemon_lock(lock_path);
    // The symbolic link result is -2, so it has to be tested before the general "below zero" case,
    // which would swallow it.
    if (lock_fd == kDaemonLockIsSymlink) {
      log_printf("Error: lock file %s is a symbolic link; refusing to start\n", lock_path.c_str());
      std::fprintf(stderr, "Error: lock file %s is a symbolic link; refusing to start\n", lock_path.c_str());
      status = 1;
    } else if (lock_fd < 0) {
      std::fprintf(stderr, "orvaned: another instance holds %s; exiting\n", kDefaultLockPath);
      status = 1;
    } else {
      // When Init fails, Run and both shutdown steps are skipped and only the destructors clean
      // up.
      int rc = daemon.Init(config);
      if (rc != 0) {
        std::fprintf(stderr, "Error: daemon init failed (rc=%d)\n", rc);
        status = 1;
      } else {
        // Returns after a stop, a reload request or a failed enforcement start. Enforcement is
        // released only then, once the main loop can no longer call the backend.
        daemon.Run();
        daemon.ReleaseEnforcementForShutdown();
        daemon.NotifyIfUninstalledAtShutdown();
        g_daemon.store(nullptr);
        log_printf("Orvane daemon exited cleanly\n");
        // Whatever made Run return, the status is 0, a stop after BackOffAndStop included; 1 is
        // kept for a start that failed.
        status = 0;
      }
    }
    // Also covers the lock and Init failures, which do not pass the earlier reset. It must come
    // before the block closes, so that a signal arriving during destruction finds null instead of
    // a dying object.
    g_daemon.store(nullptr);
  }
  Logger::Instance().Shutdown();
  curl_global_cleanup();
  return status;
}

}  // namespace vantorell
