/*
 * Fetches one package over HTTPS into a fresh temporary file and hands its path to the caller only
 * after the transfer, the size checks and the flush to disk have succeeded. libcurl feeds the body
 * to a write callback, which shares a Sink with downloadPkg: the callback records why it stopped,
 * and downloadPkg turns that into the right exception once the transfer returns. A scope guard
 * removes the file on every earlier exit.
 */
#include "VantorellMenu/Updates/PkgDownloadSession.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shared/http/https_handle.h"

namespace vantorell::menu {
namespace {

struct Sink {
  int fd = -1;
  int64_t cap = 0;
  int64_t written = 0;
  bool capExceeded = false;
  bool writeFailed = false;
};

// Runs for each chunk of body. Returning anything but the chunk's size makes libcurl abort, so the
// flags in the Sink tell a cap stop from a disk error.
size_t WriteCapped(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<Sink*>(target);
  const size_t n = size * count;
  // Tested before writing, so the file never grows past the cap. With cap 100 and 90 bytes
  // written, a chunk of 16 gives 106 and none of it is stored.
  if (sink->written + static_cast<int64_t>(n) > sink->cap) {
    sink->capExceeded = true;
    return 0;  // libcurl stops the transfer
  }
  size_t done = 0;
  // write may take only part of the chunk, so the loop goes on from what is done.
  while (done < n) {
    ssize_t w = ::write(sink->fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      sink->writeFailed = true;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  sink->written += static_cast<int64_t>(n);
  return n;
}

}  // namespace

// The base class is initialised before the members, so text is still whole when it is read here
// and is moved from only afterwards.
UpdateDownloadError::UpdateDownloadError(Kind k, std::string text)
    : std::runtime_error(text.empty() ? "update download refused" : text), kind(k), message(std::move(text)) {}

UpdateDownloadError UpdateDownloadError::sizeExceeded(int64_t count) {
  UpdateDownloadError e(Kind::sizeExceeded, "package larger than allowed");
  e.bytes = count;
  return e;
}

UpdateDownloadError UpdateDownloadError::macOSTooOld(std::string required, std::string running) {
  UpdateDownloadError e(Kind::macOSTooOld, "macOS " + required + " or later required; running " + running);
  e.required = std::move(required);
  e.running = std::move(running);
  return e;
}

CurlPkgDownloader::CurlPkgDownloader(std::string downloadDir, std::string caFile, long idleTimeoutSeconds, Route route)
    : downloadDir_(std::move(downloadDir)),
      caFile_(std::move(caFile)),
      idleTimeoutSeconds_(idleTimeoutSeconds),
      route_(std::move(route)) {}

DownloadedPkg CurlPkgDownloader::downloadPkg(const std::string& url, int64_t sizeCap) {
  if (!orvane_http::IsHttpsUrl(url)) throw PkgTransportError("refusing a non-HTTPS package address");
  if (::mkdir(downloadDir_.c_str(), 0700) != 0 && errno != EEXIST)
    throw PkgTransportError("cannot create the download folder: " + std::string(std::strerror(errno)));
  struct stat dirInfo {};
  // An existing folder is accepted too, so it is examined here. lstat does not follow a symbolic
  // link, which therefore fails the folder test, as does any group or other permission bit.
  if (::lstat(downloadDir_.c_str(), &dirInfo) != 0 || !S_ISDIR(dirInfo.st_mode) || dirInfo.st_uid != ::geteuid() ||
      (dirInfo.st_mode & 0077) != 0)
    throw PkgTransportError("the download folder is not a private folder of this user");

  std::string path = downloadDir_ + "/pkg-XXXXXX";
  Sink sink;
  sink.fd = ::mkstemp(path.data());  // 0600
  if (sink.fd < 0) throw PkgTransportError("cannot create the download file: " + std::string(std::strerror(errno)));
  sink.cap = sizeCap;
  // Declared after the file exists, so it closes and deletes it on any throw below. Setting fd to
  // -1 hands the closing over, and setting keep leaves the file to the caller.
  struct Cleanup {
    Sink& sink;
    const std::string& path;
    bool keep = false;
    ~Cleanup() {
      if (sink.fd >= 0) ::close(sink.fd);
      if (!keep) ::unlink(path.c_str());
    }
  } cleanup{sink, path};

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) throw PkgTransportError("could not create an HTTP handle");
  orvane_http::HttpsHandleOptions options;
  options.ca_file = caFile_;
  options.total_timeout_seconds = 0;  // idle limit below: a slow, moving download is never cut
  options.connect_timeout_seconds = idleTimeoutSeconds_;
  options.follow_redirects = true;  // kept on HTTPS by the shared set-up
  std::string error;
  if (!orvane_http::ConfigureHttpsHandle(handle.get(), options, &error)) throw PkgTransportError(error);
  CURL* h = handle.get();
  std::string target = url;
  // Only host and port are replaced; the https scheme checked above stays in the rewritten
  // address.
  if (!route_.host.empty()) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parts(curl_url(), curl_url_cleanup);
    char* rewritten = nullptr;
    const std::string port = std::to_string(route_.port);
    if (!parts || curl_url_set(parts.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_set(parts.get(), CURLUPART_HOST, route_.host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(parts.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parts.get(), CURLUPART_URL, &rewritten, 0) != CURLUE_OK)
      throw PkgTransportError("cannot route the package address");
    target = rewritten;
    curl_free(rewritten);
  }
  curl_easy_setopt(h, CURLOPT_URL, target.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteCapped);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // An advertised length over the cap ends the transfer before the body.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sizeCap));
  // Together with the next option, this aborts a transfer that stays below 1 byte per second for
  // the whole idle time.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, idleTimeoutSeconds_);

  const CURLcode rc = curl_easy_perform(h);
  curl_off_t advertised = -1;
  curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &advertised);
  // Comes before the general rc test, because a stop by the callback reaches us as a plain write
  // error. Without an advertised length, a cap of 100 is reported as 101 bytes.
  if (rc == CURLE_FILESIZE_EXCEEDED || sink.capExceeded || (advertised >= 0 && advertised > sizeCap))
    throw UpdateDownloadError::sizeExceeded(advertised > sizeCap ? static_cast<int64_t>(advertised) : sizeCap + 1);
  if (sink.writeFailed) throw PkgTransportError("could not write the download: " + std::string(std::strerror(errno)));
  if (rc != CURLE_OK) throw PkgTransportError(curl_easy_strerror(rc));
  if (::fsync(sink.fd) != 0 || ::close(sink.fd) != 0) {
    sink.fd = -1;
    throw PkgTransportError("could not finish the download file");
  }
  sink.fd = -1;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  cleanup.keep = true;
  return DownloadedPkg{path, status};
}

}  // namespace vantorell::menu
