// Reads two daemon tables: the watched-process list ("get_watch_applist")
// and the volume table ("get_volumes"). Also the watched-process records and
// the two operations the status model and the AI-tools list run on them.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/VolumesResponse.h"

namespace vantorell::menu {

struct WatchRootInstance {
  int64_t pid = 0;
  uint32_t taskCookie = 0;
  friend bool operator==(const WatchRootInstance&, const WatchRootInstance&) = default;
};

// The key of one live session: a tool and the root process of the session.
struct WatchGroupKey {
  std::string agent;
  std::optional<WatchRootInstance> root;
  friend bool operator==(const WatchGroupKey&, const WatchGroupKey&) = default;
  // By agent text, then keys without a root first, then root pid (signed),
  // then root cookie (unsigned).
  friend bool operator<(const WatchGroupKey& a, const WatchGroupKey& b);
  friend bool operator>(const WatchGroupKey& a, const WatchGroupKey& b) { return b < a; }
  friend bool operator<=(const WatchGroupKey& a, const WatchGroupKey& b) { return !(b < a); }
  friend bool operator>=(const WatchGroupKey& a, const WatchGroupKey& b) { return !(a < b); }
};

struct WatchAppEntry {
  std::string ancestorRoot;
  std::string canonicalName;
  int64_t pid = 0;
  uint32_t taskCookie = 0;
  std::string processPath;
  bool isRoot = false;
  uint64_t addedWallNs = 0;
  std::optional<WatchRootInstance> rootInstance;

  std::string id() const { return std::to_string(pid) + "-" + std::to_string(taskCookie); }

  // One entry per pid, the newest (larger cookie, then later added; a full
  // tie keeps the earlier), in input order.
  static std::vector<WatchAppEntry> newestPerPid(const std::vector<WatchAppEntry>& entries);
  // The sessions whose root is still in the list.
  static std::set<WatchGroupKey> liveSessionKeys(const std::vector<WatchAppEntry>& entries);

  static WatchAppEntry decode(const JsonNode& node);
  friend bool operator==(const WatchAppEntry&, const WatchAppEntry&) = default;
};

struct WatchAppListResponse {
  int64_t schemaVersion = 0;
  std::vector<WatchAppEntry> entries;
  bool truncated = false;  // the daemon left entries out to keep its reply within the cap
  static WatchAppListResponse decode(const JsonNode& node);
  friend bool operator==(const WatchAppListResponse&, const WatchAppListResponse&) = default;
};

// The failures of the two table clients.
class TableClientError : public std::exception {
 public:
  enum class Case { unsupportedSchemaVersion, incompatibleDaemon, parseError, tableUnavailable };
  static TableClientError unsupportedSchemaVersion(int64_t v) { return {Case::unsupportedSchemaVersion, v, {}}; }
  static TableClientError incompatibleDaemon(std::string t) { return {Case::incompatibleDaemon, 0, std::move(t)}; }
  static TableClientError parseError(std::string t) { return {Case::parseError, 0, std::move(t)}; }
  static TableClientError tableUnavailable() { return {Case::tableUnavailable, 0, {}}; }

  Case errorCase() const { return case_; }
  int64_t version() const { return version_; }
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return what_.c_str(); }
  friend bool operator==(const TableClientError& a, const TableClientError& b) {
    return a.case_ == b.case_ && a.version_ == b.version_ && a.text_ == b.text_;
  }

 private:
  TableClientError(Case c, int64_t v, std::string t);
  Case case_;
  int64_t version_;
  std::string text_;
  std::string what_;
};

class WatchAppListClientProtocol {
 public:
  virtual ~WatchAppListClientProtocol() = default;
  virtual WatchAppListResponse fetch() = 0;
};

class WatchAppListClient : public WatchAppListClientProtocol {
 public:
  // tableUnavailable: the daemon knows the list but has none to give now;
  // incompatibleDaemon: it does not know the verb. Other refusals (busy)
  // come as CtlError.
  using Error = TableClientError;
  explicit WatchAppListClient(CtlSending& ctl) : ctl_(ctl) {}
  WatchAppListResponse fetch() override;

 private:
  CtlSending& ctl_;
};

class VolumesClientProtocol {
 public:
  virtual ~VolumesClientProtocol() = default;
  virtual VolumesResponse fetch() = 0;
};

class VolumesClient : public VolumesClientProtocol {
 public:
  using Error = TableClientError;
  explicit VolumesClient(CtlSending& ctl) : ctl_(ctl) {}
  VolumesResponse fetch() override;

 private:
  CtlSending& ctl_;
};

}  // namespace vantorell::menu
