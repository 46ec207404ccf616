// A FakeDaemon that keeps a local policy and answers "get_local_policy",
// "set_local_policy" and "get_volumes" by verb, for the policy editor's tests
// and the policy editor driver's. A save is accepted with the next version
// unless a reply is set; a held save is scripted on the FakeDaemon itself.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/FakeDaemon.h"

namespace vantorell::menu::testing {

class PolicyScene {
 public:
  static constexpr const char* kEmptyPolicy =
      R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],"agents":[]})";

  explicit PolicyScene(int64_t version = 4, std::string policy = kEmptyPolicy);

  const std::string& socketPath() const { return daemon_.socketPath(); }
  FakeDaemon& daemon() { return daemon_; }
  // The script every connection plays unless another is queued: answers by
  // verb. Queued before a held one, it lets a read go ahead of it.
  FakeDaemonScript byVerb();

  // The live document ("policy" of get_local_policy) and its version.
  void setLive(int64_t version, std::string policy);
  int64_t liveVersion() const;
  // Every later "get_local_policy" gets this reply instead of the live
  // document (a refusal, say); none: the live document.
  void setReadReply(std::optional<std::string> reply);
  // Every later "set_local_policy" gets this reply; none: accepted, and
  // the live version moves to the next number.
  void setSaveReply(std::optional<std::string> reply);
  // The reply to any other verb (e.g. "list_pickable_processes"); without
  // one it is answered as an unknown command.
  void setReply(const std::string& verb, std::string reply);
  // "get_volumes" answers this document (one JSON object) instead of an error.
  void setVolumesReply(std::string reply);

  // The requests of one verb, in arrival order, without the line feed.
  std::vector<std::string> requestsFor(const std::string& verb) const;

  static std::string VerbOf(const std::string& request);

 private:
  std::string answer(const std::string& request);

  FakeDaemon daemon_;
  mutable std::mutex mu_;
  int64_t version_;
  std::string policy_;
  std::optional<std::string> readReply_;
  std::optional<std::string> saveReply_;
  std::map<std::string, std::string> replies_;
  std::optional<std::string> volumesReply_;
};

}  // namespace vantorell::menu::testing
