// The enforce-query socket: a local process asks for the organisation's
// access-control verdict on one exec or one file access with a fixed
// binary record, and gets a four-byte reply.
//
// Request: a 6-byte header (kind, access, len1, len2; 16-bit fields in host
// order) followed by two strings of len1 and len2 bytes, no terminators.
// Exec query (kind 1): parent executable, child executable. File query
// (kind 2): process executable, file path. Reply: verdict (0 no objection,
// 1 deny, 2 would deny but not enforcing), governed, the rule id's low 16
// bits (the recorded event carries it whole).
//
// One listener thread serves connections strictly one after another; a
// malformed or silent (200 ms) request is closed without a reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "daemon/core/base/daemon_seams.h"
#include "daemon/core/base/enforcement_event.h"

namespace vantorell {

#pragma pack(push, 1)
struct enforce_req_header {
  uint8_t kind;
  uint8_t access;
  uint16_t len1;
  uint16_t len2;
};
struct enforce_resp {
  uint8_t verdict;
  uint8_t governed;
  uint16_t rule_id;
};
#pragma pack(pop)
static_assert(sizeof(enforce_req_header) == 6);
static_assert(sizeof(enforce_resp) == 4);

inline constexpr uint8_t kEnforceKindExec = 1;
inline constexpr uint8_t kEnforceKindFile = 2;
inline constexpr uint16_t kEnforceMaxStringLength = 4096;

// A query's answer: the four-byte reply, whose rule id is cut to 16 bits,
// and the evaluation's rule id whole, which the recorded event carries.
struct EnforceAnswer {
  enforce_resp reply{0, 0, 0};
  int32_t rule_id = 0;
};

using EnforceQueryFunction =
    std::function<EnforceAnswer(const enforce_req_header& header, const char* first, const char* second)>;
using EnforceEventSink = std::function<void(const EnforcementEvent& record)>;

bool ValidateEnforceHeader(const enforce_req_header& header);
// All zero when `query` is empty.
EnforceAnswer HandleEnforceQuery(const enforce_req_header& header, const char* first, const char* second,
                                 const EnforceQueryFunction& query);
// The event for a non-zero verdict (pid and uid left for the caller), with
// the answer's whole rule id.
EnforcementEvent BuildEnforceEventRecord(const enforce_req_header& header, const char* first, const char* second,
                                         const EnforceAnswer& answer);

class EnforceServer : public IEnforceQueryServer {
 public:
  static constexpr size_t kMaxSocketPath = 103;
  static constexpr int kReceiveTimeoutMs = 200;

  EnforceServer();
  ~EnforceServer() override;
  EnforceServer(const EnforceServer&) = delete;
  EnforceServer& operator=(const EnforceServer&) = delete;

  // Set before Start.
  void SetQueryFunction(EnforceQueryFunction query) { query_ = std::move(query); }
  void SetEventSink(EnforceEventSink sink) { sink_ = std::move(sink); }
  // How long a client may stay silent mid-request (tests shorten it).
  void SetReceiveTimeoutMs(int ms) { receive_timeout_ms_ = ms; }

  // 0, or -1 with a message on standard error.
  int Start(const std::string& path) override;
  void Stop() override;
  bool running() const { return running_.load(); }

  static bool ValidateHeader(const enforce_req_header& header) { return ValidateEnforceHeader(header); }
  EnforceAnswer HandleQuery(const enforce_req_header& header, const char* first, const char* second) const {
    return HandleEnforceQuery(header, first, second, query_);
  }
  static EnforcementEvent BuildEventRecord(const enforce_req_header& header, const char* first, const char* second,
                                           const EnforceAnswer& answer) {
    return BuildEnforceEventRecord(header, first, second, answer);
  }

 private:
  void Listen();
  void Serve(int fd);

  EnforceQueryFunction query_;
  EnforceEventSink sink_;
  int receive_timeout_ms_ = kReceiveTimeoutMs;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> running_{false};
  std::string socket_path_;
  std::thread listener_;
  bool listener_started_ = false;
};

}  // namespace vantorell
