#include "netfilter/attribution_memory.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "netfilter/compiled_state_decoder.h"
#include "platform/app_group/app_group_container.h"
#include "shared/fs/atomic_write.h"
#include "shared/fs/read_whole_file.h"
#include "shared/protocol/network_state_limits.h"

namespace vantorell::netfilter {
namespace {

constexpr char kFolder[] = "attribution";
constexpr char kFile[] = "last_decoded.json";

std::string FolderOf(const std::string& container) {
  return container + (!container.empty() && container.back() == '/' ? "" : "/") + kFolder;
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteString(Writer& w, std::string_view s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }

// The state's forms: the tools' names, then each process as
// [pid, task_cookie, root] naming its tool by position in "watchRoots".
std::string Encode(const CompiledState& state) {
  rapidjson::StringBuffer buf;
  Writer w(buf);
  w.StartObject();
  w.Key("version");
  w.Uint64(state.epoch);
  w.Key("tools");
  w.StartArray();
  for (const std::string& tool : state.tool_names) WriteString(w, tool);
  w.EndArray();
  std::map<std::string_view, unsigned> root_index;
  std::vector<std::string_view> roots;
  std::vector<std::pair<const WatchApplistSnapshot::Key*, unsigned>> entries;
  entries.reserve(state.snapshot.entries().size());
  for (const auto& [key, entry] : state.snapshot.entries()) {
    auto [it, added] = root_index.try_emplace(entry.ancestor_root, static_cast<unsigned>(roots.size()));
    if (added) roots.push_back(entry.ancestor_root);
    entries.emplace_back(&key, it->second);
  }
  w.Key("watchRoots");
  w.StartArray();
  for (std::string_view root : roots) WriteString(w, root);
  w.EndArray();
  w.Key("watchAppList");
  w.StartArray();
  for (const auto& [key, root] : entries) {
    w.StartArray();
    w.Int(key->pid);
    w.Uint64(key->task_cookie);
    w.Uint(root);
    w.EndArray();
  }
  w.EndArray();
  w.EndObject();
  return std::string(buf.GetString(), buf.GetSize());
}

}  // namespace

AttributionMemory::AttributionMemory(ContainerUrlProvider container) : container_(std::move(container)) {}

bool AttributionMemory::Remember(const CompiledStatePtr& state, std::string* error) {
  if (!container_ || !state) return true;
  if (written_ && written_->tool_names == state->tool_names && written_->snapshot == state->snapshot) return true;
  const auto container = container_();
  if (!container) {
    *error = "no container";
    return false;
  }
  // Root's alone: what it holds decides which processes are blocked.
  const std::string folder = FolderOf(*container);
  if (!mac::EnsurePrivateFolder(folder, error)) return false;
  // Synced: after a power loss the file is the former one or this one,
  // never a part that would read as damaged.
  fs::AtomicWriteOptions options;
  options.mode = 0600;
  if (!fs::AtomicWrite(folder + "/" + kFile, Encode(*state), options)) {
    *error = std::string("write ") + folder + "/" + kFile + ": " + std::strerror(errno);
    return false;
  }
  written_ = state;
  return true;
}

AttributionMemory::Recalled AttributionMemory::Recall() const {
  Recalled out;
  if (!container_) return out;
  const auto container = container_();
  if (!container) return out;
  const std::string folder = FolderOf(*container);
  out.path = folder + "/" + kFile;
  std::string text;
  std::string why;
  // Only a file of a folder no one else may change is believed.
  if (!mac::EnsurePrivateFolder(folder, &why)) {
    out.outcome = Recalled::Outcome::kDamaged;
    out.error = why;
    return out;
  }
  if (!fs::ReadWholeFile(out.path, text, orvane::protocol::kMaxNetworkStateBytes, &why)) {
    if (errno == ENOENT) return out;
    out.outcome = Recalled::Outcome::kDamaged;
    out.error = why;
    return out;
  }
  auto state = DecodeRememberedAttribution(text);
  if (!state) {
    out.outcome = Recalled::Outcome::kDamaged;
    out.error = "does not decode (" + std::to_string(text.size()) + " bytes)";
    return out;
  }
  out.outcome = Recalled::Outcome::kRemembered;
  out.state = std::move(*state);
  return out;
}

}  // namespace vantorell::netfilter
