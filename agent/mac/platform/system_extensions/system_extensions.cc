/*
 * Builds the text of an error and the two kinds of request. Both factories call new themselves
 * because the request's constructor is private, which std::make_shared could not reach.
 */
#include "platform/system_extensions/system_extensions.h"

namespace vantorell::mac {

// Domain "D", code 11 and description "x" give "D error 11: x".
std::string SystemExtensionError::text() const {
  return domain + " error " + std::to_string(code) + ": " + description;
}

std::shared_ptr<SystemExtensionRequest> SystemExtensionRequest::activation(std::string identifier) {
  return std::shared_ptr<SystemExtensionRequest>(new SystemExtensionRequest(Kind::activation, std::move(identifier)));
}

std::shared_ptr<SystemExtensionRequest> SystemExtensionRequest::properties(std::string identifier) {
  return std::shared_ptr<SystemExtensionRequest>(new SystemExtensionRequest(Kind::properties, std::move(identifier)));
}

}  // namespace vantorell::mac
