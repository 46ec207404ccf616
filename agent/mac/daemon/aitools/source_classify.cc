/*
 * Reduces a server's command or URL to a source kind and a short identifier, or to kUnknown when
 * the form is not recognised. ClassifyCommand picks a parser by launcher name and checks the
 * package or image syntax, while ClassifyUrl keeps the scheme, host and port. Every identified
 * source passes through Make, which applies the final content checks.
 */
#include "daemon/aitools/source_classify.h"

#include "daemon/aitools/secret_shapes.h"

namespace vantorell::aitools {
namespace {

// Each of these consumes the following argument, unlike kDockerFlags. An option in neither table
// ends the parse, because it would be unclear whether the next word is its value.
constexpr std::string_view kDockerValueOptions[] = {
    "-e", "--env", "--env-file", "-v", "--volume", "--mount", "--name", "--network", "--net", "-p",
    "--publish", "-w", "--workdir", "-u", "--user", "--platform", "--pull", "-l", "--label", "--add-host"};
constexpr std::string_view kDockerFlags[] = {"-i",     "-t",     "-d",       "-q",          "-it",
                                             "-ti",    "--rm",   "--tty",    "--init",      "--quiet",
                                             "--detach", "--read-only", "--interactive"};
constexpr std::string_view kRunnerFlags[] = {"-y", "--yes", "-q", "--quiet"};

template <size_t N>
bool In(std::string_view s, const std::string_view (&set)[N]) {
  for (auto x : set)
    if (s == x) return true;
  return false;
}

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string LowerStr(std::string_view s) {
  std::string o(s);
  for (auto& c : o) c = Lower(c);
  return o;
}

bool AllChars(std::string_view s, std::string_view extra) {
  for (char c : s)
    if (!IsAlnum(c) && extra.find(c) == std::string_view::npos) return false;
  return true;
}

bool HasInterpolation(std::string_view s) { return s.find("${") != std::string_view::npos; }

const SourceId kUnknown{};

// The last gate before a value is stored: empty, longer than 256 bytes, not clean wire text,
// containing "${" or shaped like a token all give kUnknown.
SourceId Make(SourceKind kind, std::string_view candidate) {
  if (candidate.empty() || !ValidWireString(candidate, 256) || HasInterpolation(candidate) ||
      HasTokenShape(candidate))
    return kUnknown;
  return SourceId{kind, std::string(candidate)};
}

// A leading dash means an option rather than a package or image.
bool Usable(std::string_view a) { return !a.empty() && a[0] != '-' && !HasInterpolation(a); }

bool NpmName(std::string_view n) {
  if (n.empty() || !IsLowerAlnum(n[0])) return false;
  for (char c : n)
    if (!IsLowerAlnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

size_t FindSchemeSep(std::string_view url) {
  for (size_t i = 0; i + 2 < url.size(); ++i)
    if (url[i] == ':' && url[i + 1] == '/' && url[i + 2] == '/') return i;
  return std::string_view::npos;
}

// Path component of an image name: alphanumeric runs joined by ".", "_",
// "__" or any number of "-".
bool ImageComponent(std::string_view c) {
  if (c.empty() || !IsLowerAlnum(c.front()) || !IsLowerAlnum(c.back())) return false;
  size_t i = 0;
  while (i < c.size()) {
    if (IsLowerAlnum(c[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < c.size() && !IsLowerAlnum(c[j])) ++j;
    std::string_view sep = c.substr(i, j - i);
    bool dashes = sep.find_first_not_of('-') == std::string_view::npos;
    // Takes one whole separator run at a time: "a__b" and "a---b" pass, "a._b" does not.
    if (!(sep == "." || sep == "_" || sep == "__" || dashes)) return false;
    i = j;
  }
  return true;
}

// Accepts a host with an optional port of one to five digits. Empty labels fail, so "a..b" is
// refused.
bool Registry(std::string_view r) {
  std::string_view host = r;
  size_t colon = r.find(':');
  if (colon != std::string_view::npos) {
    std::string_view port = r.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (!IsDigit(c)) return false;
    host = r.substr(0, colon);
  }
  size_t pos = 0;
  while (true) {
    size_t dot = host.find('.', pos);
    std::string_view label = host.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!IsAlnum(c) && c != '-') return false;
    if (dot == std::string_view::npos) return true;
    pos = dot + 1;
  }
}

}  // namespace

bool NpmSpec(std::string_view spec) {
  if (!spec.empty() && spec[0] == '@') {
    size_t slash = spec.find('/');
    if (slash == std::string_view::npos) return false;
    if (!NpmName(spec.substr(1, slash - 1))) return false;
    spec = spec.substr(slash + 1);
  }
  size_t at = spec.find('@');
  if (!NpmName(spec.substr(0, at))) return false;
  if (at == std::string_view::npos) return true;
  std::string_view ver = spec.substr(at + 1);
  // Slashes and colons are not allowed, which keeps URLs and paths after "@" from passing as
  // versions.
  return !ver.empty() && AllChars(ver, "+-.");
}

bool PypiSpec(std::string_view spec) {
  // Only an exact "==" pin is split off. In "pkg>=1" nothing is split, and the ">" then fails the
  // name test.
  size_t eq = spec.find("==");
  std::string_view name = spec.substr(0, eq);
  if (name.empty() || !AllChars(name, "._-") || !IsAlnum(name.front()) || !IsAlnum(name.back())) return false;
  if (eq == std::string_view::npos) return true;
  std::string_view ver = spec.substr(eq + 2);
  return !ver.empty() && AllChars(ver, ".+!_-");
}

std::optional<std::string> ImageReference(std::string_view ref) {
  size_t at = ref.find('@');
  if (at != std::string_view::npos) {
    std::string_view digest = ref.substr(at + 1);
    // 71 is the 7 characters of "sha256:" plus 64 hex digits.
    if (digest.size() != 71 || digest.substr(0, 7) != "sha256:") return std::nullopt;
    for (char c : digest.substr(7))
      if (!(IsDigit(c) || (c >= 'a' && c <= 'f'))) return std::nullopt;
    // The digest is checked and then dropped, so the returned reference has at most a tag.
    ref = ref.substr(0, at);
  }
  std::string_view name = ref;
  size_t last_slash = ref.rfind('/');
  // Searching after the last slash keeps a registry port from being read as a tag: in
  // "localhost:5000/app:1" the tag is 1.
  size_t colon = ref.find(':', last_slash == std::string_view::npos ? 0 : last_slash + 1);
  if (colon != std::string_view::npos) {
    std::string_view tag = ref.substr(colon + 1);
    if (tag.empty() || tag.size() > 128 || tag[0] == '.' || tag[0] == '-' || !AllChars(tag, "_.-"))
      return std::nullopt;
    name = ref.substr(0, colon);
  }
  std::vector<std::string_view> comps;
  size_t pos = 0;
  while (true) {
    size_t s = name.find('/', pos);
    comps.push_back(name.substr(pos, s == std::string_view::npos ? std::string_view::npos : s - pos));
    if (s == std::string_view::npos) break;
    pos = s + 1;
  }
  size_t first = 0;
  if (comps.size() >= 2) {
    std::string_view c0 = comps[0];
    // The first of several components is a registry if it has a dot or colon or is localhost;
    // otherwise, as in "library/redis", it is part of the image path.
    if (c0.find('.') != std::string_view::npos || c0.find(':') != std::string_view::npos || c0 == "localhost") {
      if (!Registry(c0)) return std::nullopt;
      first = 1;
    }
  }
  for (size_t i = first; i < comps.size(); ++i)
    if (!ImageComponent(comps[i])) return std::nullopt;
  return std::string(ref);
}

// Finds an image only when it is the last argument. "run redis serve" gives nothing, because redis
// is then met as an unknown word before the end.
std::optional<std::string> DockerImage(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[0] != "run") return std::nullopt;
  size_t last = args.size() - 1;
  for (size_t i = 1; i < last; ++i) {
    const std::string& a = args[i];
    if (In(a, kDockerFlags)) continue;
    if (In(a, kDockerValueOptions)) {
      // The value would be the last argument, leaving no image: in "run -e redis" the word redis
      // belongs to -e.
      if (i + 1 >= last) return std::nullopt;
      ++i;
      continue;
    }
    size_t eq = a.find('=');
    if (a.size() > 2 && a.compare(0, 2, "--") == 0 && eq != std::string::npos &&
        In(std::string_view(a).substr(0, eq), kDockerValueOptions))
      continue;
    return std::nullopt;
  }
  if (!Usable(args[last])) return std::nullopt;
  return ImageReference(args[last]);
}

SourceId ClassifyCommand(std::string_view command, const std::vector<std::string>& args) {
  // Blanks, quotes and "$" are not in the set, so a whole shell line given as the command is
  // unknown.
  if (command.empty() || !AllChars(command, "._+-/\\:~%")) return kUnknown;
  size_t cut = command.find_last_of("/\\");
  std::string_view base = cut == std::string_view::npos ? command : command.substr(cut + 1);
  if (base.empty() || base.size() > 128 || !AllChars(base, "._+-")) return kUnknown;
  std::string_view launcher = base;
  // At least five characters, so stripping the extension cannot leave an empty name.
  if (base.size() >= 5) {
    std::string tail = LowerStr(base.substr(base.size() - 4));
    // Used for matching launchers only: npx.cmd acts as npx, but an ordinary tool.exe is reported
    // with its extension.
    if (tail == ".exe" || tail == ".cmd") launcher = base.substr(0, base.size() - 4);
  }
  if (launcher == "npx" || launcher == "bunx") {
    size_t i = 0;
    while (i < args.size() && In(args[i], kRunnerFlags)) ++i;
    // After the known flags the package must come next; any other option fails Usable and gives
    // unknown.
    if (i < args.size() && Usable(args[i]) && NpmSpec(args[i])) return Make(SourceKind::npm, args[i]);
    return kUnknown;
  }
  if (launcher == "uvx") {
    if (!args.empty() && Usable(args[0]) && PypiSpec(args[0])) return Make(SourceKind::pypi, args[0]);
    return kUnknown;
  }
  if (launcher == "pipx") {
    if (args.size() >= 2 && args[0] == "run" && Usable(args[1]) && PypiSpec(args[1]))
      return Make(SourceKind::pypi, args[1]);
    return kUnknown;
  }
  if (launcher == "docker" || launcher == "podman") {
    auto image = DockerImage(args);
    return image ? Make(SourceKind::container, *image) : kUnknown;
  }
  // Reports the file name alone, without its directory.
  return Make(SourceKind::binary, base);
}

std::string HostPortOf(std::string_view url) {
  size_t sep = FindSchemeSep(url);
  if (sep == std::string_view::npos) return "";
  size_t start = sep + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string_view auth = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  // Everything up to the last "@" is user information and is left out of the result.
  size_t at = auth.rfind('@');
  return std::string(at == std::string_view::npos ? auth : auth.substr(at + 1));
}

SourceId ClassifyUrl(std::string_view url) {
  size_t sep = FindSchemeSep(url);
  if (sep == std::string_view::npos) return kUnknown;
  size_t end = url.find_first_of("/?#", sep + 3);
  if (HasInterpolation(url.substr(0, end))) return kUnknown;
  std::string scheme = LowerStr(url.substr(0, sep));
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return kUnknown;
  std::string hp = HostPortOf(url);
  if (hp.empty()) return kUnknown;
  std::string_view v = hp;
  std::string_view port_part;
  // An IPv6 address contains colons itself, so it is read up to the bracket. "[fe80::1%en0]:8080"
  // splits into address fe80::1, zone en0 and port part ":8080".
  if (v[0] == '[') {
    size_t close = v.find(']');
    if (close == std::string_view::npos) return kUnknown;
    std::string_view inside = v.substr(1, close - 1);
    size_t pct = inside.find('%');
    std::string_view addr = inside.substr(0, pct);
    if (addr.empty() || addr.find(':') == std::string_view::npos) return kUnknown;
    for (char c : addr)
      if (!IsHex(c) && c != ':' && c != '.') return kUnknown;
    if (pct != std::string_view::npos) {
      std::string_view zone = inside.substr(pct + 1);
      if (zone.empty() || !AllChars(zone, "._-")) return kUnknown;
    }
    port_part = v.substr(close + 1);
  } else {
    size_t colon = v.find(':');
    std::string_view host = v.substr(0, colon);
    if (host.empty() || !AllChars(host, "-.")) return kUnknown;
    port_part = colon == std::string_view::npos ? std::string_view() : v.substr(colon);
  }
  if (!port_part.empty()) {
    // A colon and one to five digits, which also refuses other text after the closing bracket.
    if (port_part[0] != ':' || port_part.size() < 2 || port_part.size() > 6) return kUnknown;
    for (char c : port_part.substr(1))
      if (!IsDigit(c)) return kUnknown;
  }
  // Tested in the original letter case, since Make receives the lowercased host.
  if (HasTokenShape(hp)) return kUnknown;
  return Make(SourceKind::url, scheme + "://" + LowerStr(hp));
}

}  // namespace vantorell::aitools
