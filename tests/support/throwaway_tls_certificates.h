// The fake HTTPS server's certificates, made in the test process: a
// throwaway P-256 certificate authority (its key is never written) and a
// server certificate it signs for 127.0.0.1 and localhost, valid for two
// days. Making them here costs well under a millisecond; three runs of the
// openssl tool cost a good part of every server start.
#pragma once

#include <string>

namespace testsupport {

// Writes ca.pem, server.pem and server.key (0600) into `dir`; false with
// `error` set when a step fails.
bool WriteThrowawayTlsCertificates(const std::string& dir, std::string* error);

}  // namespace testsupport
