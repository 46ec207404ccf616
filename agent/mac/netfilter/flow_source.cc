/*
 * Drives a filter provider from JSON text in place of live platform traffic. One line is parsed
 * into a flow or a report, delivered through the provider host, and answered with one JSON object
 * that holds the verdict, the report's outcome or an error. A process table can be loaded from
 * JSON as well, and serves to complete flows that name only a pid. Parsing stops at the first bad
 * field, and nothing is delivered for such a line.
 */
#include "netfilter/flow_source.h"

#include <rapidjson/document.h>

#include "platform/network_extension/audit_token.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_text.h"

namespace vantorell::netfilter {
namespace {

using Value = rapidjson::Value;

// The pointer leads into the document and is valid only while that lives. Null means the key is
// absent, which callers treat apart from a value of the wrong type.
const Value* Member(const Value& obj, const char* name) {
  const auto it = obj.FindMember(name);
  return it == obj.MemberEnd() ? nullptr : &it->value;
}

// Appends to `out`, two digits to a byte in either case: "0aFF" gives 10 and 255. Empty text
// succeeds with no bytes. After a failure `out` may hold the bytes before the bad digit, so the
// caller must drop it.
bool HexToBytes(std::string_view hex, std::vector<uint8_t>& out) {
  if (hex.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

// Fills the flow from the object's keys in a fixed order, whatever their order in the text. Later
// steps override earlier ones: "endpoint" overrides the host and port, and "audit_token" overrides
// the pid. On failure the flow may be half filled and must not be used.
bool ReadFlow(const Value& obj, mac::FilterFlow& flow, std::string* error, const mac::IProcessTable* processes) {
  auto fail = [&](const char* text) {
    if (error) *error = text;
    return false;
  };
  if (const Value* id = Member(obj, "identifier")) {
    if (!id->IsString()) return fail("identifier must be a UUID text");
    const auto parsed = mac::FlowUuid::Parse({id->GetString(), id->GetStringLength()});
    if (!parsed) return fail("identifier must be a UUID text");
    flow.identifier = *parsed;
  } else {
    // A line without an identifier still gets one, so the answer can name the flow.
    flow.identifier = mac::FlowUuid::Random();
  }
  if (const Value* socket = Member(obj, "socket")) {
    if (!socket->IsBool()) return fail("socket must be a boolean");
    flow.is_socket_flow = socket->GetBool();
  }
  const Value* host = Member(obj, "remote_host");
  const Value* port = Member(obj, "remote_port");
  // Either key alone makes a host endpoint; the other part then keeps its default.
  if (host || port) {
    flow.remote_endpoint.kind = mac::EndpointKind::kHost;
    if (host) {
      if (!host->IsString()) return fail("remote_host must be a text");
      flow.remote_endpoint.hostname.assign(host->GetString(), host->GetStringLength());
    }
    if (port) {
      if (port->IsString()) {
        flow.remote_endpoint.port.assign(port->GetString(), port->GetStringLength());
      } else if (port->IsInt64()) {
        // The endpoint holds its port as text, so 443 becomes "443". No range is checked here.
        flow.remote_endpoint.port = std::to_string(port->GetInt64());
      } else {
        return fail("remote_port must be a text or an integer");
      }
    }
  }
  // Read after the host and port because "other" and "none" discard them. "host" changes nothing,
  // so by itself it does not make a host endpoint.
  if (const Value* endpoint = Member(obj, "endpoint")) {
    if (!endpoint->IsString()) return fail("endpoint must be \"host\", \"other\" or \"none\"");
    const std::string_view e(endpoint->GetString(), endpoint->GetStringLength());
    if (e == "other") {
      flow.remote_endpoint = {mac::EndpointKind::kOther, "", ""};
    } else if (e == "none") {
      flow.remote_endpoint = {};
    } else if (e != "host") {
      return fail("endpoint must be \"host\", \"other\" or \"none\"");
    }
  }
  // These are the IP protocol numbers, 6 for TCP and 17 for UDP. TCP stands when the key is
  // absent, and other integers pass unchanged.
  flow.socket_protocol = 6;
  if (const Value* proto = Member(obj, "protocol")) {
    if (proto->IsInt()) {
      flow.socket_protocol = proto->GetInt();
    } else if (proto->IsString() && std::string_view(proto->GetString()) == "tcp") {
      flow.socket_protocol = 6;
    } else if (proto->IsString() && std::string_view(proto->GetString()) == "udp") {
      flow.socket_protocol = 17;
    } else {
      return fail("protocol must be an integer, \"tcp\" or \"udp\"");
    }
  }
  if (const Value* name = Member(obj, "hostname")) {
    if (!name->IsString()) return fail("hostname must be a text");
    flow.remote_hostname = std::string(name->GetString(), name->GetStringLength());
  }
  const Value* pid = Member(obj, "pid");
  const Value* version = Member(obj, "pidversion");
  if (pid || version) {
    // A pidversion without a pid is an error, while a pid without a pidversion can be completed
    // from the process table.
    if (!pid || !pid->IsInt() || (version && !version->IsUint())) return fail("pid and pidversion must be integers");
    uint32_t pid_version = 0;
    if (version) {
      pid_version = version->GetUint();
    } else {
      // Without a table, or with a pid it does not list, the version cannot be found and the line
      // is refused.
      const auto facts = processes ? processes->Lookup(pid->GetInt()) : std::nullopt;
      if (!facts) return fail("no such process for pid; give pidversion");
      pid_version = facts->task_cookie;
    }
    // The flow carries its source as raw token bytes, so the pid and version are packed into that
    // form.
    const mac::AuditToken token = mac::MakeAuditToken(pid->GetInt(), pid_version);
    flow.source_audit_token = std::vector<uint8_t>(token.begin(), token.end());
  }
  // A token given outright replaces the one built from the pid. The pid keys are still checked
  // first, so an error in them fails the line all the same.
  if (const Value* token = Member(obj, "audit_token")) {
    std::vector<uint8_t> bytes;
    if (!token->IsString() || !HexToBytes({token->GetString(), token->GetStringLength()}, bytes)) {
      return fail("audit_token must be hexadecimal text");
    }
    // The decoded length is not checked here, so a token of an unusual size can be passed on.
    flow.source_audit_token = std::move(bytes);
  }
  return true;
}

}  // namespace

std::optional<FlowSourceMessage> ParseFlowSourceLine(std::string_view line, std::string* error,
                                                     const mac::IProcessTable* processes) {
  rapidjson::Document doc;
  if (!json::ParseJson(doc, line) || !doc.IsObject()) {
    if (error) *error = "invalid JSON object";
    return std::nullopt;
  }
  FlowSourceMessage msg;
  const Value* type = Member(doc, "type");
  // A missing type, or one that is not a text, counts as "flow"; only an unknown text is refused
  // below.
  const std::string_view t = type && type->IsString() ? std::string_view(type->GetString()) : "flow";
  if (t == "report") {
    msg.kind = FlowSourceMessage::Kind::kReport;
    const Value* event = Member(doc, "event");
    if (!event) {
      if (error) *error = "report needs event";
      return std::nullopt;
    }
    if (event->IsInt()) {
      msg.report_event = event->GetInt();
    } else if (event->IsString()) {
      const std::string_view e(event->GetString());
      // An unknown name becomes event 0 and is not an error, and an integer is taken as it stands.
      msg.report_event = e == "new_flow"        ? 1
                         : e == "data_decision" ? 2
                         : e == "flow_closed"   ? 3
                         : e == "statistics"    ? 4
                                                : 0;
    } else {
      if (error) *error = "event must be an integer or a name";
      return std::nullopt;
    }
    // A value that is not a boolean is ignored and leaves the default.
    if (const Value* has_flow = Member(doc, "has_flow"); has_flow && has_flow->IsBool()) {
      msg.report_has_flow = has_flow->GetBool();
    }
  } else if (t != "flow") {
    if (error) *error = "type must be \"flow\" or \"report\"";
    return std::nullopt;
  }
  // Reports pass through here too, so a bad flow field fails a report even when has_flow is false.
  if (!ReadFlow(doc, msg.flow, error, processes)) return std::nullopt;
  return msg;
}

// Answers a bad line with an object that holds only "error", so the caller gets one JSON text for
// each line it hands in.
std::string HandleFlowSourceLine(mac::FilterProviderHost& host, std::string_view line,
                                 const mac::IProcessTable* processes) {
  std::string error;
  const auto msg = ParseFlowSourceLine(line, &error, processes);
  json::JsonWriter w;
  w.BeginObject();
  if (!msg) {
    w.Key("error").String(error);
  } else if (msg->kind == FlowSourceMessage::Kind::kFlow) {
    const mac::NewFlowVerdict verdict = host.DeliverNewFlow(msg->flow);
    w.Key("identifier").String(msg->flow.identifier.UpperText());
    w.Key("verdict").String(verdict.drop ? "drop" : "allow");
    w.Key("should_report").Bool(verdict.should_report);
  } else {
    mac::FilterReport report;
    // The flow is attached only on request, but the answer below names its identifier either way.
    if (msg->report_has_flow) report.flow = msg->flow;
    report.event = msg->report_event;
    const bool delivered = host.DeliverReport(report);
    // When the line gave no identifier this is the random one made while parsing.
    w.Key("identifier").String(msg->flow.identifier.UpperText());
    w.Key("report").String(delivered ? "delivered" : "not_requested");
  }
  w.EndObject();
  return w.Take();
}

// Returns null on the first entry without an integer pid, so a table is never half loaded. The
// other fields are optional, and one of the wrong type is passed over in silence and keeps its
// default.
std::shared_ptr<mac::ListedProcessTable> LoadProcessTableJson(std::string_view text, std::string* error) {
  rapidjson::Document doc;
  if (!json::ParseJson(doc, text) || !doc.IsArray()) {
    if (error) *error = "process table must be a JSON array";
    return nullptr;
  }
  auto table = std::make_shared<mac::ListedProcessTable>();
  for (const auto& e : doc.GetArray()) {
    // An entry that is not an object is treated like one without a pid, because Member may only be
    // called on an object.
    const Value* pid = e.IsObject() ? Member(e, "pid") : nullptr;
    if (!pid || !pid->IsInt()) {
      if (error) *error = "every process needs an integer pid";
      return nullptr;
    }
    mac::ProcessFacts f;
    f.pid = pid->GetInt();
    if (const Value* v = Member(e, "ppid"); v && v->IsInt()) f.ppid = v->GetInt();
    if (const Value* v = Member(e, "comm"); v && v->IsString()) f.comm = v->GetString();
    if (const Value* v = Member(e, "path"); v && v->IsString()) f.exe_path = v->GetString();
    // This value becomes the pid version of a flow line that gives only a pid.
    if (const Value* v = Member(e, "task_cookie"); v && v->IsUint()) f.task_cookie = v->GetUint();
    table->Add(std::move(f));
  }
  return table;
}

}  // namespace vantorell::netfilter
