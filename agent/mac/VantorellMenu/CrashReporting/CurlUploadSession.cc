// The production crash-upload transport: one libcurl easy handle per upload,
// set up through the shared HTTPS configuration (https only, also for
// redirects, peer and host verified). Two time limits: an idle one (no byte
// for a while ends it) and an overall one, as for every other HTTPS handle,
// so that a server trickling a byte now and then cannot hold the worker.
#include <curl/curl.h>

#include <memory>
#include <string>

#include "VantorellMenu/CrashReporting/URLSessionProtocol.h"
#include "shared/http/https_handle.h"

namespace vantorell::menu {
namespace {

// The reply body is ignored; reading it into nothing keeps libcurl from
// printing it to standard output.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

class CurlUploadSession final : public URLSessionProtocol {
 public:
  explicit CurlUploadSession(std::string caFile) : caFile_(std::move(caFile)) {}

  CrashUploadResponse uploadCrash(const CrashUploadRequest& request, const std::string& body) override {
    if (!orvane_http::IsHttpsUrl(request.url)) throw CrashUploadError("refusing a non-HTTPS upload address");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) throw CrashUploadError("could not create an HTTP handle");
    orvane_http::HttpsHandleOptions options;
    options.ca_file = caFile_;
    options.total_timeout_seconds = request.totalTimeoutSeconds;
    options.connect_timeout_seconds = request.idleTimeoutSeconds;
    options.quick_exit = true;
    std::string error;
    if (!orvane_http::ConfigureHttpsHandle(handle.get(), options, &error)) throw CrashUploadError(error);

    struct curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
      std::string line = name + ": " + value;
      curl_slist* grown = curl_slist_append(headers, line.c_str());
      if (!grown) {
        curl_slist_free_all(headers);
        throw CrashUploadError("out of memory building headers");
      }
      headers = grown;
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, curl_slist_free_all);

    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.idleTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DiscardBody);

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) throw CrashUploadError(curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return CrashUploadResponse{status != 0, status};
  }

 private:
  std::string caFile_;
};

}  // namespace

std::unique_ptr<URLSessionProtocol> MakeCurlUploadSession(std::string caFile) {
  return std::make_unique<CurlUploadSession>(std::move(caFile));
}

}  // namespace vantorell::menu
