/*
 * Downloads the rule catalogue over HTTPS with libcurl into memory, up to a size cap. FetchCatalog
 * refuses any other scheme, sets up one handle and runs the transfer with two callbacks that share
 * a Sink: one gathers the body, the other stops the transfer on cancel. ClassifyTransfer then
 * turns curl's result, the HTTP status and the cap and cancel flags into one status. The caller's
 * body is filled only on kOk, and its error text otherwise.
 */
#include "daemon/rule_library/catalog_fetch.h"

#include <curl/curl.h>

#include <memory>

#include "shared/http/https_handle.h"

namespace vantorell {

namespace {

struct Sink {
  orvane_http::CappedBody body;
  const std::atomic<bool>* cancel = nullptr;
};

size_t WriteCb(char* data, size_t size, size_t count, void* target) {
  return orvane_http::CappedBodyWrite(data, size, count, &static_cast<Sink*>(target)->body);
}

// A return other than 0 makes curl give up with CURLE_ABORTED_BY_CALLBACK, which ClassifyTransfer
// needs to see a cancel. With no flag given the transfer just runs on.
int XferInfoCb(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(target);
  return sink && sink->cancel && sink->cancel->load() ? 1 : 0;
}

struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

const char* CatalogFetchStatusReason(CatalogFetchStatus status) {
  switch (status) {
    case CatalogFetchStatus::kOk: return "ok";
    case CatalogFetchStatus::kNotFound: return "no rule library published";
    case CatalogFetchStatus::kServerError: return "server error";
    case CatalogFetchStatus::kTooLarge: return "too large";
    case CatalogFetchStatus::kRedirect: return "unexpected redirect";
    case CatalogFetchStatus::kNetworkError: return "network error";
    case CatalogFetchStatus::kCancelled: return "cancelled";
    case CatalogFetchStatus::kBadUrl: return "bad url";
  }
  return "unknown";
}

// Transfer failures are judged before the HTTP status, since a body cut off at the cap can still
// come with a 200. An abort or a write error without its flag is a network error. Of the finished
// answers only 200 is a success: a 204 gives kServerError.
CatalogFetchStatus ClassifyTransfer(int curl_result, long http_status, bool overflowed, bool cancelled) {
  if (curl_result == CURLE_ABORTED_BY_CALLBACK && cancelled) return CatalogFetchStatus::kCancelled;
  if (curl_result == CURLE_WRITE_ERROR && overflowed) return CatalogFetchStatus::kTooLarge;
  if (curl_result != CURLE_OK) return CatalogFetchStatus::kNetworkError;
  if (http_status >= 300 && http_status <= 399) return CatalogFetchStatus::kRedirect;
  if (http_status == 200) return CatalogFetchStatus::kOk;
  if (http_status == 404) return CatalogFetchStatus::kNotFound;
  return CatalogFetchStatus::kServerError;
}

CatalogFetchStatus FetchCatalog(const CatalogFetchOptions& options, std::string& body, std::string& error) {
  body.clear();
  error.clear();
  // The scheme exactly as written, lower case, and a host after it.
  if (options.url.compare(0, 8, "https://") != 0 || !orvane_http::IsHttpsUrl(options.url)) {
    error = "catalog url must start with https://";
    return CatalogFetchStatus::kBadUrl;
  }
  std::unique_ptr<CURL, CurlCleanup> handle(curl_easy_init());
  if (!handle) {
    error = "curl_easy_init failed";
    return CatalogFetchStatus::kNetworkError;
  }
  orvane_http::HttpsHandleOptions https;
  https.ca_file = options.ca_file;
  https.total_timeout_seconds = static_cast<long>(options.timeout_s);
  https.connect_timeout_seconds = static_cast<long>(options.timeout_s);
  // A 3xx therefore arrives as the final answer and becomes kRedirect.
  https.follow_redirects = false;
  std::string received;
  Sink sink;
  sink.body.text = &received;
  sink.body.cap = options.max_bytes;
  sink.cancel = options.cancel;
  char curl_error[CURL_ERROR_SIZE] = {0};
  CURL* h = handle.get();
  const std::string user_agent = options.user_agent.empty() ? "Orvane/1.0" : options.user_agent;
  // Curl calls the progress callback only while CURLOPT_NOPROGRESS is 0, so cancelling depends on
  // that option. One option that fails ends the fetch before anything is sent.
  if (!orvane_http::ConfigureHttpsHandle(h, https, &error) ||
      curl_easy_setopt(h, CURLOPT_URL, options.url.c_str()) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curl_error) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteCb) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str()) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, XferInfoCb) != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink) != CURLE_OK) {
    if (error.empty()) error = "could not set up the catalog download";
    return CatalogFetchStatus::kNetworkError;
  }
  CURLcode result = curl_easy_perform(h);
  long http_status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &http_status) != CURLE_OK) http_status = 0;
  // A cancel set after the transfer has finished changes nothing, because ClassifyTransfer also
  // wants the abort result.
  const bool cancelled = options.cancel && options.cancel->load();
  CatalogFetchStatus status = ClassifyTransfer(result, http_status, sink.body.over_cap, cancelled);
  if (status == CatalogFetchStatus::kOk) {
    body = std::move(received);
    return status;
  }
  // Curl leaves its text empty when the transfer itself worked, so a 404 reads "no rule library
  // published (http 404)".
  error = curl_error[0] ? std::string(curl_error) : std::string(CatalogFetchStatusReason(status));
  if (result == CURLE_OK) error += " (http " + std::to_string(http_status) + ")";
  return status;
}

}  // namespace vantorell
