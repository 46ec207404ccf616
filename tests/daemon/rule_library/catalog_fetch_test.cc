// The catalogue download against the fake HTTPS server.
#include "daemon/rule_library/catalog_fetch.h"

#include <curl/curl.h>

#include <thread>

#include <gtest/gtest.h>

#include "tests/support/fake_https_server.h"
#include "tests/support/fake_https_server_suite.h"

namespace {

using namespace vantorell;
using testsupport::FakeAnswer;

// Fetch fills in the options that reach the fake server; a test that needs other options, such as
// no CA or a bad URL, calls FetchCatalog itself.
class CatalogFetch : public testsupport::FakeHttpsServerSuite {
 protected:
  // This hides the base class's static function of the same name, so the base set-up has to be
  // called by hand. libcurl is initialised before it.
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    FakeHttpsServerSuite::SetUpTestSuite();
  }
  // The default cap of 16 bytes is what the size cases are built around.
  CatalogFetchStatus Fetch(const std::string& path, std::string& body, std::string& error, size_t cap = 16,
                           const std::atomic<bool>* cancel = nullptr) {
    CatalogFetchOptions options;
    options.url = server_->base_url() + path;
    options.max_bytes = cap;
    options.timeout_s = 10;
    options.ca_file = server_->ca_file();
    options.cancel = cancel;
    return FetchCatalog(options, body, error);
  }
};

TEST_F(CatalogFetch, ClassifiesEveryAnswerAndNeverFollowsARedirect) {
  // The cap is inclusive: 16 filler bytes against a cap of 16 pass, 17 are too large.
  FakeAnswer exact(200, "");
  exact.filler_bytes = 16;
  FakeAnswer over(200, "");
  over.filler_bytes = 17;
  server_->Script("/ok", {exact});
  server_->Script("/big", {over});
  // The target is a path that answers 200, so following the redirect would show up as kOk and as a
  // second request to /ok.
  server_->Script("/moved", {FakeAnswer(302, "", {{"Location", server_->base_url() + "/ok"}})});
  server_->Script("/broken", {FakeAnswer(500, "{}")});
  struct Case {
    const char* path;
    CatalogFetchStatus status;
    // Null means that the error text is not compared, only the status.
    const char* error;
  } cases[] = {
      {"/ok", CatalogFetchStatus::kOk, ""},
      {"/big", CatalogFetchStatus::kTooLarge, nullptr},
      {"/moved", CatalogFetchStatus::kRedirect, "unexpected redirect (http 302)"},
      {"/missing", CatalogFetchStatus::kNotFound, "no rule library published (http 404)"},
      {"/broken", CatalogFetchStatus::kServerError, "server error (http 500)"},
  };
  for (const Case& c : cases) {
    // Starts with old content to show that a failed fetch empties the body instead of leaving it.
    std::string body = "stale", error;
    EXPECT_EQ(Fetch(c.path, body, error), c.status) << c.path;
    if (c.error) {
      EXPECT_EQ(error, c.error) << c.path;
    }
    EXPECT_EQ(body, c.status == CatalogFetchStatus::kOk ? std::string(16, 'x') : "") << c.path;
  }
  EXPECT_EQ(server_->Requests("/ok").size(), 1u);  // the redirect was not followed

  // Without the test CA the server's certificate is refused.
  CatalogFetchOptions unverified;
  unverified.url = server_->base_url() + "/ok";
  unverified.max_bytes = 16;
  std::string body, error;
  EXPECT_EQ(FetchCatalog(unverified, body, error), CatalogFetchStatus::kNetworkError);
}

TEST_F(CatalogFetch, RefusesAnythingButHttpsBeforeSending) {
  for (std::string url : {std::string("http://127.0.0.1:1/x"), std::string("HTTPS://127.0.0.1/x"), std::string()}) {
    CatalogFetchOptions options;
    options.url = url;
    std::string body, error;
    EXPECT_EQ(FetchCatalog(options, body, error), CatalogFetchStatus::kBadUrl) << url;
    EXPECT_EQ(error, "catalog url must start with https://");
  }
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(CatalogFetch, TheCancelFlagAbortsATransferInProgress) {
  FakeAnswer slow(200, "{}");
  // Shorter than the 10 second timeout set by Fetch, so a cancel that is ignored would end as a
  // normal 200 and fail the test.
  slow.delay_ms = 8000;
  server_->Script("/slow", {slow});
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    // Waits until the server has the request, so the flag is raised during the transfer and not
    // before it.
    server_->WaitForRequests("/slow", 1, std::chrono::seconds(10));
    cancel.store(true);
  });
  std::string body, error;
  EXPECT_EQ(Fetch("/slow", body, error, 16, &cancel), CatalogFetchStatus::kCancelled);
  // The thread uses cancel by reference and must be joined before both go out of scope. The check
  // above is an EXPECT so that this line is still reached when it fails.
  canceller.join();
}

}  // namespace
