/*
 * Turns a filter configuration save into one JSON object, turns such an object back into a save,
 * and writes a save into the configuration folder. The manager state goes through its own JSON
 * functions in both directions, while vendor contents go through base64. Applying a save with
 * provider fields brings the vendor files in line first and writes the manager state last, so a
 * failed vendor write leaves the manager file as it was.
 */
#include "platform/filter_config/filter_configuration_save.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "shared/encoding/base64/base64.h"

namespace vantorell::mac {

bool ApplyFilterConfigurationSave(const std::string& dir, const FilterConfigurationSave& save, std::string* error) {
  FilterConfigurationStore store(dir);
  if (!save.state.provider) {
    store.RemoveConfiguration();
    return SaveFilterManagerState(dir, save.state, error);
  }
  for (const auto& [key, value] : save.vendor) {
    if (!FilterConfigurationStore::IsValidKey(key)) {
      *error = "invalid vendor key \"" + key + "\"";
      return false;
    }
  }
  std::map<std::string, FilterConfigurationStore::VendorEntry> stored;
  // With no vendor map yet, `stored` comes back empty and every value in the save counts as new.
  store.ReadVendorMap(&stored);
  for (const auto& [key, value] : save.vendor) {
    auto it = stored.find(key);
    // Unchanged values are not rewritten: the filter polls the bytes, and a
    // rewrite of the same bytes would only cost it a compare.
    if (it != stored.end() && it->second.is_data == value.is_data && it->second.contents == value.contents) continue;
    std::string why;
    const bool ok = value.is_data ? store.SetVendorData(key, value.contents, &why)
                                  : store.SetVendorText(key, value.contents, &why);
    if (!ok) {
      *error = "cannot save vendor value \"" + key + "\": " + why;
      return false;
    }
  }
  // `stored` was read before the writes, so it names just the values that may have to go. With a
  // and b stored and a save holding b and c, b is compared, c is written and a is removed here.
  for (const auto& [key, entry] : stored) {
    if (!save.vendor.count(key)) store.RemoveVendorValue(key);
  }
  return SaveFilterManagerState(dir, save.state, error);
}

// The result holds no raw newline, since the JSON writer escapes control characters in strings and
// adds no layout. The client relies on this when it ends the request with a newline.
std::string EncodeFilterConfigurationSave(const FilterConfigurationSave& save) {
  const std::string state = FilterManagerStateJson(save.state);
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  w.StartObject();
  w.Key("op");
  w.String("save");
  w.Key("state");
  // The state is already JSON text, so it is spliced in as it is; writing it with String would
  // turn it into a quoted string.
  w.RawValue(state.data(), state.size(), rapidjson::kObjectType);
  w.Key("vendor");
  w.StartObject();
  for (const auto& [key, value] : save.vendor) {
    w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    w.StartObject();
    w.Key("is_data");
    w.Bool(value.is_data);
    w.Key("base64");
    // A text value "abc" becomes {"is_data":false,"base64":"YWJj"}.
    const std::string encoded = base64::Encode(value.contents);
    w.String(encoded.data(), static_cast<rapidjson::SizeType>(encoded.size()));
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
  return std::string(out.GetString(), out.GetSize());
}

// Use `save` only after a true result: a bad vendor entry is found after the state, and perhaps
// earlier entries, have been filled in. Members with other names are ignored.
bool DecodeFilterConfigurationSave(std::string_view json, FilterConfigurationSave* save, std::string* error) {
  *save = FilterConfigurationSave{};
  rapidjson::Document doc;
  doc.Parse(json.data(), json.size());
  if (doc.HasParseError() || !doc.IsObject()) {
    *error = "the request is not a JSON object";
    return false;
  }
  auto op = doc.FindMember("op");
  if (op == doc.MemberEnd() || !op->value.IsString() || std::string_view(op->value.GetString()) != "save") {
    *error = "unknown request (expected \"op\":\"save\")";
    return false;
  }
  auto state = doc.FindMember("state");
  if (state == doc.MemberEnd() || !state->value.IsObject()) {
    *error = "the save has no \"state\" object";
    return false;
  }
  rapidjson::StringBuffer state_text;
  rapidjson::Writer<rapidjson::StringBuffer> w(state_text);
  // The state parser takes text, so the parsed object is written out again for it.
  state->value.Accept(w);
  // The parser's error starts with a verb, so the prefix completes the sentence: "the save's state
  // is not a JSON object".
  if (!ParseFilterManagerState(std::string_view(state_text.GetString(), state_text.GetSize()), &save->state, error)) {
    *error = "the save's state " + *error;
    return false;
  }
  auto vendor = doc.FindMember("vendor");
  if (vendor == doc.MemberEnd() || !vendor->value.IsObject()) {
    *error = "the save has no \"vendor\" object";
    return false;
  }
  for (auto it = vendor->value.MemberBegin(); it != vendor->value.MemberEnd(); ++it) {
    const std::string key(it->name.GetString(), it->name.GetStringLength());
    if (!FilterConfigurationStore::IsValidKey(key)) {
      *error = "invalid vendor key \"" + key + "\"";
      return false;
    }
    const rapidjson::Value& v = it->value;
    auto is_data = v.IsObject() ? v.FindMember("is_data") : v.MemberEnd();
    auto text = v.IsObject() ? v.FindMember("base64") : v.MemberEnd();
    FilterConfigurationStore::VendorEntry entry;
    if (!v.IsObject() || is_data == v.MemberEnd() || !is_data->value.IsBool() || text == v.MemberEnd() ||
        !text->value.IsString() ||
        !base64::Decode(std::string_view(text->value.GetString(), text->value.GetStringLength()), entry.contents)) {
      *error = "vendor value \"" + key + "\" is not {\"is_data\":bool,\"base64\":text}";
      return false;
    }
    entry.is_data = is_data->value.GetBool();
    // If a key occurs twice in the object, the later entry replaces the earlier one.
    save->vendor[key] = std::move(entry);
  }
  return true;
}

}  // namespace vantorell::mac
