#include "daemon/rule_library/rule_library_service.h"

namespace vantorell::rule_library_svc {

namespace {
const char kNotAvailable[] = "{\"error\":\"not available\"}";
}

RuleLibraryService::RuleLibraryService(RuleLibraryDeps deps) : deps_(std::move(deps)) {}
RuleLibraryService::~RuleLibraryService() { Shutdown(); }

void RuleLibraryService::Load() {}
void RuleLibraryService::Shutdown() {}

std::string RuleLibraryService::HandleGet(const std::string&) { return kNotAvailable; }
std::string RuleLibraryService::HandleResetPreview(const std::string&) { return kNotAvailable; }
std::string RuleLibraryService::HandleAckNotice(const std::string&) { return kNotAvailable; }
std::string RuleLibraryService::HandleFetch(const std::string&) { return kNotAvailable; }
std::string RuleLibraryService::HandleAdd(const std::string&) { return kNotAvailable; }
std::string RuleLibraryService::HandleRemove(const std::string&) { return kNotAvailable; }
std::string RuleLibraryService::HandleSetMode(const std::string&) { return kNotAvailable; }

}  // namespace vantorell::rule_library_svc
