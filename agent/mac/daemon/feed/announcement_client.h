// Fetching the announcements feed into the cache file the application reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorell::feed {

// The feed service's own host: the host of the built-in announcements URL.
inline constexpr std::string_view kFeedServiceHost = "feed.brantova.com";
// The largest feed document accepted.
inline constexpr std::size_t kMaxFeedBytes = 1048576;

struct FeedRequestOptions {
  std::string user_agent;  // empty: "Orvane/1.0 macOS"
  std::string install_id;  // empty: none offered (usage pings off)
  std::string ca_file;     // extra CA bundle (PEM); empty: the system store
  // The only host the install id is ever sent to.
  std::string feed_host = std::string(kFeedServiceHost);
};

// "Orvane/<version> (macos)".
std::string BuildFeedUserAgent(std::string_view version);

// Whether a request to `url` carries the install-id header: a valid id, and
// the URL is https:// on the feed host itself. A mirror or any other host
// gets none.
bool ShouldAttachInstallId(std::string_view url, const FeedRequestOptions& options);

// Fetches the feed at `url` and, when it is a valid feed document, replaces
// `cache_path` with the body exactly as received. False with a one-line
// reason in `error` otherwise; the previous cache file then stays.
bool FetchAndCache(const std::string& url, const std::string& cache_path, std::string& error,
                   const FeedRequestOptions& options);

}  // namespace vantorell::feed
