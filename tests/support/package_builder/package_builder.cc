/*
 * Generates Ed25519 keys, writes their public halves as trusted-key files, and assembles signed
 * packages in memory before writing them out. BuildPackage describes the payload in a manifest,
 * signs the manifest text, then archives the distribution, manifest, signature and payload in that
 * order. The signature covers the manifest alone; file contents and the distribution are bound to
 * it through their SHA-256 hashes. A package matches a pinned key only if PinKey and WritePackage
 * get the same SigningKey. Failed key generation, signing or file writing throws
 * std::runtime_error.
 */
#include "tests/support/package_builder/package_builder.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "platform/installer/app_bundle.h"
#include "platform/package_signature/package_manifest.h"
#include "platform/package_signature/trusted_keys.h"

namespace testsupport {

namespace pkg = vantorell::pkg;

namespace {

std::string Sha256Hex(const std::string& data) {
  pkg::Sha256 sha;
  sha.Update(data.data(), data.size());
  return sha.FinishHex();
}

// Ed25519 takes no separate digest, so the digest argument is null and the whole message is signed
// in one call. The key length is fixed at 32, so private_key must hold that many bytes.
std::string Sign(const SigningKey& key, const std::string& message) {
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                   reinterpret_cast<const unsigned char*>(key.private_key.data()), 32),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char signature[64];
  // Goes in as the buffer's capacity and comes out as the signature's length.
  size_t length = sizeof(signature);
  if (!pkey || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return std::string(reinterpret_cast<char*>(signature), length);
}

// The mode is applied twice because open uses it only for a new file and filters it through the
// umask; fchmod then sets the exact bits, on an existing file too.
void WriteFile(const std::string& path, const std::string& data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  size_t done = 0;
  while (done < data.size()) {
    // A write may take only part of the data, so the next one resumes at `done`. Empty data skips
    // the loop and leaves an empty file.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    done += static_cast<size_t>(n);
  }
  ::fchmod(fd, mode);
  ::close(fd);
}

}  // namespace

SigningKey GenerateSigningKey(const std::string& key_id, const std::string& signer, const std::string& team_id) {
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                             EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    throw std::runtime_error("Ed25519 key generation failed");
  }
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(raw, EVP_PKEY_free);
  // Both strings are sized to 32 bytes up front because OpenSSL writes the raw keys straight into
  // their storage.
  SigningKey key{key_id, signer, team_id, std::string(32, '\0'), std::string(32, '\0')};
  size_t len = 32;
  EVP_PKEY_get_raw_private_key(pkey.get(), reinterpret_cast<unsigned char*>(key.private_key.data()), &len);
  // The previous call stored its output length here, so the capacity is set again.
  len = 32;
  EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char*>(key.public_key.data()), &len);
  return key;
}

void PinKey(const std::string& keys_dir, const SigningKey& key) {
  ::mkdir(keys_dir.c_str(), 0755);
  // Only the public half is copied, so the private key does not reach the folder.
  pkg::TrustedKey trusted{key.key_id, key.signer, key.team_id, key.public_key};
  WriteFile(keys_dir + "/" + key.key_id + ".json", pkg::RenderTrustedKey(trusted), 0644);
}

std::vector<PackageItem> BundlePayload(const std::string& version, uint64_t filler_bytes) {
  using K = pkg::EntryKind;
  std::vector<PackageItem> items;
  std::string path;
  for (const char* part : {"Contents", "Library", "SystemExtensions", "com.brantova.orvane.es.systemextension",
                           "Contents"}) {
    // The path grows by one component a turn ("Contents", then "Contents/Library"), so each folder
    // is listed before what it contains. It ends at the extension's own Contents, where Info.plist
    // goes.
    path += (path.empty() ? "" : "/") + std::string(part);
    items.push_back({K::kFolder, path, 0755, ""});
  }
  items.push_back({K::kFile, path + "/Info.plist", 0644,
                   vantorell::mac::RenderInfoPlist("com.brantova.orvane.es", version)});
  items.push_back({K::kFolder, "Contents/MacOS", 0755, ""});
  items.push_back({K::kFile, "Contents/MacOS/Orvane", 0755, "#!/bin/sh\necho Orvane " + version + "\n"});
  // A symlink's data is its target, relative to the link's folder.
  items.push_back({K::kSymlink, "Contents/MacOS/orvane-current", 0777, "Orvane"});
  if (filler_bytes > 0) {
    std::string filler(filler_bytes, '\0');
    // Each byte depends only on its index, so equal sizes give equal filler. The cast keeps the
    // low eight bits: index 1 gives 2654435761 >> 13 = 324027, stored as 0xBB.
    for (uint64_t i = 0; i < filler_bytes; ++i) filler[i] = static_cast<char>((i * 2654435761u) >> 13);
    items.push_back({K::kFile, "Contents/Resources.bin", 0644, std::move(filler)});
  }
  return items;
}

std::string BuildPackage(const PackageContents& spec, const SigningKey& key) {
  pkg::Manifest manifest;
  manifest.identifier = spec.identifier;
  manifest.version = spec.version;
  // A team set in the spec wins, so a package can name a team other than its key's.
  manifest.team_id = spec.team_id.empty() ? key.team_id : spec.team_id;
  std::string distribution = pkg::RenderDistribution(spec.identifier, spec.version);
  manifest.distribution_sha256 = Sha256Hex(distribution);
  for (const auto& item : spec.payload) {
    pkg::PayloadItem entry;
    entry.kind = item.kind;
    entry.path = item.path;
    // Masked here and again when archiving so that both record the same bits: 04755 becomes 0755
    // in each.
    entry.mode = item.mode & 0777;
    if (item.kind == pkg::EntryKind::kFile) {
      entry.size = item.data.size();
      entry.sha256 = Sha256Hex(item.data);
    } else if (item.kind != pkg::EntryKind::kFolder) {
      // Reached for links only; a folder entry gets no size, hash or target.
      entry.target = item.data;
    }
    manifest.payload.push_back(std::move(entry));
  }
  // Rendered once, because the signature holds for these exact bytes and the same string must go
  // into the archive.
  std::string manifest_text = pkg::RenderManifest(manifest);
  pkg::SignatureFile signature{key.key_id, Sign(key, manifest_text)};

  std::string out;
  pkg::ArchiveWriter writer(&out);
  writer.Add(pkg::EntryKind::kFile, 0644, pkg::kDistributionName, distribution);
  writer.Add(pkg::EntryKind::kFile, 0644, pkg::kManifestName, manifest_text);
  writer.Add(pkg::EntryKind::kFile, 0644, pkg::kSignatureName, pkg::RenderSignatureFile(signature));
  for (const auto& item : spec.payload) {
    // A folder's data is dropped here, as the manifest records none for it.
    writer.Add(item.kind, item.mode & 0777, item.path, item.kind == pkg::EntryKind::kFolder ? "" : item.data);
  }
  writer.End();
  return out;
}

void WritePackage(const std::string& path, const PackageContents& spec, const SigningKey& key) {
  // The package is complete before the file is opened, so a signing failure leaves an existing
  // file at `path` untouched.
  WriteFile(path, BuildPackage(spec, key), 0600);
}

}  // namespace testsupport
