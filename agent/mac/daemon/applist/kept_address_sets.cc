#include "daemon/applist/kept_address_sets.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"
#include "shared/protocol/network_state_limits.h"

namespace vantorell::applist {

namespace {

// An address of a family the resolver reports, written as the system writes
// it: anything else in the file is not taken for an address.
bool IsAddress(const std::string& text, int family) {
  if (text.empty() || text.size() > orvane::protocol::kMaxAddressTextBytes) return false;
  if (family != AF_INET && family != AF_INET6) return false;
  unsigned char bytes[16];
  return ::inet_pton(family, text.c_str(), bytes) == 1;
}

}  // namespace

std::string SerializeAddressSets(const AddressSets& sets, const LeftOutCounts& left_out,
                                 const std::vector<std::string>& unread) {
  // A name is written when it has addresses or lost some.
  const auto lost = [&](const std::string& host) {
    const auto count = left_out.find(host);
    return count != left_out.end() && count->second > 0;
  };
  std::string out = R"({"hosts":{)";
  bool first_host = true;
  for (const auto& [host, ips] : sets) {
    if (ips.empty() && !lost(host)) continue;
    if (!first_host) out += ',';
    first_host = false;
    json::AppendQuoted(out, host);
    out += ":[";
    for (size_t i = 0; i < ips.size(); ++i) {
      if (i) out += ',';
      out += R"({"family":)" + std::to_string(ips[i].family) + R"(,"address":)";
      json::AppendQuoted(out, ips[i].address);
      out += '}';
    }
    out += ']';
  }
  out += '}';
  bool first_count = true;
  for (const auto& [host, count] : left_out) {
    if (count == 0 || sets.count(host) == 0) continue;
    out += first_count ? R"(,"left_out":{)" : ",";
    first_count = false;
    json::AppendQuoted(out, host);
    out += ':' + std::to_string(count);
  }
  if (!first_count) out += '}';
  bool first_unread = true;
  for (const std::string& host : unread) {
    if (sets.count(host) == 0 || !lost(host)) continue;
    out += first_unread ? R"(,"unread":[)" : ",";
    first_unread = false;
    json::AppendQuoted(out, host);
  }
  if (!first_unread) out += ']';
  out += "}\n";
  return out;
}

AddressSetsParse ParseAddressSets(const std::string& text) {
  AddressSetsParse result;
  rapidjson::Document doc;
  json::ParseOutcome parsed = json::ParseJson(doc, text);
  if (!parsed) {
    result.error = parsed.error;
    return result;
  }
  if (!doc.IsObject() || !doc.HasMember("hosts") || !doc["hosts"].IsObject()) {
    result.error = "no \"hosts\" object";
    return result;
  }
  // Entries of a name's set that are no address: the set is short of them.
  std::map<std::string, size_t> damaged;
  for (const auto& member : doc["hosts"].GetObject()) {
    const std::string host(member.name.GetString(), member.name.GetStringLength());
    if (host.empty()) {
      ++result.skipped;
      continue;
    }
    std::vector<Ip>& ips = result.sets[host];
    // A set that is no list (an object, a text) held addresses none of
    // which read: the name stays, cut by them, as a name whose entries do
    // not read. Dropped, it would be taken for a name never resolved.
    if (!member.value.IsArray()) {
      ++result.skipped;
      ++damaged[host];
      continue;
    }
    for (const auto& entry : member.value.GetArray()) {
      if (!entry.IsObject() || !entry.HasMember("family") || !entry["family"].IsInt() ||
          !entry.HasMember("address") || !entry["address"].IsString()) {
        ++result.skipped;
        ++damaged[host];
        continue;
      }
      Ip ip{std::string(entry["address"].GetString(), entry["address"].GetStringLength()), entry["family"].GetInt()};
      if (!IsAddress(ip.address, ip.family)) {
        ++result.skipped;
        ++damaged[host];
        continue;
      }
      ips.push_back(std::move(ip));
    }
  }
  // Older files have none. A count that cannot be read says the name lost
  // addresses, not how many: it stands as a cut of unknown size, never as
  // a whole set. A count for a name without a set has nothing to stand for.
  if (doc.HasMember("left_out")) {
    result.left_out_absent = false;
    const auto& counts = doc["left_out"];
    if (!counts.IsObject()) {
      result.left_out_unreadable += 1;
      for (const auto& [host, ips] : result.sets) result.left_out[host] = 1;
    } else {
      for (const auto& member : counts.GetObject()) {
        const std::string host(member.name.GetString(), member.name.GetStringLength());
        if (result.sets.count(host) == 0) {
          ++result.skipped;
          continue;
        }
        if (!member.value.IsUint()) {
          ++result.left_out_unreadable;
          result.left_out[host] = 1;
          continue;
        }
        if (member.value.GetUint() > 0) result.left_out[host] = member.value.GetUint();
      }
    }
  }
  // A set short of entries that do not read is a set cut by that many: the
  // name is not taken for whole until it answers again.
  for (const auto& [host, count] : damaged) {
    if (result.sets.count(host) == 0) continue;
    result.left_out[host] += count;
    result.unread[host] = count;
  }
  // A name with no addresses stays when it lost some (none of its entries
  // read, now or at an earlier start): cut by all of them, as taken for a
  // name never resolved its deny would be open.
  std::erase_if(result.sets, [&](const auto& set) { return set.second.empty() && result.left_out.count(set.first) == 0; });
  // Names still cut since their entries did not read at an earlier start.
  if (doc.HasMember("unread")) {
    const auto& names = doc["unread"];
    if (!names.IsArray()) {
      ++result.skipped;
    } else {
      for (const auto& name : names.GetArray()) {
        const std::string host = name.IsString() ? std::string(name.GetString(), name.GetStringLength()) : "";
        const auto cut = result.left_out.find(host);
        if (cut == result.left_out.end()) {
          ++result.skipped;
          continue;
        }
        result.unread_before[host] = cut->second;
      }
    }
  }
  result.ok = true;
  return result;
}

fs::KeptFileOptions KeptAddressSetsFileOptions() {
  return {.max_bytes = kMaxKeptAddressSetsBytes, .keep_previous = true};
}

fs::KeptTextVerdict AddressSetsVerdict(const AddressSetsParse& parse) {
  if (!parse.ok) return fs::KeptTextVerdict::kNot;
  return parse.skipped > 0 || parse.left_out_unreadable > 0 ? fs::KeptTextVerdict::kPart
                                                              : fs::KeptTextVerdict::kWhole;
}

KeptAddressSetsRead ReadKeptAddressSets(fs::KeptFile& file) {
  fs::KeptValueRead<AddressSetsParse> kept = fs::ReadKeptValue<AddressSetsParse>(
      file, [](const std::string& text, std::string& why, AddressSetsParse& parse) {
        parse = ParseAddressSets(text);
        const fs::KeptTextVerdict verdict = AddressSetsVerdict(parse);
        if (!parse.ok) {
          why = parse.error;
        } else if (verdict == fs::KeptTextVerdict::kPart) {
          why = std::to_string(parse.skipped) + " entries that do not read as an address of a kept name, " +
                std::to_string(parse.left_out_unreadable) + " counts of left-out addresses that do not read";
        }
        return verdict;
      });
  return {std::move(kept.read), std::move(kept.value)};
}

bool WriteKeptAddressSets(fs::KeptFile& file, const AddressSets& sets, const LeftOutCounts& left_out,
                          const std::vector<std::string>& unread, std::string& error) {
  return file.Write(SerializeAddressSets(sets, left_out, unread), &error);
}

}  // namespace vantorell::applist
