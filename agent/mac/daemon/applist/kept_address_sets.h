// The addresses the rules' host names last resolved to, kept across the
// daemon's restarts. Lookups take a moment after a start, and a name whose
// lookups fail may go on failing: without what it resolved to before, a
// denied host's addresses would be open in that time. The daemon writes the
// sets it carries whenever they change and reads them back before it
// compiles its first network state.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "daemon/applist/hostname_resolver.h"
#include "shared/fs/kept_file.h"

namespace vantorell::applist {

using AddressSets = std::map<std::string, std::vector<Ip>>;
// How many addresses the network state left out of each name's set (only
// the names that lost some).
using LeftOutCounts = std::map<std::string, size_t>;

// Far more than the addresses the network state carries (its address budget
// of names written at their widest) ever take.
inline constexpr size_t kMaxKeptAddressSetsBytes = 16u << 20;

// {"hosts":{"<name>":[{"family":2,"address":"192.0.2.1"},...],...},
//  "left_out":{"<name>":N,...},"unread":["<name>",...]}; names without
// addresses are left out unless they lost some (then written with an empty
// set: cut whole, never taken for a name not resolved yet), and "left_out"
// is written only when some name lost addresses. Without it, the next start
// would take a cut set for all the name resolves to. "unread" names those
// of them whose kept addresses did not read back at a start and that have
// not resolved since: still cut for that.
std::string SerializeAddressSets(const AddressSets& sets, const LeftOutCounts& left_out = {},
                                 const std::vector<std::string>& unread = {});

struct AddressSetsParse {
  bool ok = false;
  std::string error;   // why the text holds nothing usable (ok false)
  size_t skipped = 0;  // entries that are no address of a known family, left out
  AddressSets sets;
  // Of names in `sets` only: what the file says was left out, plus the
  // entries of the name's set that are no address.
  LeftOutCounts left_out;
  // Of those, the entries of each name's set that did not read (a member of
  // the wrong type, or text that is no address): the name is short of them
  // for that reason, not for the network state's budget.
  LeftOutCounts unread;
  // Of those, the names the file says did not read back at an earlier
  // start and have not resolved since (its "unread"), with their cut.
  LeftOutCounts unread_before;
  // Counts of left-out addresses that could not be read (not a count, or
  // "left_out" not an object): each such name stands in `left_out` with 1,
  // a cut of unknown size, never as whole.
  size_t left_out_unreadable = 0;
  // The file holds no "left_out" (an earlier version wrote it).
  bool left_out_absent = true;
};
AddressSetsParse ParseAddressSets(const std::string& text);

// Kept with its previous copy: losing the file would open a denied host's
// addresses until its name answers again.
fs::KeptFileOptions KeptAddressSetsFileOptions();

// A file that does not parse is not read (its previous copy stands in); one
// with entries that do not read, or counts of left-out addresses that do
// not, is read in part (what it says is used, the entries that did not read
// counted as cut).
fs::KeptTextVerdict AddressSetsVerdict(const AddressSetsParse& parse);

struct KeptAddressSetsRead {
  fs::KeptFileRead file;   // where the text came from, what was set aside and why
  AddressSetsParse parse;  // of that text (ok false when none was read)
};
// Reads through `file` (made with KeptAddressSetsFileOptions()).
KeptAddressSetsRead ReadKeptAddressSets(fs::KeptFile& file);

// Written whole through `file`, the copy it replaces kept.
bool WriteKeptAddressSets(fs::KeptFile& file, const AddressSets& sets, const LeftOutCounts& left_out,
                          const std::vector<std::string>& unread, std::string& error);

}  // namespace vantorell::applist
