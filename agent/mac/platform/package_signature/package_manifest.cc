/*
 * Translates the manifest and the signature file between JSON and structs, and renders the
 * Distribution text. Parsing stops at the first wrong type or range with an error text, and may
 * leave the output partly filled. Payload paths and link targets are taken as found, since
 * CheckPayloadShape judges them later. The render functions use the parsers' member names but
 * validate nothing, so their callers must supply values the parsers accept.
 */
#include "platform/package_signature/package_manifest.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "shared/encoding/base64/base64.h"
#include "shared/json/json_parse.h"

namespace vantorell::pkg {

namespace {

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Upper case is refused because digests are later compared as plain strings with the lower-case
// output of Sha256::FinishHex.
bool IsLowerHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

const char* KindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::kFile: return "file";
    case EntryKind::kFolder: return "folder";
    case EntryKind::kSymlink: return "symlink";
    case EntryKind::kHardlink: return "hardlink";
    default: return "";
  }
}

// Compares against KindName, so each spelling exists in one place for reading and writing. The end
// kind is left out, so a payload item cannot claim it; `kind` stays unchanged when nothing
// matches.
bool KindFromName(std::string_view name, EntryKind& kind) {
  for (EntryKind k : {EntryKind::kFile, EntryKind::kFolder, EntryKind::kSymlink, EntryKind::kHardlink}) {
    if (name == KindName(k)) {
      kind = k;
      return true;
    }
  }
  return false;
}

// `obj` must already be known to be an object, as FindMember requires. A missing member and one of
// another type both give false. Copying by length keeps embedded NUL characters, so later path
// checks can see them.
bool StringMember(const rapidjson::Value& obj, const char* name, std::string& out) {
  auto it = obj.FindMember(name);
  if (it == obj.MemberEnd() || !it->value.IsString()) return false;
  out.assign(it->value.GetString(), it->value.GetStringLength());
  return true;
}

}  // namespace

// RenderDistribution pastes these tokens into XML attributes without escaping, which works because
// no allowed character is special there. "1.2.3" passes; "1..2" and "-1" do not.
bool IsSafeToken(std::string_view token) {
  if (token.empty() || token.size() > 64 || token.front() == '.' || token.front() == '-') return false;
  if (token.find("..") != std::string_view::npos) return false;
  for (char c : token) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

bool ParseManifest(std::string_view text, Manifest& manifest, std::string* error) {
  rapidjson::Document doc;
  json::ParseOptions options;
  options.byte_order_mark = json::ByteOrderMark::kKept;
  // The members read below nest three containers deep: the root object, the payload array and an
  // item object.
  options.max_depth = 4;
  if (!json::ParseJson(doc, text, options) || !doc.IsObject()) {
    SetError(error, "manifest is not a JSON object");
    return false;
  }
  auto format = doc.FindMember("format");
  // The type test has to come before GetInt, which may only be called on a value that holds an
  // int.
  if (format == doc.MemberEnd() || !format->value.IsInt() || format->value.GetInt() != 1) {
    SetError(error, "manifest format is not 1");
    return false;
  }
  if (!StringMember(doc, "identifier", manifest.identifier) || !IsSafeToken(manifest.identifier) ||
      !StringMember(doc, "version", manifest.version) || !IsSafeToken(manifest.version) ||
      !StringMember(doc, "team_id", manifest.team_id) || !IsSafeToken(manifest.team_id)) {
    SetError(error, "manifest identifier, version or team_id missing or not a safe token");
    return false;
  }
  if (!StringMember(doc, "distribution_sha256", manifest.distribution_sha256) ||
      !IsLowerHex64(manifest.distribution_sha256)) {
    SetError(error, "manifest distribution_sha256 missing or malformed");
    return false;
  }
  auto payload = doc.FindMember("payload");
  if (payload == doc.MemberEnd() || !payload->value.IsArray()) {
    SetError(error, "manifest payload is not an array");
    return false;
  }
  // A reused Manifest would otherwise keep its old items in front of the new ones.
  manifest.payload.clear();
  for (const auto& item_value : payload->value.GetArray()) {
    PayloadItem item;
    std::string kind;
    if (!item_value.IsObject() || !StringMember(item_value, "kind", kind) || !KindFromName(kind, item.kind) ||
        !StringMember(item_value, "path", item.path)) {
      SetError(error, "manifest payload item without a known kind or a path");
      return false;
    }
    auto mode = item_value.FindMember("mode");
    // Mode is optional and stays 0 when absent, which then matches only an archive entry whose
    // mode is 0. JSON has no octal numbers, so 0755 is written as 493.
    if (mode != item_value.MemberEnd()) {
      if (!mode->value.IsUint() || mode->value.GetUint() > 0777) {
        SetError(error, "manifest mode out of range for " + item.path);
        return false;
      }
      item.mode = mode->value.GetUint();
    }
    if (item.kind == EntryKind::kFile) {
      auto size = item_value.FindMember("size");
      // IsUint64 rules out negative numbers and fractions before the value is fetched.
      if (size == item_value.MemberEnd() || !size->value.IsUint64() ||
          !StringMember(item_value, "sha256", item.sha256) || !IsLowerHex64(item.sha256)) {
        SetError(error, "manifest file item without size or sha256: " + item.path);
        return false;
      }
      item.size = size->value.GetUint64();
    } else if (item.kind == EntryKind::kSymlink || item.kind == EntryKind::kHardlink) {
      if (!StringMember(item_value, "target", item.target) || item.target.empty()) {
        SetError(error, "manifest link item without a target: " + item.path);
        return false;
      }
    }
    // Array order is kept because ReadPayload matches items to archive entries by position.
    manifest.payload.push_back(std::move(item));
  }
  return true;
}

// Members come out in a fixed order without white space, so equal manifests give equal text. That
// matters because the signature is checked against the text itself, not the parsed values.
std::string RenderManifest(const Manifest& manifest) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("format");
  w.Int(1);
  w.Key("identifier");
  // Passing the length writes the whole string even if it contains a NUL; the hex digests, which
  // cannot contain one, go by c_str().
  w.String(manifest.identifier.data(), static_cast<rapidjson::SizeType>(manifest.identifier.size()));
  w.Key("version");
  w.String(manifest.version.data(), static_cast<rapidjson::SizeType>(manifest.version.size()));
  w.Key("team_id");
  w.String(manifest.team_id.data(), static_cast<rapidjson::SizeType>(manifest.team_id.size()));
  w.Key("distribution_sha256");
  w.String(manifest.distribution_sha256.c_str());
  w.Key("payload");
  w.StartArray();
  for (const auto& item : manifest.payload) {
    w.StartObject();
    w.Key("kind");
    w.String(KindName(item.kind));
    w.Key("path");
    w.String(item.path.data(), static_cast<rapidjson::SizeType>(item.path.size()));
    w.Key("mode");
    w.Uint(item.mode);
    if (item.kind == EntryKind::kFile) {
      w.Key("size");
      w.Uint64(item.size);
      w.Key("sha256");
      w.String(item.sha256.c_str());
    } else if (item.kind != EntryKind::kFolder) {
      // Folders carry neither size, digest nor target, so only the two link kinds get here.
      w.Key("target");
      w.String(item.target.data(), static_cast<rapidjson::SizeType>(item.target.size()));
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// VerifyPackage compares the archive's Distribution entry with this text byte for byte. Changing
// even the indentation or a line break would make packages built with the earlier text fail.
std::string RenderDistribution(std::string_view identifier, std::string_view version) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<installer-gui-script minSpecVersion=\"2\">\n";
  text += "    <pkg-ref id=\"";
  text += identifier;
  text += "\" version=\"";
  text += version;
  text += "\"/>\n</installer-gui-script>\n";
  return text;
}

bool ParseSignatureFile(std::string_view text, SignatureFile& out, std::string* error) {
  rapidjson::Document doc;
  json::ParseOptions options;
  options.byte_order_mark = json::ByteOrderMark::kKept;
  options.max_depth = 2;
  std::string encoded;
  if (!json::ParseJson(doc, text, options) || !doc.IsObject() || !StringMember(doc, "key_id", out.key_id) ||
      !StringMember(doc, "ed25519", encoded)) {
    SetError(error, "signature file is not an object with key_id and ed25519");
    return false;
  }
  // The length is checked on the decoded bytes: 64 of them take 88 base64 characters with padding.
  // Ed25519 signatures have exactly this size.
  if (!base64::Decode(encoded, out.signature) || out.signature.size() != 64) {
    SetError(error, "signature is not 64 bytes of base64");
    return false;
  }
  return true;
}

std::string RenderSignatureFile(const SignatureFile& signature) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  std::string encoded = base64::Encode(signature.signature);
  w.StartObject();
  w.Key("key_id");
  w.String(signature.key_id.data(), static_cast<rapidjson::SizeType>(signature.key_id.size()));
  w.Key("ed25519");
  // Base64 text has no NUL, so c_str() passes all of it.
  w.String(encoded.c_str());
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace vantorell::pkg
