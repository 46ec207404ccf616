// A fake HTTPS server for tests of everything that talks to a server (the
// management server, feeds, the rule catalogue, update downloads): HTTPS on
// 127.0.0.1 with a certificate from a throwaway CA made when it starts (no key
// is kept anywhere), answers scripted per path, long polls held, and every
// request recorded. The server itself is tests/support/fake_https_server.py.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct FakeAnswer {
  FakeAnswer() = default;
  FakeAnswer(int status_code, std::string body_text,
             std::vector<std::pair<std::string, std::string>> extra_headers = {})
      : status(status_code), body(std::move(body_text)), headers(std::move(extra_headers)) {}

  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;
  // When above 0 the body is this many 'x' bytes (tests of size limits).
  std::size_t filler_bytes = 0;
  // Holds the request open until Script() is called again for this path (then
  // the new script's first answer is sent) or the request's JSON
  // "wait_seconds" (else 60 s) passes (then this answer is sent).
  bool hold = false;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-case
  std::string body;
  // The value of the first header of that (lower-case) name, or "".
  std::string Header(std::string_view lower_name) const;
  bool HasHeader(std::string_view lower_name) const;
};

class FakeHttpsServer {
 public:
  // Makes the throwaway CA and server certificate, starts the server on a free
  // loopback port and waits until it answers. nullptr with `error` set when it
  // cannot start.
  static std::unique_ptr<FakeHttpsServer> Start(std::string* error = nullptr);
  ~FakeHttpsServer();
  FakeHttpsServer(const FakeHttpsServer&) = delete;
  FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

  std::string base_url() const;  // "https://127.0.0.1:<port>"
  int port() const { return port_; }
  std::string ca_file() const;   // the throwaway CA (PEM), for tls_ca_file

  // Answers for `path` (without query), used in order; the last one repeats.
  // An unscripted path answers 404 "{}". Returns false when the server could
  // not be reached.
  bool Script(const std::string& path, std::vector<FakeAnswer> answers);
  // Requests in arrival order; "" = every path.
  std::vector<RecordedRequest> Requests(const std::string& path = "") const;
  bool WaitForRequests(const std::string& path, std::size_t count, std::chrono::milliseconds limit) const;
  void ClearRequests();
  // Forgets every script and recorded request and answers the requests it
  // holds 404, so one server started for a whole suite meets each test as
  // freshly started. False when the server could not be reached.
  bool Reset();

 private:
  FakeHttpsServer() = default;
  bool Control(const std::string& method, const std::string& path, const std::string& body,
               std::string* reply) const;

  std::string dir_;
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
