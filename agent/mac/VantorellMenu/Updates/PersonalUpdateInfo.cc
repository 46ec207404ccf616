#include "VantorellMenu/Updates/PersonalUpdateInfo.h"

#include <curl/curl.h>
#include <rapidjson/document.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <memory>

namespace vantorell::menu {
namespace {

using Kind = PersonalUpdateInfo::DecodeError::Kind;

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string canonicalHost(std::string host) {
  host = lowered(std::move(host));
  if (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

// libcurl's URL parser: the parts checked and the text handed on both come
// from the same parse.
struct ParsedURL {
  std::string scheme;
  std::string host;
  std::string serialized;
};

std::string part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || !value) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

std::optional<ParsedURL> parseURL(const std::string& text) {
  // A NUL would cut the text where the parser stops reading: what follows it
  // would be dropped unseen, so such a text is no address at all.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return std::nullopt;
  // Any scheme parses here; the callers decide which ones they accept.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  ParsedURL parsed{part(url.get(), CURLUPART_SCHEME), part(url.get(), CURLUPART_HOST), part(url.get(), CURLUPART_URL)};
  if (parsed.serialized.empty()) return std::nullopt;
  return parsed;
}

// The scheme as written in the text, before the parser normalises it.
std::string writtenScheme(const std::string& text) {
  auto colon = text.find(':');
  return colon == std::string::npos ? std::string() : text.substr(0, colon);
}

bool isStrictDottedDecimal(std::string_view text) {
  if (text.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (piece.empty()) return false;
    for (char c : piece)
      if (c < '0' || c > '9') return false;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || end != piece.data() + piece.size()) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// One of the five keys: absent or null reads as none; any other non-text
// value makes the whole offer malformed.
std::optional<std::string> textMember(const rapidjson::Value& object, const char* key) {
  auto it = object.FindMember(key);
  if (it == object.MemberEnd() || it->value.IsNull()) return std::nullopt;
  if (!it->value.IsString()) throw PersonalUpdateInfo::DecodeError(Kind::malformedJSON);
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace

PersonalUpdateInfo::DecodeError::DecodeError(Kind k, std::string f)
    : std::runtime_error("personal update descriptor refused"), kind(k), field(std::move(f)) {}

PersonalUpdateInfo PersonalUpdateInfo::decode(std::string_view rawJSON) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseValidateEncodingFlag>(rawJSON.data(), rawJSON.size());
  if (doc.HasParseError() || !doc.IsObject()) throw DecodeError(Kind::malformedJSON);
  const auto pkgURL = textMember(doc, "pkg_url");
  const auto pkgSHA = textMember(doc, "pkg_sha256");
  const auto minOS = textMember(doc, "min_macos_version");
  const auto team = textMember(doc, "team_id");
  const auto notes = textMember(doc, "release_notes_url");

  if (!pkgURL || pkgURL->empty()) throw DecodeError(Kind::missingField, "pkg_url");
  const auto parsed = parseURL(*pkgURL);
  if (!parsed) throw DecodeError(Kind::invalidPkgURL);
  if (canonicalHost(parsed->host) != kMakerDomain) throw DecodeError(Kind::invalidPkgURL);
  if (lowered(parsed->scheme) != "https" || lowered(writtenScheme(*pkgURL)) != "https")
    throw DecodeError(Kind::invalidPkgURL);

  if (!pkgSHA || pkgSHA->size() != 64) throw DecodeError(Kind::invalidSHA256);
  for (char c : *pkgSHA)
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw DecodeError(Kind::invalidSHA256);

  if (!minOS || !isStrictDottedDecimal(*minOS)) throw DecodeError(Kind::invalidMinMacOSVersion);
  if (!team || *team != kTeamID) throw DecodeError(Kind::invalidTeamID);

  std::optional<std::string> notesURL;
  if (notes && !notes->empty()) {
    const auto parsedNotes = parseURL(*notes);
    // The scheme must be written exactly "https" here.
    if (!parsedNotes || writtenScheme(*notes) != "https") throw DecodeError(Kind::invalidPkgURL);
    notesURL = parsedNotes->serialized;
  }

  PersonalUpdateInfo info;
  info.pkgURL = parsed->serialized;
  info.pkgSHA256 = lowered(*pkgSHA);
  info.minMacOSVersion = *minOS;
  info.teamID = std::string(kTeamID);
  info.releaseNotesURL = std::move(notesURL);
  return info;
}

}  // namespace vantorell::menu
