// The filter configuration service: a small root service that owns the
// filter's configuration folder and applies saves sent over its UNIX socket
// (see filter_config_service_client.h for the protocol). Only the installed
// VantorellMenu run by the console user may save (save_peer_check.h); any
// other peer is answered with the reason and nothing is read from it.
// Saves are applied one at a time, in the order they arrive.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/filter_config/service/refusal_log_limiter.h"
#include "platform/filter_config/service/save_peer_check.h"

namespace vantorell::mac {

struct FilterConfigServiceOptions {
  std::string socket_path;           // empty: DefaultFilterConfigServiceSocketPath()
  std::string config_dir;            // empty: FilterConfigurationStore::DefaultDir()
  std::string installed_executable;  // empty: DefaultInstalledMenuExecutable()
  // The console user's uid (null: the platform's console-user source).
  std::function<std::optional<uid_t>()> console_uid;
  // How long an accepted peer may take to send its whole request.
  std::chrono::milliseconds request_deadline{5000};
};

class FilterConfigService {
 public:
  explicit FilterConfigService(FilterConfigServiceOptions options);
  ~FilterConfigService();
  FilterConfigService(const FilterConfigService&) = delete;
  FilterConfigService& operator=(const FilterConfigService&) = delete;

  // Binds the socket (0666: anyone may ask, the peer check decides; a stale
  // socket is replaced, anything else at the path is left alone) and starts
  // serving. False with `error`.
  bool Start(std::string* error);
  void Stop();

  const FilterConfigServiceOptions& options() const { return options_; }

 private:
  void Serve();
  void ServeConnection(int fd);
  // `console` and `image` as the peer was checked on accept; checked again
  // once its request is read.
  std::string Answer(int fd, pid_t pid, uid_t uid, std::optional<uid_t> console,
                     const std::optional<PeerImage>& image);

  FilterConfigServiceOptions options_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> running_{false};
  std::thread thread_;
  RefusalLogLimiter refusal_log_;  // the serving thread's only
};

}  // namespace vantorell::mac
