/*
 * Runs a Python HTTPS server as a child process and steers it over the same TLS port the tests
 * use. Start makes a temporary folder with certificates, spawns the script, polls for the port
 * file and sends one control request before handing the object out. Afterwards Script, Requests,
 * ClearRequests and Reset all go through Control, which makes one blocking libcurl request to a
 * path under /__fake__/. The folder and the process belong to the object and go with it.
 */
#include "tests/support/fake_https_server.h"

#include <curl/curl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>

#include "shared/encoding/base64/base64.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/throwaway_tls_certificates.h"

#ifndef FAKE_HTTPS_SERVER_SCRIPT
#error "FAKE_HTTPS_SERVER_SCRIPT must name tests/support/fake_https_server.py"
#endif

namespace testsupport {

namespace {

// libcurl aborts the transfer when the callback returns anything but the size it was given. The
// data is not null-terminated, hence the explicit length.
std::size_t AppendReply(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

bool ReadPort(const std::string& dir, int* port) {
  std::string text = ReadFileText(dir + "/port");
  if (text.empty()) return false;
  *port = std::atoi(text.c_str());
  // atoi gives 0 for text that is no number, so such a file counts as not ready and polling goes
  // on.
  return *port > 0;
}

}  // namespace

std::string RecordedRequest::Header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    // The comparison is exact, so a name with capitals in it finds nothing among lower-case
    // headers.
    if (name == lower_name) return value;
  }
  return {};
}

bool RecordedRequest::HasHeader(std::string_view lower_name) const {
  for (const auto& header : headers) {
    if (header.first == lower_name) return true;
  }
  return false;
}

std::unique_ptr<FakeHttpsServer> FakeHttpsServer::Start(std::string* error) {
  std::unique_ptr<FakeHttpsServer> server(new FakeHttpsServer());
  // Set before any step that can fail, so an early return lets the destructor remove the folder;
  // pid_ is still -1 then and no kill is tried.
  server->dir_ = MakeTempDir("/tmp/fake-https.");
  if (!WriteThrowawayTlsCertificates(server->dir_, error)) return nullptr;
  SpawnSpec spec;
  spec.args = {"/usr/bin/python3", FAKE_HTTPS_SERVER_SCRIPT, "--dir", server->dir_};
  spec.stderr_path = server->dir_ + "/stderr";
  // Keeps the test's own sockets and pipes from staying open in the long-lived server.
  spec.close_inherited = true;
  server->pid_ = SpawnChild(spec);
  if (server->pid_ < 0) {
    if (error) *error = "could not start /usr/bin/python3";
    return nullptr;
  }
  int port = 0;
  // The child's exit also ends the poll, so a script that crashes at once does not cost the full
  // 30 seconds. Even exit code 0 counts, as the optional then holds a value. `port` stays 0 in
  // that case and the check below reports the child's stderr.
  bool listening = PollUntil(
      [&] { return ReadPort(server->dir_, &port) || WaitChildExit(server->pid_, std::chrono::milliseconds(0)); },
      std::chrono::seconds(30));
  if (!listening || port <= 0) {
    if (error) *error = "fake HTTPS server did not start: " + ReadFileText(server->dir_ + "/stderr");
    return nullptr;
  }
  server->port_ = port;
  std::string reply;
  // A port file alone does not prove that the certificate chain verifies; this round trip does.
  if (!server->Control("POST", "/__fake__/clear", "{}", &reply)) {
    if (error) *error = "fake HTTPS server does not answer over TLS";
    return nullptr;
  }
  return server;
}

FakeHttpsServer::~FakeHttpsServer() {
  // The process goes first, since it works in the folder removed next.
  if (pid_ > 0) KillChild(pid_);
  if (!dir_.empty()) RemoveTree(dir_);
}

std::string FakeHttpsServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string FakeHttpsServer::ca_file() const { return dir_ + "/ca.pem"; }

// True only for a completed transfer with status 200. Any method but "POST" is sent as libcurl's
// default GET, without the body.
bool FakeHttpsServer::Control(const std::string& method, const std::string& path, const std::string& body,
                              std::string* reply) const {
  CURL* handle = curl_easy_init();
  if (!handle) return false;
  std::string url = base_url() + path;
  std::string ca = ca_file();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // Verification stays on, against the throwaway CA.
  curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendReply);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, reply);
  if (method == "POST") {
    // libcurl does not copy this buffer, so `body` must live until the perform call returns; the
    // explicit size lets it hold zero bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  CURLcode rc = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(handle);
  return rc == CURLE_OK && status == 200;
}

bool FakeHttpsServer::Script(const std::string& path, std::vector<FakeAnswer> answers) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> out(text);
  out.StartObject();
  out.Key("path");
  out.String(path.c_str(), static_cast<rapidjson::SizeType>(path.size()));
  out.Key("answers");
  out.StartArray();
  for (const FakeAnswer& answer : answers) {
    out.StartObject();
    out.Key("status");
    out.Int(answer.status);
    // Base64 carries arbitrary body bytes through JSON, which holds only text.
    std::string body = vantorell::base64::Encode(answer.body);
    out.Key("body_b64");
    out.String(body.c_str(), static_cast<rapidjson::SizeType>(body.size()));
    out.Key("headers");
    out.StartArray();
    for (const auto& [name, value] : answer.headers) {
      out.StartArray();
      out.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
      out.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
      out.EndArray();
    }
    out.EndArray();
    out.Key("delay_ms");
    out.Int(answer.delay_ms);
    out.Key("filler_bytes");
    out.Uint64(answer.filler_bytes);
    out.Key("hold");
    out.Bool(answer.hold);
    out.EndObject();
  }
  out.EndArray();
  out.EndObject();
  std::string reply;
  return Control("POST", "/__fake__/script", text.GetString(), &reply);
}

std::vector<RecordedRequest> FakeHttpsServer::Requests(const std::string& path) const {
  std::vector<RecordedRequest> requests;
  std::string reply;
  // A failed fetch and an unreadable reply both give an empty list, just like no requests at all.
  if (!Control("GET", "/__fake__/requests", "", &reply)) return requests;
  rapidjson::Document doc;
  doc.Parse(reply.c_str(), reply.size());
  if (doc.HasParseError() || !doc.IsArray()) return requests;
  for (const auto& item : doc.GetArray()) {
    RecordedRequest request;
    request.path = item["path"].GetString();
    if (!path.empty() && request.path != path) continue;
    request.method = item["method"].GetString();
    request.query = item["query"].GetString();
    for (const auto& header : item["headers"].GetArray()) {
      request.headers.emplace_back(header[0].GetString(), header[1].GetString());
    }
    vantorell::base64::Decode(item["body_b64"].GetString(), request.body);
    requests.push_back(std::move(request));
  }
  return requests;
}

bool FakeHttpsServer::WaitForRequests(const std::string& path, std::size_t count,
                                      std::chrono::milliseconds limit) const {
  // Each poll fetches the whole record anew. More than `count` requests also pass, and a count of
  // 0 passes at once. `limit` is checked between fetches, so a slow fetch can overrun it.
  return PollUntil([&] { return Requests(path).size() >= count; }, limit, std::chrono::milliseconds(5));
}

void FakeHttpsServer::ClearRequests() {
  std::string reply;
  Control("POST", "/__fake__/clear", "{}", &reply);
}

bool FakeHttpsServer::Reset() {
  std::string reply;
  return Control("POST", "/__fake__/reset", "{}", &reply);
}

}  // namespace testsupport
