// The filter configuration service run inside a test process, so that the
// test process is the peer that saves. Its installed executable is the test
// binary itself and its console user the test's uid: the peer check stays
// the real one, and passes only where the test binary and the folders above
// it are root's and writable by root only (a build made as root).
// `usable()` says whether it does.
#pragma once

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/filter_config/service/filter_config_service.h"
#include "platform/filter_config/service/save_peer_check.h"

namespace testsupport {

class InProcessFilterConfigService {
 public:
  // Serves the configuration folder `config_dir` on `socket_path`.
  InProcessFilterConfigService(const std::string& config_dir, const std::string& socket_path) {
    char self[PATH_MAX];
    if (!::realpath("/proc/self/exe", self)) return;
    if (!vantorell::mac::InstalledExecutableRefusal(self).empty()) return;
    vantorell::mac::FilterConfigServiceOptions options;
    options.socket_path = socket_path;
    options.config_dir = config_dir;
    options.installed_executable = self;
    const uid_t uid = ::getuid();
    options.console_uid = [uid] { return std::optional<uid_t>(uid); };
    service_ = std::make_unique<vantorell::mac::FilterConfigService>(options);
    std::string error;
    if (!service_->Start(&error)) service_.reset();
  }

  bool usable() const { return service_ != nullptr; }
  const std::string& socket_path() const { return service_->options().socket_path; }

 private:
  std::unique_ptr<vantorell::mac::FilterConfigService> service_;
};

}  // namespace testsupport

// Skips the test where the service can't take the test binary's saves.
#define REQUIRE_FILTER_CONFIG_SERVICE(service)                                                            \
  if (!(service).usable()) GTEST_SKIP() << "the test binary must be root's and writable by root only " \
                                           "for the filter configuration service to accept its saves"
