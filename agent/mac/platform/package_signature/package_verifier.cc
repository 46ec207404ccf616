/*
 * Decides whether a package is signed by a known key, belongs to the expected team and holds
 * exactly what its manifest lists. VerifyPackage reads the three leading entries, checks the
 * signature over the manifest's raw text, and only then parses it and compares the payload with
 * it. The archive is read once, front to back, so a receiver gets data while later entries and the
 * whole-file digest are still unchecked. Only `valid`, set at the very end, settles the result;
 * earlier returns explain themselves in `error`.
 */
#include "platform/package_signature/package_verifier.h"

#include <set>
#include <unordered_map>

#include "platform/fsroot/root_path.h"
#include "platform/package_signature/package_archive.h"
#include "platform/package_signature/package_manifest.h"
#include "platform/package_signature/trusted_keys.h"

namespace vantorell::pkg {

namespace {

// The entry must be the very next one; there is no search, so the order of the leading entries is
// part of the format. `error` is written directly here and must not be null.
bool ReadNamedEntry(ArchiveReader& reader, std::string_view name, size_t limit, std::string& data,
                    std::string* error) {
  ArchiveEntry entry;
  if (!reader.Next(entry, error)) return false;
  if (entry.kind != EntryKind::kFile || entry.name != name) {
    *error = "expected the entry " + std::string(name) + " here";
    return false;
  }
  return reader.ReadData(entry, limit, data, error);
}

std::string HashHex(std::string_view data) {
  Sha256 sha;
  sha.Update(data.data(), data.size());
  return sha.FinishHex();
}

// Checks every manifest item's path and link target before any byte of the
// payload is handed on: parents must be folders declared earlier, so nothing
// is ever written through a link, and links stay inside the bundle.
bool CheckPayloadShape(const Manifest& manifest, std::string* error) {
  // Holds the items already passed, so a lookup finds only entries that come earlier in the
  // archive.
  std::unordered_map<std::string, EntryKind> kinds;
  for (const auto& item : manifest.payload) {
    if (!IsSafeRelativePath(item.path)) {
      *error = "unsafe payload path: " + item.path;
      return false;
    }
    std::string parent(ParentOf(item.path));
    // Checking the direct parent is enough: "a/b/c" needs the folder "a/b", which was itself
    // accepted only after "a". A top-level name has no parent to look up.
    if (!parent.empty()) {
      auto it = kinds.find(parent);
      if (it == kinds.end() || it->second != EntryKind::kFolder) {
        *error = "payload entry " + item.path + " comes before its folder";
        return false;
      }
    }
    if (item.kind == EntryKind::kSymlink && !IsContainedLinkTarget(item.path, item.target)) {
      *error = "symbolic link leaves the bundle: " + item.path + " -> " + item.target;
      return false;
    }
    if (item.kind == EntryKind::kHardlink) {
      // A hard link's target is a path from the bundle root, not from the link's own folder as
      // with symbolic links. It must be an earlier regular file, so a link to another link is
      // refused.
      auto it = kinds.find(item.target);
      if (!IsSafeRelativePath(item.target) || it == kinds.end() || it->second != EntryKind::kFile) {
        *error = "hard link does not name an earlier file of the bundle: " + item.path + " -> " + item.target;
        return false;
      }
    }
    // Adding the item last keeps it from serving as its own target. emplace leaves an existing
    // path alone and reports false, which exposes duplicates.
    if (!kinds.emplace(item.path, item.kind).second) {
      *error = "payload path listed twice: " + item.path;
      return false;
    }
  }
  return true;
}

// Walks the manifest and the archive in step, one entry per item, so a missing, extra or reordered
// entry shows up as a mismatch. With a null receiver the same checks run and nothing is handed on.
bool ReadPayload(ArchiveReader& reader, const Manifest& manifest, PayloadReceiver* receiver, std::string* error) {
  Sha256 sha;
  for (const auto& item : manifest.payload) {
    ArchiveEntry entry;
    if (!reader.Next(entry, error)) return false;
    // Next has already cut the entry's mode down to 0777, the range ParseManifest allows for the
    // item.
    if (entry.kind != item.kind || entry.name != item.path || entry.mode != item.mode) {
      *error = "archive entry " + entry.name + " differs from the manifest's " + item.path;
      return false;
    }
    switch (item.kind) {
      case EntryKind::kFolder:
        if (receiver && !receiver->AddFolder(item.path, item.mode, error)) return false;
        break;
      case EntryKind::kFile: {
        // Comparing sizes first refuses a wrong length before the receiver starts a file.
        if (entry.size != item.size) {
          *error = "size of " + item.path + " differs from the manifest";
          return false;
        }
        if (receiver && !receiver->BeginFile(item.path, item.mode, error)) return false;
        bool ok = reader.StreamData(entry,
                                    [&](const char* data, size_t n) {
                                      // Each piece is hashed before it is handed on, so the digest
                                      // covers the bytes the receiver was given.
                                      sha.Update(data, n);
                                      return !receiver || receiver->FileBytes(data, n, error);
                                    },
                                    error);
        // A failed stream returns without EndFile, so a receiver must cope with a file that was
        // begun but never ended.
        if (!ok) return false;
        bool matches = sha.FinishHex() == item.sha256;
        // EndFile is called on a mismatch too, with false, so the receiver learns that the bytes
        // it took are wrong.
        if (receiver && !receiver->EndFile(matches, error)) return false;
        if (!matches) {
          *error = "sha256 of " + item.path + " differs from the manifest";
          return false;
        }
        break;
      }
      case EntryKind::kSymlink:
      case EntryKind::kHardlink: {
        std::string target;
        if (!reader.ReadData(entry, kMaxNameBytes, target, error)) return false;
        // CheckPayloadShape judged the manifest's target, so the archive's must be equal for that
        // judgement to cover it.
        if (target != item.target) {
          *error = "link target of " + item.path + " differs from the manifest";
          return false;
        }
        if (receiver) {
          bool ok = item.kind == EntryKind::kSymlink ? receiver->AddSymlink(item.path, target, error)
                                                     : receiver->AddHardlink(item.path, target, error);
          if (!ok) return false;
        }
        break;
      }
      default:
        *error = "unexpected entry";
        return false;
    }
  }
  // After the last item only the end entry may follow; another kind means the archive holds
  // something the manifest does not list.
  ArchiveEntry end;
  if (!reader.Next(end, error)) return false;
  if (end.kind != EntryKind::kEnd) {
    *error = "archive entry " + end.name + " is not in the manifest";
    return false;
  }
  return reader.Finish(error);
}

}  // namespace

PackageSignatureInfo VerifyPackage(const std::string& path, const VerifyOptions& options) {
  PackageSignatureInfo info;
  std::string* error = &info.error;
  // Settled before Open, because hashing must begin with the first bytes read.
  bool hash_whole = options.compute_sha256 || !options.expected_sha256.empty();
  ArchiveReader reader;
  if (!reader.Open(path, options.max_bytes, hash_whole, error)) return info;

  std::string distribution, manifest_text, signature_text;
  if (!ReadNamedEntry(reader, kDistributionName, kMaxSmallEntryBytes, distribution, error) ||
      !ReadNamedEntry(reader, kManifestName, kMaxManifestBytes, manifest_text, error) ||
      !ReadNamedEntry(reader, kSignatureName, kMaxSmallEntryBytes, signature_text, error)) {
    return info;
  }
  SignatureFile signature;
  if (!ParseSignatureFile(signature_text, signature, error)) return info;
  TrustedKey key;
  if (!LoadTrustedKey(options.keys_dir, signature.key_id, key, error)) return info;
  // The check runs on the exact text from the archive and before ParseManifest, so no manifest
  // field is used until the signature holds. The key_id only selects which key to load.
  if (!VerifyEd25519(key.public_key, manifest_text, signature.signature)) {
    info.error = "bad signature (key " + key.key_id + ")";
    return info;
  }
  // These come from the key, not the manifest, and stay filled when a later check fails, so they
  // prove nothing without `valid`.
  info.signing_identifier = key.signer;
  info.team_id = key.team_id;

  Manifest manifest;
  if (!ParseManifest(manifest_text, manifest, error)) return info;
  info.identifier = manifest.identifier;
  info.version = manifest.version;
  if (manifest.team_id != key.team_id) {
    info.error = "manifest team_id=" + manifest.team_id + " differs from the key's team " + key.team_id;
    return info;
  }
  // An empty expectation is an error, not a wildcard that accepts any team.
  if (options.expected_team.empty()) {
    info.error = "no expected team id";
    return info;
  }
  if (key.team_id != options.expected_team) {
    info.error = "team_id=" + key.team_id + " expected=" + options.expected_team;
    return info;
  }
  // Distribution precedes the manifest in the archive, so it waits in memory until there is a
  // signed digest to compare. The second test also ties its wording to the manifest's identifier
  // and version.
  if (HashHex(distribution) != manifest.distribution_sha256 ||
      distribution != RenderDistribution(manifest.identifier, manifest.version)) {
    info.error = "Distribution does not match the manifest";
    return info;
  }
  // Has to come before ReadPayload, which starts calling the receiver.
  if (!CheckPayloadShape(manifest, error)) return info;
  if (!ReadPayload(reader, manifest, options.receiver, error)) return info;
  if (hash_whole) {
    // ReadPayload ends with Finish, so by now the whole file has been hashed. Taking the digest
    // resets the hasher, so it can be fetched only once. The comparison is exact, so the expected
    // digest must be in lower case.
    info.sha256 = reader.WholeFileSha256Hex();
    if (!options.expected_sha256.empty() && info.sha256 != options.expected_sha256) {
      info.error = "sha256 mismatch: expected=" + options.expected_sha256 + " actual=" + info.sha256;
      return info;
    }
  }
  info.valid = true;
  info.team_matches = true;
  return info;
}

std::string DefaultKeysDir() { return mac::ResolveBuiltinPath(kDefaultKeysDir); }

// Options not set here keep their defaults, and an empty expected_team makes the verification
// fail.
PackageSignatureInfo PackageVerifier::Verify(const std::string& path, const std::string& expected_team) const {
  VerifyOptions options;
  options.keys_dir = keys_dir_;
  options.expected_team = expected_team;
  return VerifyPackage(path, options);
}

}  // namespace vantorell::pkg
