// Rule library service.
//
// Placeholder: the interface the daemon object drives, with the least body
// (no job runner, every verb answers {"error":"not available"}). The rule
// library work replaces the bodies and completes RuleLibraryDeps.
#pragma once

#include <functional>
#include <string>

namespace vantorell::rule_library_svc {

struct RuleLibraryDeps {
  std::string state_file_path;
  std::string catalog_url;
  std::string user_agent;
  std::function<bool()> available;
  std::function<std::string()> clock;
  std::function<void(const std::string&)> log;
};

class RuleLibraryService {
 public:
  explicit RuleLibraryService(RuleLibraryDeps deps);
  ~RuleLibraryService();
  RuleLibraryService(const RuleLibraryService&) = delete;
  RuleLibraryService& operator=(const RuleLibraryService&) = delete;

  void Load();
  void Shutdown();

  std::string HandleGet(const std::string& request);
  std::string HandleResetPreview(const std::string& request);
  std::string HandleAckNotice(const std::string& request);
  std::string HandleFetch(const std::string& request);
  std::string HandleAdd(const std::string& request);
  std::string HandleRemove(const std::string& request);
  std::string HandleSetMode(const std::string& request);

  const RuleLibraryDeps& deps() const { return deps_; }

 private:
  RuleLibraryDeps deps_;
};

}  // namespace vantorell::rule_library_svc
