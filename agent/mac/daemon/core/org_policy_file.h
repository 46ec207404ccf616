// The organisation's policy as the daemon keeps it across restarts: its own
// file beside the local policy ("org_policy.json" in the state folder),
// kept like the local policy: written whole, then its admitted copy
// ("org_policy.json.admitted", the same bytes, from the first version
// accepted on), the copy each write replaces kept as the generation before
// ("org_policy.json.previous"), a file that does not read set aside and
// never written over. The file records the version and each part it holds, so a part
// that is lost or does not load is told apart from one the organisation
// never sent.
//
// File: {"version":N,"parts":{"process_acl":T,"file_acl":T,"agent_settings":T,"network_acl":T},
//        "override":{"version":V,"text":T}}
// where each T is the part's JSON text as a string ("" when the
// organisation sends none), and "override" the organisation's override of
// the agent settings for this device (version 0 and "" when there is none).
// Every write holds all four parts, and the override once it is known; a
// file an older version wrote has no "override".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "daemon/core/base/daemon_store_seam.h"
#include "shared/fs/kept_file.h"

namespace vantorell {

enum OrgPolicyPart : size_t { kOrgProcessAcl = 0, kOrgFileAcl, kOrgAgentSettings, kOrgNetworkAcl };
inline constexpr size_t kOrgPolicyPartCount = 4;
// "process_acl", "file_acl", "agent_settings", "network_acl".
const char* OrgPolicyPartName(size_t part);

// The organisation's override of the agent settings for this device:
// version 0 (and no text) when it has none.
struct OrgOverride {
  int32_t version = 0;
  std::string text;

  // As the server sends it (or an older version cached it): a version of 0
  // or less is none, whatever text comes with it.
  static OrgOverride Sent(int32_t version, const std::string& text) {
    return version > 0 ? OrgOverride{version, text} : OrgOverride{};
  }
  friend bool operator==(const OrgOverride&, const OrgOverride&) = default;
};
// The part index under which an OrgPartCheck is asked about an override's
// text.
inline constexpr size_t kOrgOverrideCheck = kOrgPolicyPartCount;

// A copy of the organisation's policy: its version and, for each part it
// holds, the part's text (empty: the organisation sends none). A part that
// is not held is not known from this copy.
struct OrgPolicyCopy {
  int32_t version = 0;
  std::array<std::optional<std::string>, kOrgPolicyPartCount> parts;
  // The override as kept with this copy; not held when the copy has none
  // (an older version wrote it) or its override did not read.
  std::optional<OrgOverride> device_override;
  // The copy has an override that did not read (set by ReadOrgPolicyCopy).
  bool override_unreadable = false;

  bool HoldsAll() const;
  bool HoldsAny() const;
  // The held parts' texts as the event database cached them (a part not
  // held is empty there).
  CachedPolicyTexts Texts() const;
  // The rows an older version cached in the event database: a part without
  // a row is not held (it cannot be told from one lost).
  static OrgPolicyCopy FromDatabaseRows(const CachedPolicyTexts& rows, bool any_row);
};

// Whether a part's text loads, checked without putting it in force; `why`
// in words when it does not. Empty texts are not checked.
using OrgPartCheck = std::function<bool(size_t part, const std::string& text, std::string& why)>;

std::string OrgPolicyCopyText(const OrgPolicyCopy& copy);

// Reads a copy's text: kWhole when every part is held and loads, kPart when
// the copy reads but a part is missing or does not load (left out of `out`,
// named in `why`), kNot when it is no copy at all.
fs::KeptTextVerdict ReadOrgPolicyCopy(const std::string& text, const OrgPartCheck& check, OrgPolicyCopy& out,
                                      std::string& why);

// What the kept file gave at start.
struct KeptOrgPolicy {
  // Each part from the file, else from its admitted copy; parts known from
  // neither are not held.
  OrgPolicyCopy policy;
  // Some part (or all) came from the admitted copy or the generation
  // before: the file did not read whole, or was missing.
  bool admitted_copy_used = false;
  fs::KeptFileRead read;
  // The admitted copy's own read: what became of it when it did not read.
  fs::KeptFileRead admitted;
  // Why the admitted copy, not the file's bytes, could not be written again
  // from the file that read whole; empty when it was (or needed not be).
  std::string admitted_error;
};

class OrgPolicyFile {
 public:
  explicit OrgPolicyFile(std::string path);

  const std::string& path() const { return file_.path(); }
  KeptOrgPolicy Load(const OrgPartCheck& check);
  // Writes `copy` whole (it must hold every part; its override when it
  // holds one), then its admitted copy; false with `error` in words when
  // either could not be written (the one not written is then as it was; a
  // Save of the same copy again writes only what is still due).
  bool Save(const OrgPolicyCopy& copy, std::string* error);
  std::string admitted_path() const { return admitted_.path(); }

  // Four parts and the override, each from a sync reply of at most the
  // reply's bound and escaped into a string (at most twice its length), and
  // the frame.
  static size_t MaxBytes();

 private:
  static fs::KeptFileOptions Options(bool keep_previous);
  fs::KeptFile file_;
  fs::KeptFile admitted_;
  // The text written to the file whose admitted copy is still due.
  std::string admitted_due_;
};

}  // namespace vantorell
