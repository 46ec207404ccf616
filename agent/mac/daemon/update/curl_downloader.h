// The updater's downloader over libcurl: HTTPS only (redirects too), the
// configured CA bundle, a private file created afresh, a hard size cap.
#pragma once

#include <string>

#include "daemon/update/http_downloader.h"

namespace vantorell::update {

class CurlDownloader : public HttpDownloader {
 public:
  // `ca_file`: the extra CA bundle (tls_ca_file); empty = the system store.
  explicit CurlDownloader(std::string ca_file) : ca_file_(std::move(ca_file)) {}
  DownloadResult Download(const std::string& url, const std::string& destination, uint64_t limit,
                          const std::atomic<bool>* stop, uint64_t* bytes_written, std::string* error) override;

 private:
  std::string ca_file_;
};

}  // namespace vantorell::update
