// A test suite's one fake HTTPS server. Starting the server's process costs
// more than most tests wait, so a suite starts one and resets it before each
// test: every test meets it as just started (no scripts, no requests).
//
// Derive the fixture from FakeHttpsServerSuite and use `server_`. A fixture
// with its own SetUp calls FakeHttpsServerSuite::SetUp() first and returns on
// a fatal failure; one with its own SetUpTestSuite calls this one's.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/fake_https_server.h"

namespace testsupport {

class FakeHttpsServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    started_ = FakeHttpsServer::Start(&start_error_);
    server_ = started_.get();
  }
  static void TearDownTestSuite() {
    server_ = nullptr;
    started_.reset();
  }
  void SetUp() override {
    ASSERT_NE(server_, nullptr) << "the fake HTTPS server did not start: " << start_error_;
    ASSERT_TRUE(server_->Reset());
  }

  // Suites run one after another, so one slot serves every suite of a binary.
  static inline FakeHttpsServer* server_ = nullptr;

 private:
  static inline std::unique_ptr<FakeHttpsServer> started_;
  static inline std::string start_error_;
};

}  // namespace testsupport
