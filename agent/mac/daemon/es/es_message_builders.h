// Turns Endpoint Security messages into the daemon's FakeEsMessage records.
// Plain functions of one message; they copy what the evaluator needs and
// never keep a pointer into the message.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "daemon/applist/eval_results.h"
#include "daemon/applist/fake_es_message.h"
#include "platform/endpoint_security/endpoint_security.h"

namespace vantorell::mac {

// Bytes of a string token; empty for a null or zero-length token.
std::string EsString(const es_string_token_t& token);

// The caller block: pid, ppid, euid, task cookie, parent identity (message
// version 4 and later) and the executable path.
void FillCallerFields(const es_message_t& msg, FakeEsMessage& rec);

std::pair<uint64_t, uint64_t> OperandDevicesOf(const es_message_t& msg, FakeEsMessage::Kind kind);
void FillOperandDevices(const es_message_t& msg, FakeEsMessage& rec);

// Directory without its trailing slashes, "/", then the name.
std::string JoinEsDirAndName(std::string dir, const std::string& name);

uint32_t EsFileModeOrZero(const es_file_t* file);

FakeEsMessage BuildOpenFakeMessage(const es_message_t& msg);
FakeEsMessage BuildUnlinkFakeMessage(const es_message_t& msg);
FakeEsMessage BuildRenameFakeMessage(const es_message_t& msg);
FakeEsMessage BuildTruncateFakeMessage(const es_message_t& msg);
FakeEsMessage BuildMmapFakeMessage(const es_message_t& msg);
FakeEsMessage BuildExchangedataFakeMessage(const es_message_t& msg);
FakeEsMessage BuildLinkFakeMessage(const es_message_t& msg);
FakeEsMessage BuildCloneFakeMessage(const es_message_t& msg);
FakeEsMessage BuildCreateFakeMessage(const es_message_t& msg);
// The exec record: the target is the image after the exec.
FakeEsMessage BuildExecFakeMessage(const es_message_t& msg);
// NOTIFY_FORK (the message must carry a child) and NOTIFY_EXIT records.
FakeEsMessage BuildForkFakeMessage(const es_message_t& msg);
FakeEsMessage BuildExitFakeMessage(const es_message_t& msg);

struct ExecResponseSpec {
  bool deny = false;
  bool cache = false;
};
ExecResponseSpec MakeExecResponseSpec(const applist::AppListExecResult& result);

}  // namespace vantorell::mac
