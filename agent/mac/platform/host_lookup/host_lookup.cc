/*
 * Resolves host names to numeric addresses and carries them between two processes as text lines.
 * The helper side runs the blocking resolver, drops duplicates and prints a family word and an
 * address per line; the parser turns those lines back into the same HostAddress values. Both sides
 * share the two family words and the single space between the fields, so the format has to change
 * on both at once.
 */
#include "platform/host_lookup/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "shared/protocol/network_state_limits.h"

namespace vantorell::mac {

namespace {

constexpr char kInet[] = "inet";
constexpr char kInet6[] = "inet6";

// "inet6 " and an address as inet_ntop writes it, and the newline.
constexpr size_t kLongestLine = sizeof(kInet6) + INET6_ADDRSTRLEN;

// A lookup helper outlives neither the thread that waits for it nor a
// minute: the daemon kills it well before, but a daemon that dies does not.
constexpr unsigned kHelperSelfLimitSeconds = 60;

}  // namespace

std::vector<HostAddress> LookUpHostHere(const std::string& name) {
  std::vector<HostAddress> found;
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  struct addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
    if (res) freeaddrinfo(res);
    return found;
  }
  for (const struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    char buf[INET6_ADDRSTRLEN];
    const void* addr = nullptr;
    if (ai->ai_family == AF_INET && ai->ai_addr) {
      addr = &reinterpret_cast<const struct sockaddr_in*>(ai->ai_addr)->sin_addr;
    } else if (ai->ai_family == AF_INET6 && ai->ai_addr) {
      addr = &reinterpret_cast<const struct sockaddr_in6*>(ai->ai_addr)->sin6_addr;
    } else {
      continue;
    }
    if (inet_ntop(ai->ai_family, addr, buf, sizeof(buf)) == nullptr) continue;
    found.push_back(HostAddress{ai->ai_family, buf});
  }
  freeaddrinfo(res);
  return found;
}

// One longest line is 6 + 46 = 52 bytes: the terminating NULs counted in the two sizes stand for
// the space and the newline.
size_t MaxHostLookupOutput() { return 16 * orvane::protocol::kMaxResolvedAddresses * kLongestLine; }

std::optional<int> RunHostLookupIfAsked(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], kLookupHostArgument) != 0) return std::nullopt;
  if (argc != 3 || argv[2][0] == '\0') {
    std::fprintf(stderr, "usage: %s %s NAME\n", argv[0], kLookupHostArgument);
    return 2;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::alarm(kHelperSelfLimitSeconds);
  // The death signal and the alarm have to be set before this call, which can block as long as the
  // resolver does.
  const std::vector<HostAddress> found = LookUpHostHere(argv[2]);
  std::set<std::string> seen;
  std::string out;
  for (const HostAddress& a : found) {
    // The set only filters; the output keeps the resolver's order because the loop walks the
    // vector.
    if (!seen.insert(std::to_string(a.family) + ":" + a.address).second) continue;
    out += a.family == AF_INET6 ? kInet6 : kInet;
    out += ' ';
    out += a.address;
    out += '\n';
  }
  if (!out.empty() && std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
  // fwrite may only have filled the buffer, so a closed pipe or full disk can first show up here.
  // Without this check the helper could report success for lost output.
  if (std::fflush(stdout) != 0) return 1;
  return seen.empty() ? 1 : 0;
}

std::vector<HostAddress> ParseHostLookupOutput(std::string_view output) {
  std::vector<HostAddress> found;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    if (end == std::string_view::npos) break;  // cut short
    const std::string_view line = output.substr(0, end);
    // Only the view moves, so `line` still points at valid text.
    output.remove_prefix(end + 1);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view kind = line.substr(0, space);
    // 0 marks an unknown family word, and the line is skipped below.
    const int family = kind == kInet ? AF_INET : kind == kInet6 ? AF_INET6 : 0;
    const std::string address(line.substr(space + 1));
    unsigned char bytes[sizeof(struct in6_addr)];
    // inet_pton serves only as a check and its bytes are dropped. The buffer has the IPv6 size,
    // which also holds the 4 bytes of an IPv4 address.
    if (family == 0 || inet_pton(family, address.c_str(), bytes) != 1) continue;
    found.push_back(HostAddress{family, address});
  }
  return found;
}

const char* OwnExecutablePath() { return "/proc/self/exe"; }

}  // namespace vantorell::mac
