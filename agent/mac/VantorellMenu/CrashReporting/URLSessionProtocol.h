// The seam through which crash reports reach the network: one POST of a
// prepared request with a body. Tests substitute it; production sends over
// libcurl, HTTPS only.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantorell::menu {

struct CrashUploadRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  long idleTimeoutSeconds = 60;
  // The whole exchange, however the bytes trickle: the upload worker is the
  // only one, and a server sending a byte now and then must not hold it.
  long totalTimeoutSeconds = 300;
};

struct CrashUploadResponse {
  bool isHttp = true;  // false: the transport gave no HTTP status
  long status = 0;
};

// Transport failures (no connection, TLS refused, time-out).
struct CrashUploadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class URLSessionProtocol {
 public:
  virtual ~URLSessionProtocol() = default;
  // Sends `body` with the request as a POST; throws CrashUploadError when the
  // transfer fails before a response.
  virtual CrashUploadResponse uploadCrash(const CrashUploadRequest& request, const std::string& body) = 0;
};

// libcurl behind the seam. `caFile` is for test drivers only (their throwaway
// CA); empty trusts the system store.
std::unique_ptr<URLSessionProtocol> MakeCurlUploadSession(std::string caFile = {});

}  // namespace vantorell::menu
