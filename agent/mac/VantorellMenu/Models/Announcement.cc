/*
 * Reads the cached announcement feed, checks its shape, writes it back as JSON and compares dotted
 * version numbers. AnnouncementCache::load reads the bytes under a size cap and hands them to
 * AnnouncementSnapshot::decode, which yields a whole snapshot or none, never a partly filled one.
 * The personal_update value is not interpreted here: decode stores it as compact text with sorted
 * keys, and encode parses that text again to embed it. Version comparison stands apart and uses
 * none of the snapshot's state.
 */
#include "VantorellMenu/Models/Announcement.h"

#include <fcntl.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "platform/fsroot/root_path.h"

namespace vantorell::menu {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Writes any JSON value with object keys sorted; false on a value the
// writer refuses.
bool writeSorted(const rapidjson::Value& v, Writer& w) {
  // Sorting makes the text independent of the key order in the source: {"b":1,"a":2} is written as
  // {"a":2,"b":1}. Members are sorted through pointers, so the document itself is not changed, and
  // the stable sort keeps duplicate keys in their original order.
  if (v.IsObject()) {
    std::vector<const rapidjson::Value::Member*> members;
    for (const auto& m : v.GetObject()) members.push_back(&m);
    std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
      return std::string_view(a->name.GetString(), a->name.GetStringLength()) <
             std::string_view(b->name.GetString(), b->name.GetStringLength());
    });
    if (!w.StartObject()) return false;
    for (const auto* m : members) {
      if (!w.Key(m->name.GetString(), m->name.GetStringLength()) || !writeSorted(m->value, w)) return false;
    }
    return w.EndObject();
  }
  if (v.IsArray()) {
    if (!w.StartArray()) return false;
    for (const auto& item : v.GetArray())
      if (!writeSorted(item, w)) return false;
    return w.EndArray();
  }
  if (v.IsNull()) return w.Null();
  if (v.IsBool()) return w.Bool(v.GetBool());
  // Integers are tested before general numbers because IsNumber holds for them too; through Double
  // a 1 would be written as 1.0.
  if (v.IsInt64()) return w.Int64(v.GetInt64());
  if (v.IsNumber()) return w.Double(v.GetDouble());
  if (v.IsString()) return w.String(v.GetString(), v.GetStringLength());
  return false;
}

std::optional<std::string> requiredText(const rapidjson::Value& o, const char* key) {
  auto it = o.FindMember(key);
  // A missing key and a value of another type both give none, while an empty string counts as
  // present. The length is passed on so that a NUL inside the text does not cut it.
  if (it == o.MemberEnd() || !it->value.IsString()) return std::nullopt;
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

std::optional<AnnouncementBanner> decodeBanner(const rapidjson::Value& v) {
  if (!v.IsObject()) return std::nullopt;
  auto id = requiredText(v, "id");
  auto severity = requiredText(v, "severity");
  auto text = requiredText(v, "text");
  auto link = requiredText(v, "link");
  auto dismissable = v.FindMember("dismissable");
  // One missing or mistyped field rejects the whole banner, and decode then rejects the snapshot
  // with it.
  if (!id || !severity || !text || !link || dismissable == v.MemberEnd() || !dismissable->value.IsBool())
    return std::nullopt;
  return AnnouncementBanner{*id, *severity, *text, *link, dismissable->value.GetBool()};
}

// A whole signed decimal in int64; anything else reads as 0.
int64_t versionPiece(std::string_view piece) {
  std::string_view digits = piece;
  // One sign at most is removed, so "+-5" still has a "-" among its digits and reads as 0.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  int64_t value = 0;
  // from_chars takes a "-" but not a "+".
  std::string_view parse = piece[0] == '+' ? digits : piece;
  auto [end, ec] = std::from_chars(parse.data(), parse.data() + parse.size(), value);
  // A number beyond int64 sets an error code and reads as 0 like other unusable pieces.
  if (ec != std::errc() || end != parse.data() + parse.size()) return 0;
  return value;
}

std::vector<int64_t> versionPieces(std::string_view text) {
  std::vector<int64_t> out;
  size_t start = 0;
  // The bound includes the end of the text, so a trailing dot leads to one last pass that finds no
  // further dot and stops.
  while (start <= text.size()) {
    size_t dot = text.find('.', start);
    size_t end = dot == std::string_view::npos ? text.size() : dot;
    // Empty pieces are skipped, not counted as 0: "1..2" gives 1 and 2.
    if (end > start) out.push_back(versionPiece(text.substr(start, end - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

std::optional<AnnouncementSnapshot> AnnouncementSnapshot::decode(std::string_view json) {
  // RapidJSON does not skip a byte order mark when it parses from plain memory, so a file starting
  // with one would fail without this.
  if (json.substr(0, 3) == "\xEF\xBB\xBF") json.remove_prefix(3);
  rapidjson::Document doc;
  // The flag makes badly encoded text a parse error, so strings taken from the document are valid
  // UTF-8.
  doc.Parse<rapidjson::kParseValidateEncodingFlag>(json.data(), json.size());
  if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
  AnnouncementSnapshot s;
  auto schema = doc.FindMember("schema_version");
  if (schema == doc.MemberEnd() || !schema->value.IsInt64()) return std::nullopt;
  s.schemaVersion = schema->value.GetInt64();
  auto latest = requiredText(doc, "latest_version");
  if (!latest) return std::nullopt;
  s.latestVersion = *latest;
  // Absent and null both leave the field at its default; only a present value of the wrong type
  // fails the decode.
  if (auto m = doc.FindMember("minimum_recommended_version"); m != doc.MemberEnd() && !m->value.IsNull()) {
    if (!m->value.IsString()) return std::nullopt;
    s.minimumRecommendedVersion.assign(m->value.GetString(), m->value.GetStringLength());
  }
  if (auto b = doc.FindMember("banner"); b != doc.MemberEnd() && !b->value.IsNull()) {
    // A banner that is present but malformed fails the whole decode instead of passing as no
    // banner.
    s.banner = decodeBanner(b->value);
    if (!s.banner) return std::nullopt;
  }
  if (auto p = doc.FindMember("personal_update"); p != doc.MemberEnd() && !p->value.IsNull()) {
    // Only an object or an array stands as a JSON document on its own.
    if (!p->value.IsObject() && !p->value.IsArray()) return std::nullopt;
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    // IsComplete confirms that one whole JSON value was written before the buffer is kept as text.
    if (!writeSorted(p->value, writer) || !writer.IsComplete()) return std::nullopt;
    s.personalUpdateRaw.emplace(buffer.GetString(), buffer.GetSize());
  }
  return s;
}

std::string AnnouncementSnapshot::encode() const {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  w.Key("schema_version");
  w.Int64(schemaVersion);
  w.Key("latest_version");
  w.String(latestVersion.data(), static_cast<rapidjson::SizeType>(latestVersion.size()));
  w.Key("minimum_recommended_version");
  // Written even when empty, and decode accepts the empty string, so the field survives a round
  // trip.
  w.String(minimumRecommendedVersion.data(), static_cast<rapidjson::SizeType>(minimumRecommendedVersion.size()));
  if (banner) {
    w.Key("banner");
    w.StartObject();
    for (auto [key, value] : {std::pair<const char*, const std::string*>{"id", &banner->id},
                              {"severity", &banner->severity},
                              {"text", &banner->text},
                              {"link", &banner->link}}) {
      w.Key(key);
      w.String(value->data(), static_cast<rapidjson::SizeType>(value->size()));
    }
    w.Key("dismissable");
    w.Bool(banner->dismissable);
    w.EndObject();
  }
  if (personalUpdateRaw) {
    rapidjson::Document raw;
    raw.Parse(personalUpdateRaw->data(), personalUpdateRaw->size());
    // Text that does not parse is left out together with its key; writing the key first would
    // leave it without a value and break the object.
    if (!raw.HasParseError()) {
      w.Key("personal_update");
      writeSorted(raw, w);
    }
  }
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string AnnouncementCache::defaultPath() {
  return vantorell::mac::ResolveBuiltinPath("/Library/Caches/Orvane/announcements_cache.json");
}

// A file that cannot be opened or read, is too large or does not decode gives none in each case,
// so callers cannot tell these apart.
std::optional<AnnouncementSnapshot> AnnouncementCache::load() const {
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buf[16384];
  // The daemon caps the feed body at 1 MiB; a larger file is not its.
  constexpr size_t kCap = 2u << 20;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal has failed without consuming data and is tried again.
    if (n < 0 && errno == EINTR) continue;
    // The negative result is tested first, so the cast sees only real sizes. The size is checked
    // before appending, so `bytes` never grows past 2,097,152 bytes, and a file of exactly that
    // size is still accepted.
    if (n < 0 || bytes.size() + static_cast<size_t>(n) > kCap) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return AnnouncementSnapshot::decode(bytes);
}

// Gives -1, 0 or 1, comparing piece by piece as numbers and not as text: "1.10" is above "1.9"
// because 10 > 9.
int VersionString::compare(std::string_view a, std::string_view b) {
  const auto l = versionPieces(a);
  const auto r = versionPieces(b);
  const size_t n = std::max(l.size(), r.size());
  for (size_t i = 0; i < n; ++i) {
    // The shorter version is padded with zeros, so "1.2" equals "1.2.0" and two empty texts are
    // equal. A piece such as "3b" reads as 0, so "1.3b" also equals "1.0".
    const int64_t x = i < l.size() ? l[i] : 0;
    const int64_t y = i < r.size() ? r[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace vantorell::menu
