// Stand-in for the platform's Authorization Services, as far as the
// application uses them: create an authorization, obtain a right on it,
// export its 32-byte external form, free it. The authority service's client
// library implements this interface; the application never mints a right
// itself. Until a real implementation is installed, every request fails at
// creation.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace vantorell::menu {

using AuthorizationStatus = int32_t;
inline constexpr AuthorizationStatus errAuthorizationSuccess = 0;
inline constexpr AuthorizationStatus errAuthorizationDenied = -60005;
inline constexpr AuthorizationStatus errAuthorizationCanceled = -60006;
inline constexpr AuthorizationStatus errAuthorizationInternal = -60008;

// Flags of the rights request: interaction allowed | extend rights.
inline constexpr uint32_t kAuthorizationFlagInteractionAllowed = 1;
inline constexpr uint32_t kAuthorizationFlagExtendRights = 2;

using AuthorizationExternalForm = std::array<uint8_t, 32>;
// An opaque reference to one authorization held by the implementation.
using AuthorizationRef = uint64_t;

class AuthorizationServices {
 public:
  virtual ~AuthorizationServices() = default;
  // No rights, no environment, default flags.
  virtual AuthorizationStatus create(AuthorizationRef* out) = 0;
  // May block while the system shows its own authorization dialog.
  virtual AuthorizationStatus copyRight(AuthorizationRef ref, const std::string& rightName, uint32_t flags) = 0;
  virtual AuthorizationStatus makeExternalForm(AuthorizationRef ref, AuthorizationExternalForm* out) = 0;
  // Default flags: a granted right is not destroyed.
  virtual void free(AuthorizationRef ref) = 0;
};

// The process-wide implementation (the authority's client library installs
// itself here at start-up).
std::shared_ptr<AuthorizationServices> DefaultAuthorizationServices();
void SetDefaultAuthorizationServices(std::shared_ptr<AuthorizationServices> services);

}  // namespace vantorell::menu
