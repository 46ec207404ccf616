// Flows, verdicts and reports of the content-filter stand-in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/network_extension/flow_uuid.h"

namespace vantorell::mac {

// The platform's minimum system for the source audit token and host-name
// conversion is 13; setting 12 makes every flow arrive without identity.
struct PlatformVersion {
  int macos_major = 13;
  bool AtLeast13() const { return macos_major >= 13; }
};

enum class EndpointKind { kNone, kHost, kOther };

struct RemoteEndpoint {
  EndpointKind kind = EndpointKind::kNone;
  std::string hostname;  // host endpoints only
  std::string port;      // host endpoints only: the port as text
};

struct FilterFlow {
  FlowUuid identifier;
  bool is_socket_flow = true;
  RemoteEndpoint remote_endpoint;
  int socket_protocol = 0;
  std::optional<std::string> remote_hostname;
  std::optional<std::vector<uint8_t>> source_audit_token;
};

struct NewFlowVerdict {
  bool drop = false;
  bool should_report = false;
  static NewFlowVerdict Allow() { return {false, false}; }
  static NewFlowVerdict Drop() { return {true, false}; }
};

// Report events as the platform numbers them.
inline constexpr int kReportEventNewFlow = 1;
inline constexpr int kReportEventDataDecision = 2;
inline constexpr int kReportEventFlowClosed = 3;
inline constexpr int kReportEventStatistics = 4;

struct FilterReport {
  std::optional<FilterFlow> flow;
  int event = 0;
};

// The provider a filter extension implements; the host calls it.
class FilterDataProviderBase {
 public:
  virtual ~FilterDataProviderBase() = default;
  virtual void StartFilter(const std::function<void(std::optional<std::string> error)>& completion) = 0;
  virtual void StopFilter(int reason, const std::function<void()>& completion) = 0;
  virtual NewFlowVerdict HandleNewFlow(const FilterFlow& flow) = 0;
  virtual void HandleReport(const FilterReport& report) = 0;
};

}  // namespace vantorell::mac
