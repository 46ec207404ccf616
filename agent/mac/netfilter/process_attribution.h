// Attribution of a flow's process to an AI tool by walking its parent chain,
// and the cache of completed walks.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "netfilter/lru_dict.h"
#include "platform/process/process_facts.h"

namespace vantorell::netfilter {

struct ProcStats {
  int32_t pid = 0;
  int32_t ppid = 0;
  std::string comm;
  std::string path;
  bool path_failed = false;
};

class ProcStatsProvider {
 public:
  virtual ~ProcStatsProvider() = default;
  virtual std::optional<ProcStats> Stats(int32_t pid) const = 0;
};

// Process facts from a process table (/proc on Linux, a table in tests).
class LibProcStats final : public ProcStatsProvider {
 public:
  explicit LibProcStats(std::shared_ptr<const mac::IProcessTable> table);
  std::optional<ProcStats> Stats(int32_t pid) const override;

 private:
  std::shared_ptr<const mac::IProcessTable> table_;
};

struct ProcessAttribution {
  int32_t pid = 0;
  uint32_t pidversion = 0;
  std::optional<std::string> ancestor_root;
  std::optional<std::string> canonical_name;
  int chain_depth = 0;
  bool walk_complete = true;
  std::vector<std::string> chain_paths;  // the flow's process first

  bool IsTracked() const { return ancestor_root.has_value(); }
  static ProcessAttribution Untracked(int32_t pid, uint32_t pidversion, int chain_depth,
                                      std::vector<std::string> chain_paths);
  friend bool operator==(const ProcessAttribution&, const ProcessAttribution&) = default;
};

class ParentChainWalker {
 public:
  ParentChainWalker(std::unique_ptr<ProcStatsProvider> stats, int max_depth);
  ProcessAttribution Walk(int32_t pid, uint32_t pidversion) const;
  int max_depth() const { return max_depth_; }

 private:
  std::unique_ptr<ProcStatsProvider> stats_;
  int max_depth_;
};

class PIDAttributionCache {
 public:
  explicit PIDAttributionCache(size_t capacity);
  std::optional<ProcessAttribution> Lookup(int32_t pid, uint32_t pidversion);
  // Keeps only completed walks.
  void Record(const ProcessAttribution& attribution);
  void Invalidate(int32_t pid);
  size_t count();

  static uint64_t KeyOf(int32_t pid, uint32_t pidversion) {
    return static_cast<uint64_t>(static_cast<uint32_t>(pid)) << 32 | pidversion;
  }

 private:
  std::mutex mu_;
  LRUDict<uint64_t, ProcessAttribution> inner_;
};

}  // namespace vantorell::netfilter
