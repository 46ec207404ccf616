/*
 * Keeps the filter manager's state as a JSON file in the configuration folder and converts it to
 * and from text. Loading reads the file up to a size bound and hands it to the parser; saving
 * builds the text and replaces the file in one step. The same two conversions serve the save
 * request sent to the configuration service. Missing fields keep their defaults, whereas one field
 * of the wrong type rejects the whole state. Parser errors are phrases starting with a verb, which
 * the caller puts a subject in front of.
 */
#include "platform/filter_config/filter_manager_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "shared/fs/atomic_write.h"
#include "shared/fs/make_directories.h"

namespace vantorell::mac {
namespace {

constexpr size_t kMaxStateBytes = 65536;

// A missing key and an explicit null both give an empty optional and succeed; only another type is
// a failure.
bool ReadOptionalText(const rapidjson::Value& obj, const char* key, std::optional<std::string>* out) {
  out->reset();
  auto it = obj.FindMember(key);
  if (it == obj.MemberEnd() || it->value.IsNull()) return true;
  if (!it->value.IsString()) return false;
  *out = std::string(it->value.GetString(), it->value.GetStringLength());
  return true;
}

// A missing key leaves `out` untouched, so the caller must have set the default beforehand. Unlike
// the text fields, null counts as a wrong type here.
bool ReadBool(const rapidjson::Value& obj, const char* key, bool* out) {
  auto it = obj.FindMember(key);
  if (it == obj.MemberEnd()) return true;
  if (!it->value.IsBool()) return false;
  *out = it->value.GetBool();
  return true;
}

// Writes null for an absent value rather than dropping the key. An empty string is written as "",
// so it stays distinct from no value when read back.
void WriteOptionalText(rapidjson::Writer<rapidjson::StringBuffer>& w, const char* key,
                       const std::optional<std::string>& value) {
  w.Key(key);
  if (value) {
    w.String(value->data(), static_cast<rapidjson::SizeType>(value->size()));
  } else {
    w.Null();
  }
}

}  // namespace

std::string FilterManagerStatePath(const std::string& dir) { return dir + "/manager.json"; }

// Having no file is a valid start: it succeeds with the default state. On other failures `error`
// names the path.
bool LoadFilterManagerState(const std::string& dir, FilterManagerState* state, std::string* error) {
  *state = FilterManagerState{};
  const std::string path = FilterManagerStatePath(dir);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string body;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    body.append(buf, static_cast<size_t>(n));
    // Checked after each chunk, so an oversized file is given up early with at most 65536 + 8192 =
    // 73728 bytes held. A file of exactly 65536 bytes is accepted.
    if (body.size() > kMaxStateBytes) {
      ::close(fd);
      *error = path + " is larger than " + std::to_string(kMaxStateBytes) + " bytes";
      return false;
    }
  }
  ::close(fd);
  if (!ParseFilterManagerState(body, state, error)) {
    *error = path + " " + *error;
    return false;
  }
  return true;
}

bool SaveFilterManagerState(const std::string& dir, const FilterManagerState& state, std::string* error) {
  const std::string out = FilterManagerStateJson(state);
  // The folder may not exist yet: a save without provider fields writes no vendor value, which
  // would otherwise have created it.
  if (!fs::MakeDirectories(dir, 0755)) {
    *error = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  fs::AtomicWriteOptions options;
  options.mode = 0644;
  options.exact_mode = false;
  // Leftovers of a service killed mid-write, under the write's own names or
  // the ones used before, go with the next save.
  options.former_temp_prefix = ".tmp.manager.";
  options.sync_folder = false;
  if (!fs::AtomicWrite(FilterManagerStatePath(dir), out, options)) {
    *error = "cannot write " + FilterManagerStatePath(dir) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The key names must match those in ParseFilterManagerState. A key changed on one side only would
// be read as missing and silently take its default.
std::string FilterManagerStateJson(const FilterManagerState& state) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  w.StartObject();
  w.Key("enabled");
  w.Bool(state.enabled);
  WriteOptionalText(w, "localized_description", state.localized_description);
  w.Key("provider");
  if (state.provider) {
    const FilterProviderFields& f = *state.provider;
    w.StartObject();
    w.Key("filter_sockets");
    w.Bool(f.filter_sockets);
    w.Key("filter_packets");
    w.Bool(f.filter_packets);
    WriteOptionalText(w, "organization", f.organization);
    WriteOptionalText(w, "data_provider_bundle_identifier", f.data_provider_bundle_identifier);
    WriteOptionalText(w, "packet_provider_bundle_identifier", f.packet_provider_bundle_identifier);
    WriteOptionalText(w, "server_address", f.server_address);
    WriteOptionalText(w, "username", f.username);
    WriteOptionalText(w, "password_reference", f.password_reference);
    WriteOptionalText(w, "identity_reference", f.identity_reference);
    w.EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
  return std::string(out.GetString(), out.GetSize());
}

bool ParseFilterManagerState(std::string_view json, FilterManagerState* state, std::string* error) {
  *state = FilterManagerState{};
  rapidjson::Document doc;
  doc.Parse(json.data(), json.size());
  if (doc.HasParseError() || !doc.IsObject()) {
    *error = "is not a JSON object";
    return false;
  }
  // The chain stops at the first field of the wrong type, and `ok` then keeps the provider from
  // being read.
  bool ok = ReadBool(doc, "enabled", &state->enabled) &&
            ReadOptionalText(doc, "localized_description", &state->localized_description);
  auto provider = doc.FindMember("provider");
  if (ok && provider != doc.MemberEnd() && !provider->value.IsNull()) {
    const rapidjson::Value& p = provider->value;
    // The fields are collected in a local and moved into the state only when all of them were
    // read, so a provider is either complete or absent.
    FilterProviderFields f;
    // The object test comes first because looking up a member requires an object.
    ok = p.IsObject() && ReadBool(p, "filter_sockets", &f.filter_sockets) &&
         ReadBool(p, "filter_packets", &f.filter_packets) && ReadOptionalText(p, "organization", &f.organization) &&
         ReadOptionalText(p, "data_provider_bundle_identifier", &f.data_provider_bundle_identifier) &&
         ReadOptionalText(p, "packet_provider_bundle_identifier", &f.packet_provider_bundle_identifier) &&
         ReadOptionalText(p, "server_address", &f.server_address) && ReadOptionalText(p, "username", &f.username) &&
         ReadOptionalText(p, "password_reference", &f.password_reference) &&
         ReadOptionalText(p, "identity_reference", &f.identity_reference);
    if (ok) state->provider = std::move(f);
  }
  // Fields read before the failure are dropped again. With "enabled" valid and "provider" a
  // number, the caller gets the default state, not a half-filled one.
  if (!ok) {
    *state = FilterManagerState{};
    *error = "holds a field of the wrong type";
    return false;
  }
  return true;
}

}  // namespace vantorell::mac
