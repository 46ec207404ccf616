// The simulated flow source of the Linux build: flows and reports arrive as
// JSON lines, one verdict (or report acknowledgement) line goes back per
// input line. The format is described in platform/network_extension/README.md.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/network_extension/filter_flow.h"
#include "platform/network_extension/filter_provider_host.h"
#include "platform/process/process_facts.h"

namespace vantorell::netfilter {

struct FlowSourceMessage {
  enum class Kind { kFlow, kReport } kind = Kind::kFlow;
  mac::FilterFlow flow;
  bool report_has_flow = true;
  int report_event = 0;
};

// Parses one input line; nothing (with `error`) when it is not a message. A
// "pid" given without "pidversion" takes the process's task cookie from
// `processes` (when given).
std::optional<FlowSourceMessage> ParseFlowSourceLine(std::string_view line, std::string* error,
                                                     const mac::IProcessTable* processes = nullptr);

// Runs one input line through the host and returns the output line (no
// trailing newline).
std::string HandleFlowSourceLine(mac::FilterProviderHost& host, std::string_view line,
                                 const mac::IProcessTable* processes = nullptr);

// A process table from a JSON array of {"pid","ppid","comm","path",
// "task_cookie"} objects; nothing (with `error`) when malformed.
std::shared_ptr<mac::ListedProcessTable> LoadProcessTableJson(std::string_view text, std::string* error);

}  // namespace vantorell::netfilter
