// A small world for evaluator tests: a stored local policy, the built-in
// AI tools (plus two test tools), a watched claude-code root and an armed
// evaluator.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "daemon/applist/app_list_evaluator.h"
#include "daemon/applist/init_app_list.h"
#include "daemon/applist/local_policy_store.h"
#include "tests/support/files.h"

namespace vantorell::applist::testing {

inline constexpr uint32_t kConsoleUid = 501;
inline constexpr uint32_t kRootPid = 300;
inline constexpr uint32_t kRootCookie = 11;

using TempDir = testsupport::TempDir;

// The temporary stream closes at the end of its statement, so the JSON is on disk before
// LoadFromDisk reads it. A failed load is reported with EXPECT because ASSERT cannot be used in a
// function that returns a value.
inline std::unique_ptr<LocalPolicyStore> StorePolicy(const TempDir& dir, const std::string& json) {
  const std::string path = dir.path() + "/applist_local_policy.json";
  std::ofstream(path) << json;
  auto store = std::make_unique<LocalPolicyStore>(path);
  EXPECT_TRUE(store->LoadFromDisk()) << json;
  return store;
}

inline InitAppList TestTools() {
  std::vector<AppListEntry> entries = GetBundledInitAppList();
  AppListEntry blocked;
  blocked.name = "blocked-tool";
  blocked.block = true;
  blocked.macos = MacosBlock{};
  entries.push_back(blocked);
  AppListEntry own;
  // Carries the same team id that EvalWorld gives the root guard, so an exec signed with it is
  // expected to be refused as refused_self although the tool is listed.
  own.name = "own-agent";
  own.macos = MacosBlock{"OWNTEAM123", "com.own.agent"};
  entries.push_back(own);
  return InitAppList(std::move(entries));
}

// The watched claude-code root.
inline WatchAppEntry RootEntry() {
  WatchAppEntry root;
  root.pid = kRootPid;
  root.task_cookie = kRootCookie;
  root.process_path = "/usr/local/bin/claude";
  root.ancestor_root = root.canonical_name = "claude-code";
  root.ancestor_chain = {"claude-code"};
  root.argv = "claude --resume";
  root.is_root = true;
  root.root_pid = kRootPid;
  root.root_task_cookie = kRootCookie;
  return root;
}

// Member order matters here: store is built from a file inside dir, so dir must come first. The
// evaluator is given raw pointers to tools, watch and store, so it is declared last and destroyed
// before them.
struct EvalWorld {
  explicit EvalWorld(const std::string& policy_json) : store(StorePolicy(dir, policy_json)), tools(TestTools()) {
    evaluator = std::make_unique<AppListEvaluator>(&tools, &watch, store.get());
    evaluator->SetRootGuard(RootGuardConfig{"OWNTEAM123", kConsoleUid, true});
    evaluator->MarkBootReseedComplete();
    const WatchAppEntry root = RootEntry();
    watch.Add(root);
    WatchAppEntry sentinel = root;
    sentinel.pid = 500;
    // Cookie 0 marks an entry whose real cookie is not known. Table rows reach it with pid 500 and
    // cookie 55, so it has to match by pid alone.
    sentinel.task_cookie = 0;
    sentinel.process_path = "/usr/bin/node";
    sentinel.canonical_name = "node";
    sentinel.ancestor_chain = {"claude-code", "node"};
    sentinel.is_root = false;
    watch.Add(sentinel);
  }

  // An exec by a child of the watched root.
  static FakeEsMessage ChildExec(const std::string& target, std::vector<std::string> args) {
    FakeEsMessage m;
    m.kind = FakeEsMessage::Kind::kExec;
    m.pid = 301;
    // Pid 301 with cookie 21 is not in the watch list; only the parent pair 300 and 11 ties this
    // message to the root.
    m.task_cookie = 21;
    m.ppid = kRootPid;
    m.parent_pid = kRootPid;
    m.parent_task_cookie = kRootCookie;
    m.euid = m.target_euid = kConsoleUid;
    m.exe_path = "/usr/local/bin/claude";
    m.target_path = target;
    m.argv_list = std::move(args);
    // Joins the arguments with single spaces and no leading one: git, push, --force becomes "git
    // push --force".
    for (size_t i = 0; i < m.argv_list.size(); ++i) m.argv += (i ? " " : "") + m.argv_list[i];
    m.working_mode = 1;
    return m;
  }

  // A file operation by the watched root.
  static FakeEsMessage RootFileOp(FakeEsMessage::Kind kind, const std::string& target) {
    FakeEsMessage m;
    m.kind = kind;
    m.pid = kRootPid;
    m.task_cookie = kRootCookie;
    m.ppid = 1;
    m.parent_pid = 1;
    m.parent_task_cookie = 1;
    m.euid = kConsoleUid;
    m.exe_path = "/usr/local/bin/claude";
    m.target_path = target;
    m.working_mode = 1;
    return m;
  }

  TempDir dir;
  std::unique_ptr<LocalPolicyStore> store;
  InitAppList tools;
  WatchAppList watch;
  std::unique_ptr<AppListEvaluator> evaluator;
};

}  // namespace vantorell::applist::testing
