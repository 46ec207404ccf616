/*
 * Holds the preferences as one JSON document in memory: the constructor loads it, getters look
 * keys up in it, and setters change it and then write all of it back through persist(). A file
 * that exists but cannot be used leaves an empty document and a flag, which makes persist() rename
 * that file before it writes. The named preference setters keep one order: store, run the
 * installed effect if there is one, notify the observers. A failed write does not undo the change
 * in memory, so the next successful write carries it too.
 */
#include "VantorellMenu/Preferences/PreferencesStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "VantorellMenu/Models/BreakGlassStatus.h"
#include "VantorellMenu/Preferences/UpdateSettingsWriting.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "platform/fsroot/root_path.h"
#include "shared/fs/atomic_write.h"
#include "shared/fs/make_directories.h"
#include "shared/fs/read_whole_file.h"

namespace vantorell::menu {
namespace {

constexpr size_t kMaxPreferencesBytes = 4 * 1024 * 1024;

// "<path>.unreadable", or with "-2", "-3", ... when an earlier unreadable
// file already has that name: each one is kept.
std::string FreeAsideName(const std::string& path) {
  const std::string base = path + ".unreadable";
  std::string name = base;
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link also counts as a taken name. When the
  // plain name and "-2" to "-1000" are all taken the result is empty, and persist() then refuses
  // to write.
  for (int n = 2; ::lstat(name.c_str(), &st) == 0; ++n) {
    if (n > 1000) return {};
    name = base + "-" + std::to_string(n);
  }
  return name;
}

// "/a/b.json" gives "/a"; "/b.json" gives "/" rather than an empty path.
std::string ParentFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string PreferencesStore::defaultPath() {
  return mac::UserHomeFolder() + "/Library/Preferences/" + std::string(kDomain) + ".json";
}

PreferencesStore::PreferencesStore(std::string path) : path_(std::move(path)) { load(); }

void PreferencesStore::load() {
  doc_.SetObject();
  std::string bytes;
  std::string why;
  if (!fs::ReadWholeFile(path_, bytes, kMaxPreferencesBytes, &why)) {
    // A missing file is an ordinary first start and sets no flag. errno has to be read before
    // another call can change it.
    if (errno != ENOENT) {
      AppLog("PreferencesStore: cannot read %s (%s); using defaults\n", path_.c_str(), why.c_str());
      unreadableOnDisk_ = true;
      unreadable_ = UnreadableFile{why, {}};
    }
    return;
  }
  // Parsed into a separate document and swapped in only once it proves to be an object, so a
  // damaged file cannot replace the empty object that the lookups rely on. The swap takes the
  // allocator along with the values.
  rapidjson::Document parsed;
  parsed.Parse(bytes.data(), bytes.size());
  if (parsed.HasParseError() || !parsed.IsObject()) {
    AppLog("PreferencesStore: %s is not a JSON object; using defaults (the file is kept aside at the first change)\n",
           path_.c_str());
    unreadableOnDisk_ = true;
    unreadable_ = UnreadableFile{"not a JSON object", {}};
    return;
  }
  doc_.Swap(parsed);
}

// StringRef borrows the key's bytes without copying, which is enough for a lookup. The returned
// pointer must not be kept across a change to the document.
const rapidjson::Value* PreferencesStore::find(std::string_view key) const {
  auto it = doc_.FindMember(rapidjson::Value(rapidjson::StringRef(key.data(), key.size())));
  return it == doc_.MemberEnd() ? nullptr : &it->value;
}

// Gives the value to overwrite, adding a null member when the key is new. Callers fill it at once,
// because adding another member may move it.
rapidjson::Value& PreferencesStore::slot(std::string_view key) {
  auto it = doc_.FindMember(rapidjson::Value(rapidjson::StringRef(key.data(), key.size())));
  if (it != doc_.MemberEnd()) return it->value;
  auto& alloc = doc_.GetAllocator();
  // The key is copied into the document's allocator, since the document outlives the caller's
  // view.
  doc_.AddMember(rapidjson::Value(key.data(), static_cast<rapidjson::SizeType>(key.size()), alloc),
                 rapidjson::Value(), alloc);
  return (doc_.MemberEnd() - 1)->value;
}

std::optional<int64_t> PreferencesStore::integer(std::string_view key) const {
  const rapidjson::Value* v = find(key);
  if (!v) return std::nullopt;
  if (v->IsInt64()) return v->GetInt64();
  // A number written with a fraction part (15.0) is still the integer it
  // equals; one with a real fraction, or beyond 64 bits, is not.
  if (!v->IsDouble()) return std::nullopt;
  // 15.0 gives 15, 15.5 gives none. The largest int64_t, 2^63 - 1, has no exact double and would
  // round up to 2^63, so the upper bound is excluded, while -2^63 is exact and allowed. The range
  // test must precede the cast, which is undefined for a value that does not fit.
  const double d = v->GetDouble();
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (!std::isfinite(d) || d != std::trunc(d) || d < -kTwoTo63 || d >= kTwoTo63) return std::nullopt;
  return static_cast<int64_t>(d);
}

// No conversion: a stored 1 or "true" is not a boolean and reads as no value.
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
    // One width of another type spoils the whole dictionary, as a cast of the
    // stored value to a map of numbers would.
    if (!m.value.IsNumber()) return {};
    // IsNumber also admits integers, so a stored 120 is read as 120.0.
    out[std::string(m.name.GetString(), m.name.GetStringLength())] = m.value.GetDouble();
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
  // Replaces the whole dictionary, so a column missing from widths loses its stored width.
  // RapidJSON assignment moves, which leaves obj null afterwards.
  slot(kEventsColumnWidthsKey) = obj;
  return persist();
}

bool PreferencesStore::setBoolean(std::string_view key, bool value) {
  slot(key).SetBool(value);
  return persist();
}

// An empty array gives an empty list, which differs from none; a single item that is not text
// makes the whole value none.
std::optional<std::vector<std::string>> PreferencesStore::textList(std::string_view key) const {
  const rapidjson::Value* v = find(key);
  if (!v || !v->IsArray()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : v->GetArray()) {
    if (!item.IsString()) return std::nullopt;
    out.emplace_back(item.GetString(), item.GetStringLength());
  }
  return out;
}

bool PreferencesStore::setTextList(std::string_view key, const std::vector<std::string>& values) {
  auto& alloc = doc_.GetAllocator();
  rapidjson::Value list(rapidjson::kArrayType);
  for (const auto& value : values)
    list.PushBack(rapidjson::Value(value.data(), static_cast<rapidjson::SizeType>(value.size()), alloc), alloc);
  slot(key) = list;
  return persist();
}

// The text is copied, so the caller's buffer may go. RapidJSON's pool allocator does not reclaim
// the text it replaces before the document is destroyed.
bool PreferencesStore::setText(std::string_view key, std::string_view value) {
  slot(key).SetString(value.data(), static_cast<rapidjson::SizeType>(value.size()), doc_.GetAllocator());
  return persist();
}

std::string_view AppearanceModeName(AppearanceMode mode) {
  switch (mode) {
    case AppearanceMode::light: return "light";
    case AppearanceMode::dark: return "dark";
    case AppearanceMode::system: break;
  }
  return "system";
}

// The match is exact: "Dark" gives none, which appearance() reads as system.
std::optional<AppearanceMode> AppearanceModeFromName(std::string_view name) {
  if (name == "system") return AppearanceMode::system;
  if (name == "light") return AppearanceMode::light;
  if (name == "dark") return AppearanceMode::dark;
  return std::nullopt;
}

std::string_view TelemetryModeName(TelemetryMode mode) { return mode == TelemetryMode::crashes ? "crashes" : "off"; }

AppearanceMode PreferencesStore::appearance() const {
  auto stored = text(key("appearanceMode"));
  return stored ? AppearanceModeFromName(*stored).value_or(AppearanceMode::system) : AppearanceMode::system;
}

void PreferencesStore::setAppearance(AppearanceMode mode) {
  setText(key("appearanceMode"), AppearanceModeName(mode));
  if (effects_.applyAppearance) effects_.applyAppearance(mode);
  notify();
}

std::string PreferencesStore::density() const {
  auto stored = text(key("density"));
  // An absent value compares unequal to any text, so it needs no test of its own.
  return stored == "compact" ? "compact" : "comfortable";
}

void PreferencesStore::setDensity(std::string_view density) {
  setText(key("density"), density == "compact" ? "compact" : "comfortable");
  notify();
}

void PreferencesStore::setStartAtLogin(bool on) {
  setBoolean(key("startAtLogin"), on);
  if (effects_.applyStartAtLogin) effects_.applyStartAtLogin(on);
  notify();
}

TelemetryMode PreferencesStore::telemetry() const {
  auto stored = text(key("telemetry"));
  // A stored "usage" stays in the file until setTelemetry() next writes "crashes" or "off".
  return stored == "crashes" || stored == "usage" ? TelemetryMode::crashes : TelemetryMode::off;
}

void PreferencesStore::setTelemetry(TelemetryMode mode) {
  setText(key("telemetry"), TelemetryModeName(mode));
  notify();
}

void PreferencesStore::setEventRetentionDays(int64_t days) {
  setInteger(key("eventRetentionDays"), days);
  // Pushes the value read back through the getter, not the argument: 1000 days is stored as 1000
  // but pushed as 365.
  if (effects_.pushEventRetention) effects_.pushEventRetention(eventRetentionDays());
  notify();
}

void PreferencesStore::adoptEventRetentionDays(int64_t days) {
  setInteger(key("eventRetentionDays"), days);
  notify();
}

// The default duration is already clamped, so it is at most 120 × 60 = 7200 seconds. The session
// limit is not clamped by its getter, and there the saturation matters.
int64_t PreferencesStore::bgDefaultDurationSeconds() const { return SaturatingMultiply(bgDefaultDuration(), 60); }
int64_t PreferencesStore::bgMaxSessionSeconds() const { return SaturatingMultiply(bgMaxSession(), 60); }

// Takes the bare name and adds the prefix itself; passing a full key would prefix it twice.
void PreferencesStore::setFlag(std::string_view name, bool on) {
  setBoolean(key(name), on);
  notify();
}

void PreferencesStore::setNumber(std::string_view name, int64_t value) {
  setInteger(key(name), value);
  notify();
}

void PreferencesStore::notify() {
  // A copy: an observer may add another.
  auto observers = observers_;
  // An observer added during this loop is first called at the next change. One that calls a named
  // setter starts a nested round before this one ends.
  for (auto& observer : observers) observer();
}

// An absent key is a success and leaves the file untouched. RemoveMember may move the last member
// into the gap, so the order of keys in the file can change.
bool PreferencesStore::remove(std::string_view key) {
  auto it = doc_.FindMember(rapidjson::Value(rapidjson::StringRef(key.data(), key.size())));
  if (it == doc_.MemberEnd()) return true;
  doc_.RemoveMember(it);
  return persist();
}

bool PreferencesStore::writeUpdateSettings(bool updateCheck, bool usagePing, UpdateSettingsSwitch changed,
                                           UpdateSettingsWriting& ctl) {
  UpdateSettingsReply reply;
  try {
    reply = ctl.setUpdateSettings(updateCheck, usagePing);
  } catch (const std::exception& e) {
    AppLog("setUpdateSettings failed: %s", e.what());
    return false;
  }
  if (!reply.ok) {
    AppLog("setUpdateSettings refused: %s %s", reply.code.value_or("").c_str(), reply.error.value_or("").c_str());
    return false;
  }
  // Reached only after the daemon accepted. A refusal, an exception or a usage ping change keeps
  // the legacy key, and the result does not depend on whether the removal could be written.
  if (changed == UpdateSettingsSwitch::updateCheck) remove(kLegacyAutoUpdateKey);
  return true;
}

bool PreferencesStore::persist() {
  std::string folder = ParentFolder(path_);
  if (!fs::MakeDirectories(folder, 0700)) {
    AppLog("PreferencesStore: cannot create %s (%s)\n", folder.c_str(), std::strerror(errno));
    return false;
  }
  // The rename has to precede the write, which would otherwise replace the only copy of the
  // unreadable contents. ENOENT is accepted because then nothing is left to overwrite. Any other
  // failure leaves the flag set, so the next change tries again.
  if (unreadableOnDisk_) {
    const std::string aside = FreeAsideName(path_);
    if (aside.empty() || (std::rename(path_.c_str(), aside.c_str()) != 0 && errno != ENOENT)) {
      AppLog("PreferencesStore: cannot move the unreadable %s aside (%s); not overwriting it\n", path_.c_str(),
             aside.empty() ? "no free name" : std::strerror(errno));
      return false;
    }
    AppLog("PreferencesStore: the unreadable %s is kept as %s\n", path_.c_str(), aside.c_str());
    // Cleared before the write below: even if that fails, the old file has already been dealt with
    // and must not be moved a second time.
    unreadableOnDisk_ = false;
    if (unreadable_) unreadable_->keptAs = aside;
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  doc_.Accept(writer);
  std::string contents(buffer.GetString(), buffer.GetSize());
  contents += '\n';
  fs::AtomicWriteOptions options;
  options.mode = 0600;
  fs::AtomicWriteFailure failure;
  if (!fs::AtomicWrite(path_, contents, options, &failure)) {
    AppLog("PreferencesStore: cannot write %s (%s)\n", path_.c_str(), std::strerror(failure.error));
    // The document keeps the change although the file does not have it, so getters return the new
    // value until the application ends.
    return false;
  }
  return true;
}

}  // namespace vantorell::menu
