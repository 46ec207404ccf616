#include "VantorellMenu/Preferences/PreferencesStore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "VantorellMenu/Utilities/AppLog.h"
#include "platform/fsroot/root_path.h"
#include "shared/fs/atomic_write.h"
#include "shared/fs/make_directories.h"
#include "shared/fs/read_whole_file.h"

namespace vantorell::menu {
namespace {

constexpr size_t kMaxPreferencesBytes = 4 * 1024 * 1024;

std::string ParentFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string PreferencesStore::defaultPath() {
  const char* home = std::getenv("HOME");
  std::string base = home && *home ? home : "/var/empty";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return mac::ResolveBuiltinPath(base + "/Library/Preferences/" + std::string(kDomain) + ".json");
}

PreferencesStore::PreferencesStore(std::string path) : path_(std::move(path)) { load(); }

void PreferencesStore::load() {
  doc_.SetObject();
  std::string bytes;
  if (!fs::ReadWholeFile(path_, bytes, kMaxPreferencesBytes)) {
    if (errno != ENOENT) {
      AppLog("PreferencesStore: cannot read %s (%s); using defaults\n", path_.c_str(), std::strerror(errno));
      unreadableOnDisk_ = true;
    }
    return;
  }
  rapidjson::Document parsed;
  parsed.Parse(bytes.data(), bytes.size());
  if (parsed.HasParseError() || !parsed.IsObject()) {
    AppLog("PreferencesStore: %s is not a JSON object; using defaults (the file is kept as %s.unreadable)\n",
           path_.c_str(), path_.c_str());
    unreadableOnDisk_ = true;
    return;
  }
  doc_.Swap(parsed);
}

const rapidjson::Value* PreferencesStore::find(std::string_view key) const {
  auto it = doc_.FindMember(rapidjson::Value(rapidjson::StringRef(key.data(), key.size())));
  return it == doc_.MemberEnd() ? nullptr : &it->value;
}

rapidjson::Value& PreferencesStore::slot(std::string_view key) {
  auto it = doc_.FindMember(rapidjson::Value(rapidjson::StringRef(key.data(), key.size())));
  if (it != doc_.MemberEnd()) return it->value;
  auto& alloc = doc_.GetAllocator();
  doc_.AddMember(rapidjson::Value(key.data(), static_cast<rapidjson::SizeType>(key.size()), alloc),
                 rapidjson::Value(), alloc);
  return (doc_.MemberEnd() - 1)->value;
}

std::optional<int64_t> PreferencesStore::integer(std::string_view key) const {
  const rapidjson::Value* v = find(key);
  if (!v || !v->IsInt64()) return std::nullopt;
  return v->GetInt64();
}

std::optional<bool> PreferencesStore::boolean(std::string_view key) const {
  const rapidjson::Value* v = find(key);
  if (!v || !v->IsBool()) return std::nullopt;
  return v->GetBool();
}

std::optional<std::string> PreferencesStore::text(std::string_view key) const {
  const rapidjson::Value* v = find(key);
  if (!v || !v->IsString()) return std::nullopt;
  return std::string(v->GetString(), v->GetStringLength());
}

bool PreferencesStore::setInteger(std::string_view key, int64_t value) {
  slot(key).SetInt64(value);
  return persist();
}

std::map<std::string, double> PreferencesStore::eventsColumnWidths() const {
  std::map<std::string, double> out;
  const rapidjson::Value* v = find(kEventsColumnWidthsKey);
  if (!v || !v->IsObject()) return out;
  for (const auto& m : v->GetObject()) {
    if (m.value.IsNumber()) out[std::string(m.name.GetString(), m.name.GetStringLength())] = m.value.GetDouble();
  }
  return out;
}

bool PreferencesStore::setEventsColumnWidths(const std::map<std::string, double>& widths) {
  auto& alloc = doc_.GetAllocator();
  rapidjson::Value obj(rapidjson::kObjectType);
  for (const auto& [k, w] : widths) {
    obj.AddMember(rapidjson::Value(k.data(), static_cast<rapidjson::SizeType>(k.size()), alloc), rapidjson::Value(w),
                  alloc);
  }
  slot(kEventsColumnWidthsKey) = obj;
  return persist();
}

bool PreferencesStore::setBoolean(std::string_view key, bool value) {
  slot(key).SetBool(value);
  return persist();
}

bool PreferencesStore::setText(std::string_view key, std::string_view value) {
  slot(key).SetString(value.data(), static_cast<rapidjson::SizeType>(value.size()), doc_.GetAllocator());
  return persist();
}

bool PreferencesStore::persist() {
  std::string folder = ParentFolder(path_);
  if (!fs::MakeDirectories(folder, 0700)) {
    AppLog("PreferencesStore: cannot create %s (%s)\n", folder.c_str(), std::strerror(errno));
    return false;
  }
  if (unreadableOnDisk_) {
    std::string aside = path_ + ".unreadable";
    if (std::rename(path_.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
      AppLog("PreferencesStore: cannot move the unreadable %s aside (%s); not overwriting it\n", path_.c_str(),
             std::strerror(errno));
      return false;
    }
    unreadableOnDisk_ = false;
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  doc_.Accept(writer);
  std::string contents(buffer.GetString(), buffer.GetSize());
  contents += '\n';
  fs::AtomicWriteOptions options;
  options.mode = 0600;
  if (!fs::AtomicWrite(path_, contents, options)) {
    AppLog("PreferencesStore: cannot write %s (%s)\n", path_.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace vantorell::menu
