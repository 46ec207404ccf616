// The daemon's side of the rule library: the dependency record the service
// is built from. The platform side (rule hooks, capacity, the local policy's
// read and versioned write) comes from the composition root.
#include <ctime>

#include "daemon/core/base/logger.h"
#include "daemon/core/diverori_deduve.h"
#include "daemon/rule_library/catalog_fetch.h"
#include "daemon/rule_library/rule_library_service.h"
#include "shared/time/utc_text.h"

namespace {

constexpr const char kOwnVersion[] = "1.3.0";

}  // namespace

void DiveroriDeduve::InitRuleLibrary(const std::string& folder) {
  vantorell::rule_library_svc::RuleLibraryDeps rl;
  if (deps_.rule_library_platform) deps_.rule_library_platform(rl);
  rl.state_path = folder + "/rule_library.json";
  if (!config_.rule_library_url.empty()) rl.catalog_url = config_.rule_library_url;
  rl.user_agent = std::string("Orvane/") + kOwnVersion + " (macos)";
  rl.ca_file = config_.tls_ca_file;
  const bool personal = config_.edition == kEditionPersonal;
  rl.is_personal = [personal] { return personal; };
  rl.fetch_catalog = vantorell::FetchCatalog;
  rl.now_utc = [] { return vantorell::utc_text::Now(); };
  // The service says a warning or an error by its first word.
  rl.log = [](const std::string& line) {
    const bool error = line.rfind("error:", 0) == 0, warning = line.rfind("warn:", 0) == 0;
    vantorell::Logger& log = vantorell::Logger::Instance();
    if (!error && !warning) {
      log_printf("rule-library: %s\n", line.c_str());
    } else if (const vantorell::LogLevel level = error ? vantorell::LogLevel::kError : vantorell::LogLevel::kWarn;
               log.level() >= level) {
      log.Emit(level, "rule-library: %s", line.c_str());
    }
  };
  if (rule_library_) rule_library_->Shutdown();
  rule_library_ = std::make_unique<vantorell::rule_library_svc::RuleLibraryService>(std::move(rl));
  rule_library_->Load();
}
