// Fetches one update package to a file. The updater owns one; tests give it
// the real libcurl one against the fake HTTPS server.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "daemon/update/update_retry.h"

namespace vantorell::update {

class HttpDownloader {
 public:
  virtual ~HttpDownloader() = default;
  // Downloads `url` to `destination`, refusing more than `limit` bytes; gives
  // up soon after `*stop` turns true. Only a complete body is ever left at
  // `destination`.
  virtual DownloadResult Download(const std::string& url, const std::string& destination, uint64_t limit,
                                  const std::atomic<bool>* stop, uint64_t* bytes_written, std::string* error) = 0;
};

}  // namespace vantorell::update
