// The Mac's human accounts: folders in "/Users" whose owner's user-database
// home is exactly that folder, bounded and sorted by name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daemon/aitools/file_access.h"
#include "daemon/aitools/remote_mounts.h"
#include "platform/accounts/passwd_lookup.h"

namespace vantorell::aitools {

// Finish admits a name of up to 64 and a home of up to 1024, as measured by ValidWireString.
struct Account {
  std::string name;
  uint32_t uid = 0;
  std::string home;
};

// The user database's view of one uid; its home is compared with the folder found on disk.
struct PasswdEntry {
  std::string name;
  std::string home;
};

// next may come with or without an account, done means the enumeration reached its end, and abort
// ends it early and marks the list truncated.
enum class EnumStep : int32_t { next = 0, done = 1, abort = 2 };

struct AccountList {
  std::vector<Account> accounts;
  // True when accounts may be missing; an empty list with this set means the folder could not be
  // read, not that nobody is there.
  bool truncated = false;
};

inline constexpr size_t kMaxAccounts = 50;
// Counts steps, including those that skip a folder, so a step function that yields nothing still
// ends.
inline constexpr int kMaxEnumSteps = 65536;

using PasswdLookup = std::function<std::optional<PasswdEntry>(uint32_t uid, bool* lookup_error)>;
using EnumFn = std::function<EnumStep(std::optional<Account>& produced)>;
using AccountPredicate = std::function<bool(const Account&)>;

// `source` defaults to the user database of the current file-system root.
AccountList DiscoverAccounts(FileAccess& fa, const RemoteMounts& mounts, mac::PasswdSource source = nullptr);
AccountList AccountsFromUsersFolder(FileAccess& fa, const RemoteMounts& mounts, const PasswdLookup& lookup);
AccountList CollectAccounts(const EnumFn& step, const std::function<bool()>& spent, const AccountPredicate& keep,
                            FileAccess* fa);
AccountList Finish(std::vector<Account> accounts, const AccountPredicate& keep, FileAccess* fa);
bool MacUsersEntryEligible(std::string_view name);
std::optional<PasswdEntry> LookupPasswdByUid(const mac::PasswdSource& source, uint32_t uid, size_t first_size,
                                             size_t largest_size, bool* lookup_error);
std::function<bool()> Spent(FileAccess& fa);
AccountPredicate WalkHomeCheck(FileAccess& fa);

}  // namespace vantorell::aitools
