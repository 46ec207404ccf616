// The fixed vocabulary between Endpoint Security and the daemon: which
// event types the client subscribes to, which are muted for processes the
// evaluator leaves untracked, and how a fresh client is configured.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/endpoint_security/endpoint_security.h"

namespace vantorell::mac {

// The subscription, in subscription order (12 types).
const std::vector<es_event_type_t>& ProductionEsEventTypes();

// The subscription without AUTH_EXEC: a muted process still raises execs.
const std::vector<es_event_type_t>& UntrackedMuteEventTypes();

// Mutes the daemon's own process, then subscribes; 0 on success.
int BuildProductionEsConfig(es_client_t* client);

// Mutes one process for UntrackedMuteEventTypes; the first failure in the
// life of the process is reported on standard error.
int MuteUntrackedProcess(es_client_t* client, const audit_token_t& token);

// "AUTH_EXEC", "AUTH_OPEN", ... for the subscribed types (NOTIFY_EXEC
// included, which the Linux stand-in's process events add), null otherwise.
const char* EventSeqName(es_event_type_t type);

}  // namespace vantorell::mac
