// The organisation's policy as the daemon keeps it in its state folder
// ("org_policy.json"), for tests that start a daemon on a policy kept
// before: the version and each part's JSON text as a string ("" for a part
// the organisation sends none of), and no override of this device's
// settings. Header only.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <sys/stat.h>
#include <rapidjson/writer.h>

#include <string>

#include "tests/support/files.h"

namespace testsupport {

struct KeptOrgPolicyParts {
  std::string process_acl;
  std::string file_acl;
  std::string agent_settings;
  std::string network_acl;
};

inline std::string KeptOrgPolicyText(int version, const KeptOrgPolicyParts& parts) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  w.StartObject();
  w.Key("version");
  w.Int(version);
  w.Key("parts");
  w.StartObject();
  const std::pair<const char*, const std::string*> named[] = {{"process_acl", &parts.process_acl},
                                                              {"file_acl", &parts.file_acl},
                                                              {"agent_settings", &parts.agent_settings},
                                                              {"network_acl", &parts.network_acl}};
  for (const auto& [name, text] : named) {
    w.Key(name);
    w.String(text->c_str(), static_cast<rapidjson::SizeType>(text->size()));
  }
  w.EndObject();
  // This device has no override of its settings, as the daemon writes it
  // once it knows.
  w.Key("override");
  w.StartObject();
  w.Key("version");
  w.Int(0);
  w.Key("text");
  w.String("");
  w.EndObject();
  w.EndObject();
  return out.GetString();
}

// Writes the kept policy into `state` (the daemon's state folder), owner-only.
inline void WriteKeptOrgPolicy(const std::string& state, int version, const KeptOrgPolicyParts& parts) {
  const std::string path = state + "/org_policy.json";
  WriteFileText(path, KeptOrgPolicyText(version, parts));
  ::chmod(path.c_str(), 0600);
}

}  // namespace testsupport
