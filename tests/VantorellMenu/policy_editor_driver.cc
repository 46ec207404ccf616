// A console driver of the policy editor's headless core, for tests only
// (never installed). Each verb prints its result on standard output:
//
//   import FILE                      the file as exported (sorted keys), or the import error
//   check KIND JSON                  the first validation message, or "valid"
//                                    KIND: file, process, network, destination (a rule or
//                                    destination object; a text "port" is read as typed
//                                    in the editor), or path, app, host, cidr, ip (one
//                                    value) and ports ([lo, hi])
//   match PATTERN SUBJECT KIND allow|deny
//                                    "match" or "miss"; KIND: ci_apfs, cs, unknown or
//                                    legacy (the grammar of older daemons)
//   shadow FILE [--edition personal|team|unknown] [--volumes FILE]
//                                    one line per deny rule that never applies:
//                                    "<list> <id>: <note>"; known mounts unless a
//                                    get_volumes reply is given
//   diff OLD NEW                     added=… removed=… changed=… reordered=…
//   edit --socket PATH --auth grant|cancel|fail|authority OP... [--save]
//                                    drives the policy view model against a control
//                                    socket; "saved=… version=… dirty=… [error=…]"
//                                    after each step (policy_editor_driver/edit_verb.h)
//
// Exit status: 0 done, 1 the input was refused (import error, invalid rule),
// 2 usage or unreadable input.
#include <QCoreApplication>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "VantorellMenu/Models/PathGrammar.h"
#include "VantorellMenu/Models/PolicyJSON.h"
#include "VantorellMenu/Models/PolicyValidation.h"
#include "VantorellMenu/Models/RuleShadowing.h"
#include "policy_editor_driver/edit_verb.h"

namespace vantorell::menu {
namespace {

constexpr int kRefused = 1;
constexpr int kUsage = 2;

int Usage() {
  std::cerr << "usage: policy_editor_driver import FILE | check KIND JSON | match PATTERN SUBJECT KIND allow|deny"
               " | shadow FILE [--edition E] [--volumes FILE] | diff OLD NEW"
               " | edit --socket PATH --auth grant|cancel|fail|authority OP... [--save]\n";
  return kUsage;
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

// A JSON string's text, or the argument itself when it is not JSON.
std::string ValueArgument(const std::string& arg) {
  try {
    rapidjson::Document doc = ParseJsonDocument(arg);
    if (doc.IsString()) return std::string(doc.GetString(), doc.GetStringLength());
  } catch (const DecodingError&) {
  }
  return arg;
}

// A destination object as the editor holds it: a "port" text goes through
// the port field's parser rather than the strict file reader.
Destination EditorDestination(const JsonNode& n) {
  n.requireObject();
  Destination d = Destination::make(DestKind::host, "", 0, 0, NetProto::any);
  for (DestKind k : {DestKind::host, DestKind::cidr, DestKind::ip}) {
    if (auto v = n.opt<std::string>(DestKindText(k))) {
      d.kind = k;
      d.value = *v;
    }
  }
  if (std::optional<JsonNode> port = n.member("port")) {
    if (port->value().IsString()) {
      std::tie(d.portLo, d.portHi) = Destination::parsePortInput(port->asString());
    } else {
      d.portLo = d.portHi = static_cast<int>(port->asInt64());
    }
  }
  d.proto = n.opt<NetProto>("proto").value_or(NetProto::any);
  return d;
}

int Import(const std::string& path) {
  std::string bytes;
  if (!ReadFile(path, bytes)) return kUsage;
  try {
    std::cout << PolicyJSON::exportJSON(PolicyJSON::importJSON(bytes), false) << "\n";
    return 0;
  } catch (const ImportError& e) {
    std::cout << e.errorDescription() << "\n";
    return kRefused;
  }
}

std::optional<std::string> CheckOne(const std::string& kind, const std::string& arg) {
  auto rule = [&](auto decode) {
    rapidjson::Document doc = ParseJsonDocument(arg);
    return decode(JsonNode(doc, ""));
  };
  if (kind == "file") return rule([](const JsonNode& n) { return PolicyValidation::validationError(FileRule::decode(n)); });
  if (kind == "process") {
    return rule([](const JsonNode& n) { return PolicyValidation::validationError(ProcessRule::decode(n)); });
  }
  if (kind == "network") {
    return rule([](const JsonNode& n) {
      n.requireObject();
      NetworkRule r;
      r.id = n.opt<std::string>("id").value_or("");
      for (const JsonNode& e : n.required("destinations").elements()) r.destinations.push_back(EditorDestination(e));
      return PolicyValidation::validationError(r);
    });
  }
  if (kind == "destination") {
    return rule([](const JsonNode& n) { return PolicyValidation::validationError(EditorDestination(n)); });
  }
  if (kind == "path") {
    FileRule r;
    r.id = "check";
    r.path = ValueArgument(arg);
    return PolicyValidation::validationError(r);
  }
  if (kind == "app") {
    ProcessRule r;
    r.id = "check";
    r.agent = "*";
    r.app = ValueArgument(arg);
    return PolicyValidation::validationError(r);
  }
  if (kind == "host" || kind == "cidr" || kind == "ip") {
    const DestKind k = kind == "host" ? DestKind::host : kind == "cidr" ? DestKind::cidr : DestKind::ip;
    return PolicyValidation::validationError(Destination::make(k, ValueArgument(arg), 0, 0, NetProto::any));
  }
  if (kind == "ports") {
    const std::vector<int64_t> pair = rule([](const JsonNode& n) { return n.as<std::vector<int64_t>>(); });
    if (pair.size() != 2) throw DecodingError(DecodingError::Kind::dataCorrupted, "", "ports needs [lo, hi]");
    return PolicyValidation::validationError(Destination::make(DestKind::host, "example.com", static_cast<int>(pair[0]),
                                                               static_cast<int>(pair[1]), NetProto::any));
  }
  throw std::invalid_argument("unknown kind " + kind);
}

int Check(const std::string& kind, const std::string& arg) {
  try {
    if (auto message = CheckOne(kind, arg)) {
      std::cout << *message << "\n";
      return kRefused;
    }
    std::cout << "valid\n";
    return 0;
  } catch (const DecodingError& e) {
    std::cerr << e.what() << "\n";
  } catch (const std::invalid_argument& e) {
    std::cerr << e.what() << "\n";
  }
  return kUsage;
}

int Match(const std::string& pattern, const std::string& subject, const std::string& kind,
          const std::string& action) {
  if (action != "allow" && action != "deny") return Usage();
  bool matched = false;
  if (kind == "legacy") {
    matched = LegacyGlobMatch(pattern, subject);
  } else if (kind == "ci_apfs" || kind == "cs" || kind == "unknown") {
    const VolumeKind k = kind == "ci_apfs" ? VolumeKind::caseInsensitiveAPFS
                         : kind == "cs"    ? VolumeKind::caseSensitive
                                           : VolumeKind::unknown;
    matched = PathGrammar::ruleMatches(pattern, subject, k, action == "deny");
  } else {
    return Usage();
  }
  std::cout << (matched ? "match" : "miss") << "\n";
  return 0;
}

int Shadow(const std::vector<std::string>& args) {
  Edition edition = Edition::personal;
  VolumeTableReply volumes = VolumeTableReply::fromTable(
      VolumesResponse{1, 1, {{"/", VolumeKind::caseInsensitiveAPFS}, {"/System/Volumes/Data", VolumeKind::caseInsensitiveAPFS}}, "ok"});
  for (size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Usage();
    if (args[i] == "--edition") {
      edition = args[i + 1] == "personal" ? Edition::personal : args[i + 1] == "team" ? Edition::team : Edition::unknown;
    } else if (args[i] == "--volumes") {
      std::string text;
      if (!ReadFile(args[i + 1], text)) return kUsage;
      try {
        volumes = VolumeTableReply::fromTable(DecodeReply<VolumesResponse>(text));
      } catch (const DecodingError& e) {
        std::cerr << e.what() << "\n";
        return kUsage;
      }
    } else {
      return Usage();
    }
  }
  std::string bytes;
  if (!ReadFile(args[0], bytes)) return kUsage;
  LocalPolicy policy;
  try {
    policy = DecodeReply<LocalPolicy>(bytes);
  } catch (const DecodingError& e) {
    std::cerr << e.what() << "\n";
    return kUsage;
  }
  const MatchGrammar grammar = MatchGrammar::forDaemon(2, volumes);
  auto print = [](const char* list, const RuleShadowMap& map, RuleShadowText::Subject subject) {
    for (const auto& [id, shadow] : map) std::cout << list << " " << id << ": " << RuleShadowText::note(shadow, subject) << "\n";
  };
  print("process", RuleShadowing::process(policy.processRules, grammar, edition), RuleShadowText::Subject::process);
  print("file", RuleShadowing::file(policy.fileRules, grammar, edition), RuleShadowText::Subject::file);
  print("network", RuleShadowing::network(policy.networkRules, edition), RuleShadowText::Subject::network);
  return 0;
}

int Diff(const std::string& oldPath, const std::string& newPath) {
  std::string a, b;
  if (!ReadFile(oldPath, a) || !ReadFile(newPath, b)) return kUsage;
  try {
    const PolicyJSON::Diff d = PolicyJSON::diff(DecodeReply<LocalPolicy>(a), DecodeReply<LocalPolicy>(b));
    std::cout << "added=" << d.added << " removed=" << d.removed << " changed=" << d.changed
              << " reordered=" << d.reordered << "\n";
    return 0;
  } catch (const DecodingError& e) {
    std::cerr << e.what() << "\n";
    return kUsage;
  }
}

int Run(const std::vector<std::string>& a) {
  if (a.empty()) return Usage();
  const std::string& verb = a[0];
  if (verb == "import" && a.size() == 2) return Import(a[1]);
  if (verb == "check" && a.size() == 3) return Check(a[1], a[2]);
  if (verb == "match" && a.size() == 5) return Match(a[1], a[2], a[3], a[4]);
  if (verb == "shadow" && a.size() >= 2) return Shadow(std::vector<std::string>(a.begin() + 1, a.end()));
  if (verb == "diff" && a.size() == 3) return Diff(a[1], a[2]);
  if (verb == "edit") return driver::RunEditVerb(std::vector<std::string>(a.begin() + 1, a.end()));
  return Usage();
}

}  // namespace
}  // namespace vantorell::menu

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return vantorell::menu::Run(std::vector<std::string>(argv + 1, argv + argc));
}
