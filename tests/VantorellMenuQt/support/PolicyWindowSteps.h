// Steps the end-to-end tests of the policy window take on the real daemon:
// one status poll (a development tree leaves them to the test), a save made
// by another program straight to the daemon, and a rule added to the draft.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "VantorellMenu/Models/LocalPolicy.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "support/DaemonScene.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu::testing {

// One status poll, published.
inline void PollOnce(MainWindow* window) {
  bool polled = false;
  window->model().statusVM().fetchStatus([&] { polled = true; });
  ASSERT_TRUE(WaitFor([&] { return polled; }, std::chrono::seconds(20)));
}

// Saves `policy` over the stored version `expected` as another program would,
// with the right `password` obtains.
inline ::testing::AssertionResult SaveFromOrvanectl(testsupport::RealDaemon& daemon, const char* policy, int expected,
                                                    const std::string& password) {
  const std::string path = daemon / "from-orvanectl.json";
  testsupport::WriteFileText(path, policy);
  const auto set = daemon.Ctl({"--authorize", "--password-stdin", "--authority-socket", daemon.authority_socket(),
                               "set-local-policy", "--file", path, "--expected-version", std::to_string(expected)},
                              password + "\n");
  if (set.exit_code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << set.out << set.err;
}

// A deny rule of the user's, "one-more", for a draft.
inline FileRule OneMoreDenyFile() {
  FileRule rule;
  rule.id = "one-more";
  rule.path = "/tmp/one-more/**";
  rule.action = RuleAction::deny;
  return rule;
}

}  // namespace vantorell::menu::testing
