/*
 * Builds a CA and a server certificate in memory with OpenSSL and writes them as PEM files. The CA
 * comes first because its name, key and key identifier go into the server certificate. Any failed
 * step stops the work with a message, and the smart pointers free what was already made.
 */
#include "tests/support/throwaway_tls_certificates.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace testsupport {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key NewKey() { return Key(EVP_EC_gen("P-256"), EVP_PKEY_free); }

// Parses `value` in OpenSSL's configuration syntax. The context supplies both certificates because
// "hash" is computed from the subject's key and "keyid" is taken from the issuer.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

// A certificate for `key` named `common_name`, issued by `issuer` (null:
// self-signed) and signed with `signing_key`, with `extensions` (nid, value).
Cert MakeCertificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* signing_key,
                     std::initializer_list<std::pair<int, const char*>> extensions) {
  Cert cert(X509_new(), X509_free);
  // Version numbers count from zero, so 2 means X.509 v3, which extensions require. Validity
  // starts 60 seconds in the past, so a small clock difference does not make the certificate "not
  // yet valid".
  if (!cert || X509_set_version(cert.get(), 2) != 1 ||
      ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600) == nullptr ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return Cert(nullptr, X509_free);
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name), -1,
                                 -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) != 1) {
    return Cert(nullptr, X509_free);
  }
  // A self-signed certificate is its own issuer in the extension context too.
  X509* issuer_cert = issuer ? issuer : cert.get();
  // Extensions come after the public key, which "hash" reads, and before the signature, which
  // covers them.
  for (const auto& [nid, value] : extensions) {
    if (!AddExtension(cert.get(), issuer_cert, nid, value)) return Cert(nullptr, X509_free);
  }
  // X509_sign returns the signature's size, so 0 is the failure value.
  if (X509_sign(cert.get(), signing_key, EVP_sha256()) == 0) return Cert(nullptr, X509_free);
  return cert;
}

// Writes `cert` when it is given, otherwise `key` without encryption. A symbolic link as the last
// part of `path` is refused.
bool WritePem(const std::string& path, mode_t mode, X509* cert, EVP_PKEY* key) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  FILE* out = ::fdopen(fd, "w");
  if (out == nullptr) {
    ::close(fd);
    return false;
  }
  const bool written = cert ? PEM_write_X509(out, cert) == 1
                            : PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose comes first so the stream is closed even after a failed write; its result counts
  // because buffered data may reach the file only then.
  return std::fclose(out) == 0 && written;
}

}  // namespace

bool WriteThrowawayTlsCertificates(const std::string& dir, std::string* error) {
  auto fail = [error](const char* what) {
    if (error) *error = std::string("throwaway TLS certificates: ") + what;
    return false;
  };
  Key ca_key = NewKey();
  Key server_key = NewKey();
  if (!ca_key || !server_key) return fail("key generation failed");
  Cert ca = MakeCertificate(ca_key.get(), "Orvane test CA (throwaway)", 1, nullptr, ca_key.get(),
                            {{NID_basic_constraints, "critical,CA:TRUE"},
                             {NID_key_usage, "critical,keyCertSign,cRLSign"},
                             {NID_subject_key_identifier, "hash"}});
  if (!ca) return fail("CA certificate failed");
  // "keyid:always" fails unless the issuer has a subject key identifier, so the CA's "hash"
  // extension above must stay.
  Cert server = MakeCertificate(server_key.get(), "127.0.0.1", 2, ca.get(), ca_key.get(),
                                {{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                 {NID_basic_constraints, "CA:FALSE"},
                                 {NID_ext_key_usage, "serverAuth"},
                                 {NID_authority_key_identifier, "keyid:always"}});
  if (!server) return fail("server certificate failed");
  if (!WritePem(dir + "/ca.pem", 0644, ca.get(), nullptr) || !WritePem(dir + "/server.pem", 0644, server.get(), nullptr) ||
      !WritePem(dir + "/server.key", 0600, nullptr, server_key.get())) {
    return fail("writing the PEM files failed");
  }
  return true;
}

}  // namespace testsupport
