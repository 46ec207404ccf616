// Keeps the address sets of the host names that network rules name, for the
// compiled network state: lookups through an IDnsResolver, refresh by TTL
// (clamped to 60..600 s), back-off on failures, and callbacks for changed
// sets and repeated failures. Every distinct address a name resolved to is
// kept while all names together fit the state's address budget; past it
// each name keeps a fair share and Cut() says what was left out. An address
// that leaves a name's answer stays in its set for as long as a tool may
// still hold it from a lookup of its own (ReplacedAddressLifetimeSeconds).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "daemon/applist/policy_doc/local_policy_doc.h"

namespace vantorell {

class IClock {
 public:
  virtual ~IClock() = default;
  virtual int64_t Now() = 0;  // monotonic nanoseconds
};

class SystemClock final : public IClock {
 public:
  int64_t Now() override;
  static SystemClock* Default();
};

struct DnsAnswer {
  std::string host;
  std::string address;
  int32_t family = 0;  // AF_INET or AF_INET6 as the resolver reports them
  int32_t ttl = 0;     // 0 when the resolver gives none
};

// Called from several threads at once.
class IDnsResolver {
 public:
  virtual ~IDnsResolver() = default;
  virtual std::vector<DnsAnswer> Resolve(const std::string& host) = 0;
};

// getaddrinfo on the calling thread, which it holds for as long as the
// system's resolver takes (ChildProcessDnsResolver bounds that); no TTLs
// (every answer carries 0).
class SystemDnsResolver final : public IDnsResolver {
 public:
  std::vector<DnsAnswer> Resolve(const std::string& host) override;
};

}  // namespace vantorell

namespace vantorell::applist {

struct Ip {
  std::string address;
  int32_t family = 0;
  bool operator==(const Ip&) const = default;
};

class HostnameResolver {
 public:
  using FailureCallback = std::function<void(const std::string& host, int32_t failures)>;

  // An address that left its name's answer, carried until `until`
  // (steady-clock nanoseconds).
  struct Replaced {
    Ip ip;
    int64_t until = 0;
  };

  struct HostState {
    std::vector<Ip> answer;          // every distinct address of the last good answer, in its order
    std::vector<Replaced> replaced;  // addresses that left the answer, none of them in it
    // The TTL of the answer `answer` came from, in seconds; 0 when none was
    // given or the addresses were kept from an earlier run.
    int64_t answer_ttl = 0;
    // Those the network state carries: all of `answer` and `replaced` within the budget.
    std::vector<Ip> ips;
    std::set<std::string> ip_keys;  // "<family>:<address>", one per entry of `ips`
    int64_t next_due = 0;
    int32_t failures = 0;
    bool in_flight = false;  // a lookup of the name runs or waits its turn
    // Which SetHosts began watching the name (they are numbered from 1): a
    // higher number, a name the rules took up later.
    uint64_t added = 0;
    bool resolved_once = false;
    bool answered = false;  // `answer` is new since the budget was last applied
    // Addresses an earlier run left out of this name's set, known only by
    // their number: they count as the name's own until `left_out_until`
    // (steady-clock nanoseconds), as long as a tool may still hold one of
    // them from its own lookup, and the name has answered since; so a
    // restart does not take the kept (cut) set for the whole answer.
    size_t left_out_before = 0;
    int64_t left_out_until = 0;
  };

  // The addresses left out because all host names together resolved to more
  // than the network state carries (kMaxResolvedAddresses). Empty while
  // every address is carried.
  struct AddressCut {
    size_t addresses = 0;
    std::vector<std::string> hosts;  // the names that lost addresses, in name order
    std::vector<size_t> lost;        // how many each of `hosts` lost
    bool operator==(const AddressCut&) const = default;
  };
  // One pass's changed sets and the cut they were shared under, handed over
  // together so that no state is built from the one without the other.
  using ChangeCallback = std::function<void(const std::vector<std::pair<std::string, std::vector<Ip>>>& changes,
                                            const AddressCut& cut)>;

  // A null clock means SystemClock::Default(). The resolver is shared with
  // the lookup threads, which may outlive a stopped pass.
  HostnameResolver(std::shared_ptr<IDnsResolver> resolver, IClock* clock);

  // The names to watch. A name new to the list is looked up at once when a
  // pass is in flight (ahead of the names that wait their turn); a name no
  // longer listed is dropped, a lookup of it still waiting is skipped and
  // one that runs gives its place back at once, its answer not taken.
  void SetHosts(const std::set<std::string>& hosts);
  // Addresses kept from an earlier run, for watched hosts that have no
  // answer yet: they stand as the host's last good answer (so a lookup that
  // fails keeps them, and one that answers carries those it leaves out as
  // replaced). Calls no callback; returns every watched host's current list.
  // `left_out` is what the earlier run left out of each name's set (see
  // HostState::left_out_before).
  std::map<std::string, std::vector<Ip>> Restore(const std::map<std::string, std::vector<Ip>>& kept,
                                                 const std::map<std::string, size_t>& left_out = {});
  // Called, on the thread of ResolveNow, each time answers taken change sets
  // or the cut.
  void OnChange(ChangeCallback cb);
  void OnHostnameResolutionFailed(FailureCallback cb);

  // One pass over the due hosts, each looked up on a thread of its own (the
  // resolver must allow calls from several threads): at most
  // kMaxConcurrentLookups at once while they answer, a lookup that has run
  // for kSlowLookup giving its place to the next name (up to
  // kMaxLookupThreads running for watched names, kMaxLookupThreadsAlive in
  // all). Names never looked up go first, then those without a known
  // address, those the rules took up last ahead; names added or come due
  // while it runs join it. Each answer is taken (and the change
  // callback called) as soon as it is in, whatever the others do: no name's
  // addresses wait on another name's lookup. Ends once nothing is in
  // flight; returns every watched host's current list.
  std::map<std::string, std::vector<Ip>> ResolveNow();
  // Every watched host's current list; callable from any thread.
  std::map<std::string, std::vector<Ip>> Lists() const;
  // Ends the pass in flight without waiting for its lookups, and makes every
  // later pass start none; callable from any thread. A lookup that never
  // returns then holds only its own thread, never a stop.
  void Stop();

  // What the last pass left out (see AddressCut); callable from any thread.
  AddressCut Cut() const;
  // The watched hosts of which no address is known (never answered, in this
  // run or a kept earlier one): rules cannot match their connections by
  // address. Those the rules took up last come first (in name order among
  // those taken up together), so a short list names what was just saved.
  // Callable from any thread.
  std::vector<std::string> Unresolved() const;

  static constexpr size_t kMaxConcurrentLookups = 8;
  // A lookup running this long no longer counts against
  // kMaxConcurrentLookups: a name server that does not answer holds only
  // its own thread, never the names behind it.
  static constexpr std::chrono::milliseconds kSlowLookup{250};
  // Lookups of names still watched running at once, slow ones included:
  // names past it wait for a lookup to end (the daemon's resolver,
  // ChildProcessDnsResolver, ends each within its deadline, whatever the
  // name server does), so a network that answers nothing never costs the
  // daemon a thread per host name. The names never looked up, then those without a
  // known address, the newest first, are next. A lookup whose name the
  // rules drop gives its place back at once; its thread is left to end on
  // its own and its answer is not taken.
  static constexpr size_t kMaxLookupThreads = 64;
  // Lookup threads alive in all, those of dropped names included: past it
  // no lookup starts until one ends, however the rules change.
  static constexpr size_t kMaxLookupThreadsAlive = 4 * kMaxLookupThreads;

  static int64_t ClampTtl(int64_t seconds);
  static int64_t FailureBackoffSeconds(int32_t failures);
  // How long an address that left a name's answer stays in its set: what a
  // tool's own cache may hold it for, the TTL of the answer that carried it
  // (clamped as refreshes are), or the longest such time when that answer
  // gave none.
  static int64_t ReplacedAddressLifetimeSeconds(int64_t answer_ttl);

 private:
  struct Due;
  struct LookupAnswer;
  struct LookupPass;
  // Every watched host's current list.
  std::map<std::string, std::vector<Ip>> ListsLocked() const;
  // Adds the names due for a lookup and not in flight to `queue`, marked in
  // flight, and puts the queue in the order lookups start in.
  void QueueDueLocked(int64_t now, std::deque<Due>& queue);
  // Starts the queue's lookups while places are free; `queue` is what is
  // left, in order.
  void StartLookups(const std::shared_ptr<LookupPass>& pass, std::deque<Due>& queue);
  // Applies the answers of finished lookups, then calls the callbacks.
  void TakeAnswers(const std::vector<LookupAnswer>& answers);
  // Shares the address budget over every watched host's answer; notes each
  // host whose carried set changed, and says when what is left out changed.
  // Returns whether the cut changed.
  bool ApplyBudgetLocked(std::vector<std::pair<std::string, std::vector<Ip>>>& changes);
  std::vector<std::string> UnresolvedLocked() const;
  // Says in the log when a host is without a known address that was not
  // named before, when they all have one again, and when fewer are without
  // one once none of them waits on its lookup.
  void NoteUnresolvedLocked();

  std::shared_ptr<IDnsResolver> resolver_;
  IClock* clock_;
  mutable std::mutex mutex_;
  bool stopping_ = false;             // guarded by mutex_
  std::shared_ptr<LookupPass> pass_;  // the pass in flight; guarded by mutex_
  std::map<std::string, HostState> states_;
  uint64_t set_hosts_calls_ = 0;  // numbers HostState::added; guarded by mutex_
  ChangeCallback on_pass_change_;
  FailureCallback on_failure_;
  AddressCut cut_;  // guarded by mutex_
  std::set<std::string> unresolved_logged_;  // guarded by mutex_
};

// Values of every host destination (non-empty), over all rules, enabled or not.
std::set<std::string> ExtractHostsFromRules(const std::vector<NetworkRule>& rules);

// The first names of a list, as a log line can carry them.
std::string SomeNames(const std::vector<std::string>& names);

}  // namespace vantorell::applist
