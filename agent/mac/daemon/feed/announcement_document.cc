/*
 * Decides whether a feed document is acceptable and extracts its fields. The parser is strict
 * about the outer object, the schema version, a banner's severity and the type of the update
 * offer, while other fields of the wrong type fall back to a default. It fills the snapshot as it
 * goes, so after a false return the snapshot may be partly filled and should not be used.
 */
#include "daemon/feed/announcement_document.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "shared/json/json_parse.h"

namespace vantorell::feed {

namespace {

// A missing key and a value that is not a string both give "". Passing the length keeps any NUL
// characters inside the string.
std::string StringOrEmpty(const rapidjson::Value& object, const char* key) {
  auto it = object.FindMember(key);
  if (it == object.MemberEnd() || !it->value.IsString()) return std::string();
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  // The casts matter where char is signed: there the byte 0xEF would read as -17 and never equal
  // 239.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    text.remove_prefix(3);
  }
  return text;
}

}  // namespace

bool ValidSeverity(std::string_view severity) {
  return severity == "info" || severity == "warning" || severity == "critical";
}

bool ParseAnnouncementJson(std::string_view text, AnnouncementSnapshot& snapshot, std::string& error) {
  snapshot = AnnouncementSnapshot{};
  rapidjson::Document doc;
  json::ParseOptions options;
  options.byte_order_mark = json::ByteOrderMark::kKept;
  if (!json::ParseJson(doc, WithoutByteOrderMark(text), options) || !doc.IsObject()) {
    error = "invalid JSON";
    return false;
  }
  auto schema = doc.FindMember("schema_version");
  // An integer in quotes or written as 1.0 is refused. There is no upper limit beyond the int
  // range, so later schema versions pass.
  if (schema == doc.MemberEnd() || !schema->value.IsInt()) {
    error = "missing or non-integer schema_version";
    return false;
  }
  if (schema->value.GetInt() < 1) {
    error = "schema_version < 1";
    return false;
  }
  snapshot.schema_version = schema->value.GetInt();
  snapshot.latest_version = StringOrEmpty(doc, "latest_version");
  snapshot.minimum_recommended_version = StringOrEmpty(doc, "minimum_recommended_version");

  auto banner = doc.FindMember("banner");
  // A banner that is null or not an object is ignored, unlike a personal_update of the wrong type,
  // which fails the document.
  if (banner != doc.MemberEnd() && banner->value.IsObject()) {
    AnnouncementBanner parsed;
    parsed.id = StringOrEmpty(banner->value, "id");
    parsed.severity = StringOrEmpty(banner->value, "severity");
    parsed.text = StringOrEmpty(banner->value, "text");
    parsed.link = StringOrEmpty(banner->value, "link");
    auto dismissable = banner->value.FindMember("dismissable");
    if (dismissable != banner->value.MemberEnd() && dismissable->value.IsBool()) {
      parsed.dismissable = dismissable->value.GetBool();
    }
    // A banner without a severity has "" here, so it rejects the whole document, not just the
    // banner.
    if (!ValidSeverity(parsed.severity)) {
      error = "banner severity must be info|warning|critical";
      return false;
    }
    snapshot.banner = std::move(parsed);
  }

  auto offer = doc.FindMember("personal_update");
  if (offer != doc.MemberEnd() && !offer->value.IsNull()) {
    if (!offer->value.IsObject()) {
      error = "personal_update must be a JSON object or null";
      return false;
    }
    // Written out again from the parsed value, so spacing is lost: { "a": 1 } becomes {"a":1}.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    offer->value.Accept(writer);
    snapshot.personal_update = std::string(buffer.GetString(), buffer.GetSize());
  }
  error.clear();
  return true;
}

}  // namespace vantorell::feed
