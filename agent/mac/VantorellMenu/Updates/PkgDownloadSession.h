// The size-capped download of an installer package. The cap is enforced
// while the transfer runs: an advertised length over it stops the transfer
// before the body, and a body that runs past it is cut off at cap + 1 bytes.
// Files land, 0600, in a private (0700) folder and belong to the caller.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vantorell::menu {

// Every refusal of the download-and-verify path.
struct UpdateDownloadError : std::runtime_error {
  enum class Kind {
    sizeExceeded,
    signatureInvalid,
    ioError,
    macOSTooOld,
    killSwitchOff,
    daemonUnreachable,
    alreadyDownloading,
    sha256Mismatch
  };
  UpdateDownloadError(Kind k, std::string text = {});
  static UpdateDownloadError sizeExceeded(int64_t bytes);
  static UpdateDownloadError macOSTooOld(std::string required, std::string running);

  Kind kind;
  std::string message;   // signatureInvalid, ioError
  int64_t bytes = 0;     // sizeExceeded
  std::string required;  // macOSTooOld
  std::string running;   // macOSTooOld
};

// The transfer itself failed (connection, TLS, time-out): passed on as is.
struct PkgTransportError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct DownloadedPkg {
  std::string path;
  long httpStatus = 0;  // not examined: an error page fails the digest check
};

class PkgDownloadSession {
 public:
  virtual ~PkgDownloadSession() = default;
  virtual DownloadedPkg downloadPkg(const std::string& url, int64_t sizeCap) = 0;
};

// A host and port that take every request in place of the host the address
// names (a mirror); path and query stay. Empty: the named host.
struct PkgDownloadRoute {
  std::string host;
  int port = 0;
};

class CurlPkgDownloader final : public PkgDownloadSession {
 public:
  using Route = PkgDownloadRoute;

  // `downloadDir` is created 0700 when missing. `caFile` is for test drivers
  // (their throwaway CA); empty trusts the system store.
  explicit CurlPkgDownloader(std::string downloadDir, std::string caFile = {}, long idleTimeoutSeconds = 60,
                             Route route = {});

  DownloadedPkg downloadPkg(const std::string& url, int64_t sizeCap) override;

 private:
  std::string downloadDir_;
  std::string caFile_;
  long idleTimeoutSeconds_;
  Route route_;
};

}  // namespace vantorell::menu
