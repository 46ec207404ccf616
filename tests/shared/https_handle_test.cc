#include "shared/http/https_handle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/fake_https_server.h"
#include "tests/support/fake_https_server_suite.h"

namespace {

using testsupport::FakeAnswer;
using testsupport::FakeHttpsServer;

class HttpsHandleTest : public testsupport::FakeHttpsServerSuite {
 protected:
  // What is left of a transfer once its handle is gone. When a transfer fails before any response
  // arrives, status stays 0, so rc has to be checked to learn the reason.
  struct Outcome {
    CURLcode rc = CURLE_OK;
    long status = 0;
    std::string body;
    bool over_cap = false;
  };

  // One GET through a handle set up by ConfigureHttpsHandle.
  static Outcome Get(const std::string& url, orvane_http::HttpsHandleOptions options, std::size_t cap = 1 << 20) {
    Outcome outcome;
    CURL* handle = curl_easy_init();
    std::string error;
    // EXPECT rather than ASSERT: gtest's fatal assertions return without a value, so they don't
    // compile in a function that returns an Outcome.
    EXPECT_TRUE(orvane_http::ConfigureHttpsHandle(handle, options, &error)) << error;
    // The write callback appends through this pointer into outcome.body, so both objects must
    // outlive curl_easy_perform. The over_cap flag is set on this local and has to be copied into
    // the outcome before returning.
    orvane_http::CappedBody body{&outcome.body, cap};
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, orvane_http::CappedBodyWrite);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    outcome.rc = curl_easy_perform(handle);
    // Must come before curl_easy_cleanup, which frees the handle the status is read from.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
    curl_easy_cleanup(handle);
    outcome.over_cap = body.over_cap;
    return outcome;
  }

  // One POST of {"wait_seconds":30} (what a long poll sends) to `path`.
  static Outcome Poll(const std::string& path) {
    Outcome outcome;
    CURL* handle = curl_easy_init();
    orvane_http::ConfigureHttpsHandle(handle, Trusting(), nullptr);
    const std::string url = server_->base_url() + path;
    const char post[] = "{\"wait_seconds\":30}";
    orvane_http::CappedBody body{&outcome.body, 1024};
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Turns the request into a POST. libcurl keeps the pointer without copying the bytes, so the
    // array must live until the transfer ends, and with no size option set the length is taken by
    // strlen.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, post);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, orvane_http::CappedBodyWrite);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    outcome.rc = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
    curl_easy_cleanup(handle);
    return outcome;
  }

  // Options that accept the fake server's certificate. The 20 second limit turns a hung transfer
  // into a failed check instead of a stuck run; it also bounds a poll whose held answer is never
  // released.
  static orvane_http::HttpsHandleOptions Trusting() {
    orvane_http::HttpsHandleOptions options;
    options.ca_file = server_->ca_file();
    options.total_timeout_seconds = 20;
    return options;
  }
};

TEST(HttpsUrl, OnlyAbsoluteHttpsWithAHost) {
  struct Case {
    const char* url;
    bool https;
  } cases[] = {
      {"https://example.test/a", true}, {"HTTPS://example.test", true}, {"https://127.0.0.1:8443", true},
      {"http://example.test", false},   {"https://", false},            {"https:///path", false},
      {"ftp://example.test", false},    {"example.test", false},        {"", false},
      {" https://example.test", false},
  };
  for (const Case& c : cases) EXPECT_EQ(orvane_http::IsHttpsUrl(c.url), c.https) << c.url;
}

TEST_F(HttpsHandleTest, TrustedThroughTheGivenCaOnly) {
  ASSERT_TRUE(server_->Script("/hello", {FakeAnswer{200, "{\"ok\":true}"}}));
  Outcome trusted = Get(server_->base_url() + "/hello", Trusting());
  EXPECT_EQ(trusted.rc, CURLE_OK);
  EXPECT_EQ(trusted.status, 200);
  EXPECT_EQ(trusted.body, "{\"ok\":true}");

  // Without the throwaway CA the system store must refuse the certificate:
  // verification is never off.
  orvane_http::HttpsHandleOptions system_store;
  system_store.total_timeout_seconds = 20;
  // This transfer ends in the TLS handshake, before any HTTP request is sent, so the answer
  // scripted for /hello plays no part in it.
  Outcome untrusted = Get(server_->base_url() + "/hello", system_store);
  EXPECT_EQ(untrusted.rc, CURLE_PEER_FAILED_VERIFICATION);

  // The certificate names 127.0.0.1 and localhost; reaching it under another
  // name fails host verification.
  CURL* handle = curl_easy_init();
  orvane_http::ConfigureHttpsHandle(handle, Trusting(), nullptr);
  std::string url = "https://other.test:" + std::to_string(server_->port()) + "/hello";
  // CURLOPT_RESOLVE takes host:port:address, which points the made-up name at the fake server
  // without asking DNS. With the CA trusted through Trusting(), the name mismatch is what is left
  // to fail.
  std::string resolve_entry = "other.test:" + std::to_string(server_->port()) + ":127.0.0.1";
  curl_slist* resolve = curl_slist_append(nullptr, resolve_entry.c_str());
  curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  std::string sink;
  orvane_http::CappedBody body{&sink, 1024};
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, orvane_http::CappedBodyWrite);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  EXPECT_EQ(curl_easy_perform(handle), CURLE_PEER_FAILED_VERIFICATION);
  curl_easy_cleanup(handle);
  // libcurl refers to the list without copying it, so it is freed only after the handle is cleaned
  // up.
  curl_slist_free_all(resolve);
}

TEST_F(HttpsHandleTest, PlainHttpAndRedirectsAreRefused) {
  // The port is the live HTTPS one, yet the expected code is about the scheme: the URL is turned
  // down as such, not after a failed exchange with the server.
  Outcome plain = Get("http://127.0.0.1:" + std::to_string(server_->port()) + "/hello", Trusting());
  EXPECT_EQ(plain.rc, CURLE_UNSUPPORTED_PROTOCOL);

  // Not needed by the next request, which stops at the 302. It is the target that /moved leads to
  // in the last check, where following is switched on.
  ASSERT_TRUE(server_->Script("/hello", {FakeAnswer{200, "{}"}}));
  ASSERT_TRUE(server_->Script("/moved", {FakeAnswer{302, "", {{"Location", "/hello"}}}}));
  Outcome not_followed = Get(server_->base_url() + "/moved", Trusting());
  EXPECT_EQ(not_followed.rc, CURLE_OK);
  EXPECT_EQ(not_followed.status, 302);

  // Followed on request, but never onto plain HTTP.
  ASSERT_TRUE(server_->Script(
      "/downgrade", {FakeAnswer{302, "", {{"Location", "http://127.0.0.1:" + std::to_string(server_->port())}}}}));
  orvane_http::HttpsHandleOptions following = Trusting();
  following.follow_redirects = true;
  EXPECT_EQ(Get(server_->base_url() + "/downgrade", following).rc, CURLE_UNSUPPORTED_PROTOCOL);
  // The same 302 that was handed back as it stood above now ends in the 200 of /hello, because the
  // relative Location keeps the https scheme. It is the second request for /moved, so the single
  // scripted answer has to serve more than once.
  EXPECT_EQ(Get(server_->base_url() + "/moved", following).status, 200);
}

TEST_F(HttpsHandleTest, BodyCapIsExact) {
  FakeAnswer at_cap;
  at_cap.filler_bytes = 4096;
  ASSERT_TRUE(server_->Script("/big", {at_cap}));
  // A cap equal to the body size passes: 4096 filler bytes against a cap of 4096. The second
  // request lowers the cap to 4095, so a single byte too many is enough to fail.
  Outcome fits = Get(server_->base_url() + "/big", Trusting(), 4096);
  EXPECT_EQ(fits.rc, CURLE_OK);
  EXPECT_EQ(fits.body.size(), 4096u);
  EXPECT_FALSE(fits.over_cap);

  Outcome over = Get(server_->base_url() + "/big", Trusting(), 4095);
  // libcurl reports this code when the write callback does not accept all the bytes it was given.
  // Since other write failures look the same, over_cap is what tells a caller that the size was
  // the cause.
  EXPECT_EQ(over.rc, CURLE_WRITE_ERROR);
  EXPECT_TRUE(over.over_cap);
}

TEST_F(HttpsHandleTest, FakeServerRecordsAndHoldsRequests) {
  FakeAnswer held;
  held.hold = true;
  held.body = "late";
  ASSERT_TRUE(server_->Script("/poll", {held}));
  Outcome released;
  std::thread poller([&] { released = Poll("/poll?x=1"); });
  // Waits until the request has reached the server. If the new script came first, the poll would
  // simply get 201 at once and nothing would have been held.
  ASSERT_TRUE(server_->WaitForRequests("/poll", 1, std::chrono::seconds(20)));
  // Still held: a new script releases it with its first answer.
  ASSERT_TRUE(server_->Script("/poll", {FakeAnswer{201, "now"}}));
  // The poller writes released through a reference, so it may be read only after the join.
  poller.join();
  EXPECT_EQ(released.rc, CURLE_OK);
  EXPECT_EQ(released.status, 201);
  EXPECT_EQ(released.body, "now");

  auto requests = server_->Requests("/poll");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The script was set for "/poll" and the request went to "/poll?x=1": the query is split off
  // before the path is matched, and recorded by itself.
  EXPECT_EQ(requests[0].query, "x=1");
  EXPECT_EQ(requests[0].body, "{\"wait_seconds\":30}");
  // Poll sets no such header; libcurl adds a content type by itself when POSTFIELDS is used.
  EXPECT_TRUE(requests[0].HasHeader("content-type"));
  EXPECT_EQ(server_->Requests("/nothing-here").size(), 0u);
}

// What lets a suite share one server: after a reset it answers as if just
// started, and a request still held from before gets a 404, never an answer
// scripted after the reset.
TEST_F(HttpsHandleTest, FakeServerResetForgetsEverythingAndAnswersHeldRequests) {
  FakeAnswer held;
  held.hold = true;
  ASSERT_TRUE(server_->Script("/poll", {held}));
  ASSERT_TRUE(server_->Script("/kept", {FakeAnswer{200, "kept"}}));
  Outcome released;
  std::thread poller([&] { released = Poll("/poll"); });
  ASSERT_TRUE(server_->WaitForRequests("/poll", 1, std::chrono::seconds(20)));
  ASSERT_TRUE(server_->Reset());
  // Scripted before the join on purpose. If the held request looked up its answer again after the
  // reset, it could pick up this 201, and the 404 check below would catch it.
  ASSERT_TRUE(server_->Script("/poll", {FakeAnswer{201, "next test's"}}));
  poller.join();
  EXPECT_EQ(released.status, 404);

  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_EQ(Get(server_->base_url() + "/kept", Trusting()).status, 404);
  // A new request to the same path does get the 201, which shows that the earlier held one did not
  // use it up.
  Outcome fresh = Poll("/poll");
  EXPECT_EQ(fresh.status, 201);
  EXPECT_EQ(fresh.body, "next test's");
}

}  // namespace
