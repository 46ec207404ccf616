#include "daemon/applist/kept_address_sets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/fs/atomic_write.h"
#include "shared/fs/open_regular_file.h"
#include "shared/fs/root_only.h"
#include "shared/fs/set_aside.h"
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

// The file's text, or false with `error` (`missing` when there is none).
bool ReadOwnFile(const std::string& path, std::string& text, std::string& error, bool& missing) {
  missing = false;
  std::string why;
  const int fd = fs::OpenRegularFile(path, O_RDONLY | O_NOFOLLOW, 0, &why);
  if (fd < 0) {
    missing = errno == ENOENT;
    error = why;
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    error = std::strerror(errno);
  } else if (st.st_uid != ::geteuid()) {
    error = "owned by uid " + std::to_string(st.st_uid) + ", not by this daemon's user";
    ok = false;
  } else if ((st.st_mode & 022) != 0) {
    error = "writable by others (mode " + fs::OctalMode(st.st_mode) + ")";
    ok = false;
  }
  char chunk[65536];
  while (ok) {
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (text.size() + static_cast<size_t>(n) > kMaxKeptAddressSetsBytes) {
      error = "larger than " + std::to_string(kMaxKeptAddressSetsBytes) + " bytes";
      ok = false;
    } else {
      text.append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (!ok) text.clear();
  return ok;
}

}  // namespace

std::string SerializeAddressSets(const AddressSets& sets) {
  std::string out = R"({"hosts":{)";
  bool first_host = true;
  for (const auto& [host, ips] : sets) {
    if (ips.empty()) continue;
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
  out += "}}\n";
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
  for (const auto& member : doc["hosts"].GetObject()) {
    const std::string host(member.name.GetString(), member.name.GetStringLength());
    if (host.empty() || !member.value.IsArray()) {
      ++result.skipped;
      continue;
    }
    std::vector<Ip>& ips = result.sets[host];
    for (const auto& entry : member.value.GetArray()) {
      if (!entry.IsObject() || !entry.HasMember("family") || !entry["family"].IsInt() ||
          !entry.HasMember("address") || !entry["address"].IsString()) {
        ++result.skipped;
        continue;
      }
      Ip ip{std::string(entry["address"].GetString(), entry["address"].GetStringLength()), entry["family"].GetInt()};
      if (!IsAddress(ip.address, ip.family)) {
        ++result.skipped;
        continue;
      }
      ips.push_back(std::move(ip));
    }
    if (ips.empty()) result.sets.erase(host);
  }
  result.ok = true;
  return result;
}

KeptAddressSetsRead ReadKeptAddressSets(const std::string& path) {
  KeptAddressSetsRead read;
  std::string text;
  bool missing = false;
  if (!ReadOwnFile(path, text, read.error, missing)) {
    read.outcome = missing ? KeptAddressSetsRead::Outcome::kMissing : KeptAddressSetsRead::Outcome::kRefused;
    return read;
  }
  read.parse = ParseAddressSets(text);
  if (read.parse.ok) {
    read.outcome = KeptAddressSetsRead::Outcome::kRead;
    return read;
  }
  read.outcome = KeptAddressSetsRead::Outcome::kDamaged;
  read.error = read.parse.error;
  read.aside = fs::SetAside(path, "damaged");
  return read;
}

bool WriteKeptAddressSets(const std::string& path, const AddressSets& sets, std::string& error) {
  fs::AtomicWriteFailure failure;
  if (fs::AtomicWrite(path, SerializeAddressSets(sets), {}, &failure)) return true;
  error = std::strerror(failure.error);
  return false;
}

}  // namespace vantorell::applist
