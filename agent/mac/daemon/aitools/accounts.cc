/*
 * Turns the folders in /Users into a checked list of accounts. DiscoverAccounts wraps the user
 * database in a lookup, AccountsFromUsersFolder offers the folders one by one through a step
 * function, CollectAccounts drives that function, and Finish filters, sorts and caps what it
 * gathered. Anything that may have left accounts out, such as a spent budget or a skipped remote
 * home, sets the truncated flag and does not fail the call.
 */
#include "daemon/aitools/accounts.h"

#include <algorithm>
#include <cerrno>

namespace vantorell::aitools {

bool MacUsersEntryEligible(std::string_view name) {
  return !name.empty() && name[0] != '.' && name != "Shared" && name != "Guest";
}

// Doubles the buffer while the source answers ERANGE; with the sizes DiscoverAccounts passes that
// is 4096, 8192, 16384, 32768, 65536. ERANGE at the largest size is reported as a lookup error.
std::optional<PasswdEntry> LookupPasswdByUid(const mac::PasswdSource& source, uint32_t uid, size_t first_size,
                                             size_t largest_size, bool* lookup_error) {
  // A size of 0 would stay 0 when doubled, and the loop might not end.
  size_t size = std::max<size_t>(first_size, 1);
  for (;;) {
    mac::PasswdAnswer a = source(uid, size);
    if (a.error == ERANGE && size < largest_size) {
      size = std::min(size * 2, largest_size);
      continue;
    }
    if (a.error == 0 && a.record) return PasswdEntry{a.record->name, a.record->home};
    // A uid without a record is a normal empty answer, so lookup_error stays untouched.
    if (a.error == 0 || a.error == ENOENT || a.error == ESRCH) return std::nullopt;
    if (lookup_error) *lookup_error = true;
    return std::nullopt;
  }
}

std::function<bool()> Spent(FileAccess& fa) {
  return [&fa] { return fa.BudgetExhausted(); };
}

// Only absent rejects an account; a home that fails to open for another reason is kept. The
// returned function refers to fa, which must outlive it.
AccountPredicate WalkHomeCheck(FileAccess& fa) {
  return [&fa](const Account& a) {
    return fa.OpenDir(a.home, OwnerRule{OwnerKind::owner_leaf, a.uid}).status != AccessStatus::absent;
  };
}

AccountList Finish(std::vector<Account> accounts, const AccountPredicate& keep, FileAccess* fa) {
  AccountList out;
  std::erase_if(accounts, [fa](const Account& a) {
    bool walkable = fa ? fa->WalkablePath(a.home) : PosixWalkablePath(a.home);
    return a.name.empty() || !ValidWireString(a.name, 64) || !ValidWireString(a.home, 1024) || !walkable;
  });
  // unique only drops neighbours, so the sort must come first. Being stable, it keeps the first
  // collected of two equal names.
  std::stable_sort(accounts.begin(), accounts.end(),
                   [](const Account& a, const Account& b) { return a.name < b.name; });
  accounts.erase(std::unique(accounts.begin(), accounts.end(),
                             [](const Account& a, const Account& b) { return a.name == b.name; }),
                 accounts.end());
  for (auto& a : accounts) {
    if (keep && !keep(a)) continue;
    // Tested after keep, so exactly 50 kept accounts are not truncated; a 51st is what sets the
    // flag.
    if (out.accounts.size() >= kMaxAccounts) {
      out.truncated = true;
      break;
    }
    out.accounts.push_back(std::move(a));
  }
  return out;
}

AccountList CollectAccounts(const EnumFn& step, const std::function<bool()>& spent, const AccountPredicate& keep,
                            FileAccess* fa) {
  std::vector<Account> collected;
  bool truncated = false;
  bool done = false;
  for (int i = 0; i < kMaxEnumSteps; ++i) {
    if (spent && spent()) {
      truncated = true;
      break;
    }
    std::optional<Account> produced;
    EnumStep s = step(produced);
    if (s == EnumStep::done) {
      done = true;
      break;
    }
    if (s == EnumStep::abort) {
      truncated = true;
      break;
    }
    if (produced) collected.push_back(std::move(*produced));
  }
  // Running through all kMaxEnumSteps without a done answer leaves the end unseen, which counts as
  // truncated.
  if (!done && !truncated) truncated = true;
  AccountList out = Finish(std::move(collected), keep, fa);
  // The budget is asked again because the keep check inside Finish may have used it up.
  out.truncated = out.truncated || truncated || (spent && spent());
  return out;
}

AccountList AccountsFromUsersFolder(FileAccess& fa, const RemoteMounts& mounts, const PasswdLookup& lookup) {
  AccountList none;
  none.truncated = true;
  DirResult users = fa.OpenDir("/Users", kMachine);
  if (users.status != AccessStatus::ok) return none;
  ListResult listing = users.dir->List("", "");
  if (listing.status != AccessStatus::ok) return none;
  size_t next = 0;
  bool remote_skipped = false, io_error = false;
  EnumFn step = [&](std::optional<Account>& produced) {
    if (next >= listing.names.size()) return EnumStep::done;
    const std::string& name = listing.names[next++];
    if (!MacUsersEntryEligible(name)) return EnumStep::next;
    std::string home = "/Users/" + name;
    if (mounts.Covers(home)) {
      remote_skipped = true;
      return EnumStep::next;
    }
    auto owner = users.dir->DirOwner(name, &io_error);
    if (!owner) return EnumStep::next;
    // Not read here: the lookup built in DiscoverAccounts notes the error in any_error, while this
    // step just skips the folder.
    bool lookup_error = false;
    auto entry = lookup(*owner, &lookup_error);
    // The match is exact: /Users/ann is dropped if its owner's recorded home is /Users/bob.
    if (!entry || entry->home != home) return EnumStep::next;
    produced = Account{entry->name, *owner, home};
    return EnumStep::next;
  };
  AccountList out = CollectAccounts(step, Spent(fa), WalkHomeCheck(fa), nullptr);
  out.truncated = out.truncated || listing.truncated || remote_skipped || io_error;
  return out;
}

AccountList DiscoverAccounts(FileAccess& fa, const RemoteMounts& mounts, mac::PasswdSource source) {
  if (!source) source = mac::DefaultPasswdSource();
  bool any_error = false;
  PasswdLookup lookup = [&source, &any_error](uint32_t uid, bool* err) {
    auto e = LookupPasswdByUid(source, uid, 4096, 65536, err);
    if (err && *err) any_error = true;
    return e;
  };
  AccountList out = AccountsFromUsersFolder(fa, mounts, lookup);
  if (any_error) out.truncated = true;
  return out;
}

}  // namespace vantorell::aitools
