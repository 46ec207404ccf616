/*
 * Asks the daemon for its built-in list, decodes the reply and checks the schema version before
 * handing it on. Decoding failures become this client's own Error, while a failed send or a
 * refusal passes through as it was thrown.
 */
#include "VantorellMenu/CtlClient/InitAppListClient.h"

#include "VantorellMenu/CtlClient/DaemonReply.h"

namespace vantorell::menu {

InitAppListResponse InitAppListResponse::decode(const JsonNode& n) {
  n.requireObject();
  InitAppListResponse r;
  r.schemaVersion = n.req<int64_t>("schema_version");
  r.daemonEpochNs = n.req<uint64_t>("daemon_epoch_ns");
  r.entries = n.req<std::vector<BundledAgent>>("entries");
  return r;
}

InitAppListClient::Error::Error(Case c, int64_t v, std::string t) : case_(c), version_(v), text_(std::move(t)) {
  what_ = case_ == Case::unsupportedSchemaVersion ? "unsupported schema version " + std::to_string(version_)
                                                  : "parse error: " + text_;
}

InitAppListResponse InitAppListClient::fetch() {
  std::string text = ctl_.send(CtlRequest::forVerb(protocol::CtlVerb::get_init_applist));
  InitAppListResponse reply;
  try {
    // The record has no ok or code member, so a refusal leaves here as a CtlError and is not
    // turned into a parse error.
    reply = DecodeDaemonReply<InitAppListResponse>(text);
  } catch (const DecodingError& e) {
    throw Error::parseError(e.what());
  }
  // Checked after decoding, so a reply of another version that lacks a required member is reported
  // as parseError, not as an unsupported version.
  if (reply.schemaVersion != 1) throw Error::unsupportedSchemaVersion(reply.schemaVersion);
  return reply;
}

}  // namespace vantorell::menu
