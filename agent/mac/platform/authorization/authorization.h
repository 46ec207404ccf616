// Authorization stand-in, client side: obtain the policy-write right from
// the local authority service, free it, and ask whether an external form
// names a live authorization that holds a right.
//
// The authority is a small root service on its own UNIX socket. It learns
// the caller's uid from the socket, checks that user's password, and hands
// out a 32-byte random handle, which is the authorization's external form.
// This library only carries the password the caller collected; it never
// checks or keeps one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <map>
#include <string>

namespace vantorell::mac {

inline constexpr char kPolicyWriteRight[] = "com.brantova.orvane.policy.write";
inline constexpr size_t kExternalFormSize = 32;
using ExternalForm = std::array<uint8_t, kExternalFormSize>;

// Statuses (0 success).
using AuthStatus = int32_t;
inline constexpr AuthStatus kAuthSuccess = 0;
inline constexpr AuthStatus kAuthInvalidSet = -60001;
inline constexpr AuthStatus kAuthInvalidRef = -60002;
inline constexpr AuthStatus kAuthDenied = -60005;
inline constexpr AuthStatus kAuthCanceled = -60006;
inline constexpr AuthStatus kAuthInteractionNotAllowed = -60007;
inline constexpr AuthStatus kAuthInternal = -60008;
inline constexpr AuthStatus kAuthRateLimited = -60011;

// "/var/run/vantorell/authority.sock" under the file-system root.
std::string DefaultAuthoritySocketPath();

// Standard base64 of an external form (the control protocol's `auth_ref`).
std::string ExternalFormToBase64(const ExternalForm& form);
std::string ExternalFormToHex(const ExternalForm& form);
bool ExternalFormFromHex(const std::string& hex, ExternalForm* out);

class IAuthorizationAuthority {
 public:
  virtual ~IAuthorizationAuthority() = default;
  // Asks for `right` with the caller's password; the handle on success.
  virtual AuthStatus ObtainRight(const std::string& right, const std::string& password, ExternalForm* out) = 0;
  // Ends the authorization (only its holder or root may).
  virtual AuthStatus Free(const ExternalForm& form) = 0;
  // Non-interactive: is `form` live and does it hold `right`? `owner_uid`
  // receives the uid the authorization was issued to.
  // kAuthInvalidRef: not a live authorization; kAuthDenied: lacks the right.
  virtual AuthStatus CopyRights(const ExternalForm& form, const std::string& right, uint32_t* owner_uid) = 0;
};

// Talks to the authority over its socket (one request per connection).
class AuthorityClient : public IAuthorizationAuthority {
 public:
  explicit AuthorityClient(std::string socket_path = DefaultAuthoritySocketPath());
  AuthStatus ObtainRight(const std::string& right, const std::string& password, ExternalForm* out) override;
  AuthStatus Free(const ExternalForm& form) override;
  AuthStatus CopyRights(const ExternalForm& form, const std::string& right, uint32_t* owner_uid) override;
  const std::string& socket_path() const { return socket_path_; }

 private:
  // Sends one JSON line, reads one; false when the authority is unreachable
  // or does not run as root.
  bool Exchange(const std::string& request, std::string& reply, int timeout_seconds);
  std::string socket_path_;
};

}  // namespace vantorell::mac
