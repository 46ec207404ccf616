// The daemon's pull of the announcements feed: the request options from the
// update settings (user agent, install id while usage pings are on), then
// the fetch into the cache file.
#pragma once

#include <mutex>
#include <string>

#include "daemon/core/base/daemon_seams.h"
#include "daemon/feed/announcement_client.h"

namespace vantorell {

// The daemon's own version, as the feed sees it.
inline constexpr const char kFeedDaemonVersion[] = "1.3.0";

// User agent always; the install id only while usage pings are on and an
// install-id path is configured (created there on first use).
feed::FeedRequestOptions MakeFeedRequestOptions(const UpdateSettings& settings, const FeedSource& source);

class FeedPuller {
 public:
  void Configure(const FeedSource& source);
  // False with a one-line reason when the feed could not be fetched or cached.
  bool Pull(const UpdateSettings& settings, std::string& detail);

 private:
  std::mutex mutex_;
  FeedSource source_;  // guarded by mutex_
  bool configured_ = false;  // guarded by mutex_
};

}  // namespace vantorell
