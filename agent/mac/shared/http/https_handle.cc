/*
 * Checks URLs, sets the options of a libcurl handle and collects a reply body up to a cap.
 * ConfigureHttpsHandle applies its options one by one through Set and stops at the first refusal,
 * with the earlier ones already applied. CappedBodyWrite is meant to be called by libcurl during
 * the transfer and reports back through the caller's CappedBody.
 */
#include "shared/http/https_handle.h"

#include <cctype>

namespace orvane_http {

bool IsHttpsUrl(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  char first_host = url[kScheme.size()];
  return first_host != '/' && first_host != '?' && first_host != '#';
}

namespace {

template <typename Value>
bool Set(CURL* handle, CURLoption option, Value value, const char* name, std::string* error) {
  // curl_easy_setopt is variadic and reads numeric options as long, so `Value` must already have
  // that type; hence 1L and not 1.
  CURLcode rc = curl_easy_setopt(handle, option, value);
  if (rc == CURLE_OK) return true;
  if (error) *error = std::string("libcurl refused ") + name + ": " + curl_easy_strerror(rc);
  return false;
}

}  // namespace

bool ConfigureHttpsHandle(CURL* handle, const HttpsHandleOptions& options, std::string* error) {
  if (!handle) {
    if (error) *error = "no libcurl handle";
    return false;
  }
  return Set(handle, CURLOPT_PROTOCOLS_STR, "https", "CURLOPT_PROTOCOLS_STR", error) &&
         Set(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https", "CURLOPT_REDIR_PROTOCOLS_STR", error) &&
         Set(handle, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L, "CURLOPT_FOLLOWLOCATION",
             error) &&
         Set(handle, CURLOPT_SSL_VERIFYPEER, 1L, "CURLOPT_SSL_VERIFYPEER", error) &&
         Set(handle, CURLOPT_SSL_VERIFYHOST, 2L, "CURLOPT_SSL_VERIFYHOST", error) &&
         (options.ca_file.empty() ||
          Set(handle, CURLOPT_CAINFO, options.ca_file.c_str(), "CURLOPT_CAINFO", error)) &&
         Set(handle, CURLOPT_TIMEOUT, options.total_timeout_seconds, "CURLOPT_TIMEOUT", error) &&
         Set(handle, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds, "CURLOPT_CONNECTTIMEOUT", error) &&
         Set(handle, CURLOPT_NOSIGNAL, 1L, "CURLOPT_NOSIGNAL", error) &&
         (!options.quick_exit || Set(handle, CURLOPT_QUICK_EXIT, 1L, "CURLOPT_QUICK_EXIT", error));
}

std::size_t CappedBodyWrite(char* data, std::size_t size, std::size_t count, void* target) {
  auto* body = static_cast<CappedBody*>(target);
  std::size_t bytes = size * count;
  if (!body || !body->text) return 0;
  // A chunk is taken whole or not at all: with cap 10 and 8 bytes held, 2 more fit, while 3 set
  // `over_cap` and leave the 8 as they are. Returning 0 for a non-empty chunk makes libcurl stop
  // the transfer.
  if (body->text->size() + bytes > body->cap) {
    body->over_cap = true;
    return 0;
  }
  body->text->append(data, bytes);
  return bytes;
}

}  // namespace orvane_http
