/*
 * Supplies an event store that keeps nothing, for use where a real one cannot be had. Opening,
 * configuration and cached-policy calls answer with one fixed error code, the writer can be
 * neither created nor started, and events are dropped. It has no state, so the order of calls
 * makes no difference.
 */
#include "daemon/core/base/daemon_store_seam.h"

namespace vantorell {

namespace {

class UnavailableEventStore : public IDaemonEventStore {
 public:
  static constexpr int kCantOpen = 14;  // SQLITE_CANTOPEN
  int Open(const std::string&) override { return kCantOpen; }
  void Close() override {}
  // The output argument is left untouched here and in the loads below, so read it only after
  // checking the returned code.
  int GetConfig(const std::string&, std::string&) override { return kCantOpen; }
  int SetConfig(const std::string&, const std::string&) override { return kCantOpen; }
  int LoadCachedPolicy(CachedPolicyTexts&) override { return kCantOpen; }
  int LoadCachedOverride(std::string&, int32_t&) override { return kCantOpen; }
  int CountLegacyAmbiguousLocalRows(long long&) override { return kCantOpen; }
  // The sink is discarded and never called, as no row is ever stored.
  void SetStoredRowSink(std::function<void(const std::string&)>) override {}
  bool CreateWriter(size_t) override { return false; }
  void SetWriterRetentionOverride(int32_t, int64_t) override {}
  int StartWriter() override { return -1; }
  void StopWriter() override {}
  bool HasWriter() const override { return false; }
  void EnqueueEvent(const EnforcementEvent&, int) override {}
  int64_t InsertEventNow(const EnforcementEvent&, int) override { return 0; }
  int64_t InsertEventOffStream(const EnforcementEvent&, int) override { return 0; }
};

}  // namespace

std::unique_ptr<IDaemonEventStore> MakeUnavailableEventStore() {
  return std::make_unique<UnavailableEventStore>();
}

}  // namespace vantorell
