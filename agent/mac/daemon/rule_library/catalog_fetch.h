// Downloads the rule catalogue text over HTTPS under strict limits: an
// "https://" URL only, no redirect followed, a cap on the body, a limit on
// the whole transfer, certificate checks on, and a cancel flag that aborts
// the transfer. The only file of the rule library that knows libcurl; the
// daemon initialises libcurl once at start-up.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantorell {

struct CatalogFetchOptions {
  std::string url;  // must begin with "https://"
  size_t max_bytes = 0;
  int64_t timeout_s = 10;
  const std::atomic<bool>* cancel = nullptr;  // while true the transfer is aborted
  std::string user_agent;                     // empty: "Orvane/1.0"
  std::string ca_file;                        // extra CA bundle (PEM); empty: the system store
};

enum class CatalogFetchStatus : int {
  kOk = 0,
  kNotFound = 1,
  kServerError = 2,
  kTooLarge = 3,
  kRedirect = 4,
  kNetworkError = 5,
  kCancelled = 6,
  kBadUrl = 7,
};

// "ok", "no rule library published", "server error", "too large",
// "unexpected redirect", "network error", "cancelled", "bad url"; else "unknown".
const char* CatalogFetchStatusReason(CatalogFetchStatus status);

// kOk leaves the text in `body` and `error` empty; any other status leaves
// `body` empty and a one-line `error`.
CatalogFetchStatus FetchCatalog(const CatalogFetchOptions& options, std::string& body, std::string& error);

// The outcome of a finished transfer (libcurl result, HTTP status or 0).
CatalogFetchStatus ClassifyTransfer(int curl_result, long http_status, bool overflowed, bool cancelled);

}  // namespace vantorell
