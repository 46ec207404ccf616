// Starts the update installer helper (vantorell-update-helper, a shell script
// installed beside the daemon) and reaps it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantorell::update {

struct InstallerLaunchResult {
  bool launched = false;
  int64_t pid = 0;
  std::string error;
  // Not launched because the helper or a tool failed CheckHelperScript: a
  // fault of this installation that no retry mends.
  bool refused = false;
};

struct HelperLaunchOptions {
  // The helper script; empty: "vantorell-update-helper" beside this process's
  // own executable.
  std::string script_path;
  // Entries added to the helper's environment after PATH (VANTORELL_ROOT, the
  // keys folder); nothing else of the daemon's environment is passed.
  std::vector<std::string> extra_environment;
};

// Empty when `script` may be run as root: an absolute path to a regular file
// that only root may change (fs::CheckRootOnly: root's, writable by nobody
// else, every folder above root's and writable by root only or sticky, no
// link anywhere), and so are the tools it runs from its own folder
// (orvane-pkgutil, orvane-pkgverify, orvane-installer, orvane-bundle-version).
// Otherwise what is wrong: "... not found" for a missing file.
std::string CheckHelperScript(const std::string& script);

// CheckHelperScript of the helper LaunchInstallerHelper would run with
// `options`: empty when it may run.
std::string HelperRefusal(const HelperLaunchOptions& options);

// Spawns "/bin/sh <script> <package> <sha256> <version>" in a session of its
// own, after CheckHelperScript passed (else nothing is run and `error` says
// why), with standard input from /dev/null, default signal dispositions, an
// empty signal mask and the minimal environment. An empty package path or
// version launches nothing (and gives no error text).
InstallerLaunchResult LaunchInstallerHelper(const std::string& package_path, const std::string& sha256,
                                            const std::string& version, const HelperLaunchOptions& options = {});

// Non-blocking reap. True when the helper is gone (or there is nothing to
// wait for); `status` then holds its exit code, 128 + the signal that ended
// it, or -1 when it is not a child of this process. False while it runs.
bool ReapHelperIfExited(long pid, int* status);

// The helper's environment for the daemon: VANTORELL_ROOT when this process
// has one, and the keys folder when one is configured.
std::vector<std::string> HelperEnvironmentFor(const std::string& package_keys_dir);

}  // namespace vantorell::update
