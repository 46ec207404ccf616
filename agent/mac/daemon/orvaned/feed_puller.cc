/*
 * Builds the request from the current settings and a stored source, then fetches the feed into the
 * cache file. Pull fails with a reason until Configure has run.
 */
#include "daemon/orvaned/feed_puller.h"

#include "daemon/store/install_id.h"

namespace vantorell {

feed::FeedRequestOptions MakeFeedRequestOptions(const UpdateSettings& settings, const FeedSource& source) {
  feed::FeedRequestOptions options;
  options.user_agent = feed::BuildFeedUserAgent(kFeedDaemonVersion);
  options.ca_file = source.ca_file;
  // Tested before the call because the call may create the id: with pings off, none is made.
  if (settings.usage_ping_enabled && !source.install_id_path.empty()) {
    options.install_id = GetOrCreateInstallId(source.install_id_path);
  }
  return options;
}

void FeedPuller::Configure(const FeedSource& source) {
  std::lock_guard<std::mutex> lock(mutex_);
  source_ = source;
  configured_ = true;
}

bool FeedPuller::Pull(const UpdateSettings& settings, std::string& detail) {
  FeedSource source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!configured_) {
      detail = "feed source not configured";
      return false;
    }
    // Copied so the fetch runs without the lock; a Configure meanwhile applies to the next pull.
    source = source_;
  }
  return feed::FetchAndCache(source.url, source.cache_path, detail, MakeFeedRequestOptions(settings, source));
}

}  // namespace vantorell
