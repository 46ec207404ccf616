// Setting up libcurl handles for the servers the agent talks to (management
// server, feeds, rule catalogue, update downloads). Every caller goes through
// ConfigureHttpsHandle so that no handle is ever made with plain HTTP allowed,
// with a redirect leaving HTTPS, or with certificate checks off.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane_http {

// True when `url` is an absolute https:// URL with a host part. The scheme is
// compared without regard to case, as URLs allow.
bool IsHttpsUrl(std::string_view url);

struct HttpsHandleOptions {
  // Extra CA bundle (PEM) to trust in place of the system store; empty = the
  // system store. Organisations with their own CA, and the tests, set it.
  std::string ca_file;
  long total_timeout_seconds = 30;
  long connect_timeout_seconds = 10;
  // Redirects are refused unless a caller asks; when followed they must stay
  // on HTTPS.
  bool follow_redirects = false;
  // Do not wait for the connection to close on cleanup (short one-off posts).
  bool quick_exit = false;
};

// Applies the options above plus: HTTPS as the only protocol for the request
// and for redirects, peer verification on, host verification strict (2), no
// signals (the daemon is multi-threaded). Returns false with `error` set when
// libcurl refuses one of them; the handle must then not be used.
bool ConfigureHttpsHandle(CURL* handle, const HttpsHandleOptions& options, std::string* error);

// Target of CappedBodyWrite: the reply body is appended to `text` until it
// would exceed `cap` bytes; then the write is refused (libcurl fails the
// transfer with CURLE_WRITE_ERROR) and `over_cap` is set so the caller can say
// "too large" rather than "transfer failed".
struct CappedBody {
  std::string* text = nullptr;
  std::size_t cap = 0;
  bool over_cap = false;
};

// libcurl write callback for a CappedBody (CURLOPT_WRITEDATA = CappedBody*).
std::size_t CappedBodyWrite(char* data, std::size_t size, std::size_t count, void* target);

}  // namespace orvane_http
