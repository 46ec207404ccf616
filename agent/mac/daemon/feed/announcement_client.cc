/*
 * Downloads the feed with libcurl and replaces the cache only after the whole body has passed its
 * checks. FetchAndCache settles first whether the install id goes along, since that fixes both the
 * redirect setting and the header, then collects the body in memory under a size cap. Cap,
 * transfer result, HTTP status and document are checked in that order, and a failure in any of
 * them returns before the cache path is touched.
 */
#include "daemon/feed/announcement_client.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

#include "daemon/feed/announcement_document.h"
#include "daemon/store/install_id.h"
#include "platform/app_group/app_group_container.h"
#include "shared/fs/atomic_write.h"
#include "shared/http/https_handle.h"

namespace vantorell::feed {

namespace {

constexpr long kTimeoutSeconds = 10;
constexpr long kMaxRedirects = 3;
constexpr char kInstallIdHeader[] = "X-Orvane-Install-Id: ";

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The cache's folder exists, is a real folder (not a link), is root's and
// has mode 0755, so the signed-in user's application can reach the cache
// and nobody else can change it. A folder another account made or was
// given, or a shared one, is left as it is and the cache is not written.
bool PrepareCacheFolder(const std::string& cache_path, std::string& error) {
  // For "/a/b/feed.json" the folder is "/a/b". A bare file name, or a file directly under the
  // root, has no folder to prepare and passes.
  const size_t slash = cache_path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  return mac::EnsurePrivateFolder(cache_path.substr(0, slash), &error, 0755);
}

bool WriteCache(const std::string& cache_path, const std::string& body, std::string& error) {
  if (!PrepareCacheFolder(cache_path, error)) return false;
  fs::AtomicWriteOptions write;
  write.mode = 0644;  // the application runs as the signed-in user
  write.exact_mode = true;
  fs::AtomicWriteFailure failure;
  if (fs::AtomicWrite(cache_path, body, write, &failure)) return true;
  if (failure.step == fs::AtomicWriteFailure::Step::rename) {
    error = "cannot rename a temporary file over " + cache_path + ": " + std::strerror(failure.error);
  } else {
    error = "cannot write " + cache_path + ": " + std::strerror(failure.error);
  }
  return false;
}

}  // namespace

std::string BuildFeedUserAgent(std::string_view version) {
  return "Orvane/" + std::string(version) + " (macos)";
}

// The closing slash of the prefix pins the whole host. With feed_host "h.test" the prefix is 15
// characters, and the host "h.test.other" fails on the last one, where it has '.' instead of '/'.
// The comparison is exact, so a URL with an explicit port or capitals in the host gets no id
// either.
bool ShouldAttachInstallId(std::string_view url, const FeedRequestOptions& options) {
  if (options.install_id.empty() || !IsValidInstallId(options.install_id)) return false;
  if (options.feed_host.empty()) return false;
  const std::string prefix = "https://" + options.feed_host + "/";
  return url.size() > prefix.size() && url.substr(0, prefix.size()) == prefix;
}

bool FetchAndCache(const std::string& url, const std::string& cache_path, std::string& error,
                   const FeedRequestOptions& options) {
  if (!orvane_http::IsHttpsUrl(url)) {
    error = "feed URL must be https: " + url;
    return false;
  }
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) {
    error = "curl_easy_init failed";
    return false;
  }
  const bool send_install_id = ShouldAttachInstallId(url, options);
  orvane_http::HttpsHandleOptions https;
  https.ca_file = options.ca_file;
  https.total_timeout_seconds = kTimeoutSeconds;
  // A request carrying the install id must not be handed on to another host.
  https.follow_redirects = !send_install_id;
  if (!orvane_http::ConfigureHttpsHandle(handle.get(), https, &error)) return false;

  std::string body;
  // Holds a pointer to `body`, and curl is given a pointer to this object, so both must outlive
  // the transfer.
  orvane_http::CappedBody capped{&body, kMaxFeedBytes, false};
  const std::string user_agent = options.user_agent.empty() ? "Orvane/1.0 macOS" : options.user_agent;
  std::unique_ptr<curl_slist, HeaderListDeleter> headers;
  if (send_install_id) {
    // libcurl does not copy a header list, so `headers` has to stay alive until the transfer ends.
    headers.reset(curl_slist_append(nullptr, (kInstallIdHeader + options.install_id).c_str()));
    if (!headers) {
      error = "cannot build the request headers";
      return false;
    }
  }
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, orvane_http::CappedBodyWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &capped);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(h);
  // Tested before `rc`: a transfer stopped by the write callback would show there only as a
  // general write error, hiding the real reason.
  if (capped.over_cap) {
    error = "feed larger than " + std::to_string(kMaxFeedBytes) + " bytes";
    return false;
  }
  if (rc != CURLE_OK) {
    error = std::string("curl: ") + curl_easy_strerror(rc);
    return false;
  }
  // CURLE_OK says only that the transfer worked. A redirect that was not followed ends here too,
  // for example as "HTTP 302".
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    error = "HTTP " + std::to_string(status);
    return false;
  }
  // Parsed only for the verdict; the snapshot is then dropped and the received bytes are what gets
  // written.
  AnnouncementSnapshot snapshot;
  if (!ParseAnnouncementJson(body, snapshot, error)) return false;
  return WriteCache(cache_path, body, error);
}

}  // namespace vantorell::feed
