#include "daemon/applist/child_process_dns_resolver.h"

#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "daemon/core/base/logger.h"
#include "platform/process/bounded_child.h"
#include "platform/host_lookup/host_lookup.h"

namespace vantorell {

ChildProcessDnsResolver::ChildProcessDnsResolver(std::string program, std::chrono::milliseconds deadline,
                                                 size_t lookups_here, std::shared_ptr<IDnsResolver> here)
    : program_(program.empty() ? std::string(mac::OwnExecutablePath()) : std::move(program)),
      deadline_(deadline),
      lookups_here_(lookups_here),
      here_(here ? std::move(here) : std::make_shared<SystemDnsResolver>()) {}

std::vector<DnsAnswer> ChildProcessDnsResolver::ResolveInCopy(const std::string& host, const std::string& why) {
  if (!copy_said_.exchange(true)) {
    log_warnf(
        "hostname resolver: the lookup helper %s %s; host names are looked up in a copy of the daemon "
        "instead, stopped as the helper is\n",
        program_.c_str(), why.c_str());
  }
  // The copy answers as the helper does: a line an address, 0 with some.
  const mac::BoundedChildRun run = mac::RunBoundedFork(
      [this, &host] {
        std::string out;
        for (const DnsAnswer& a : here_->Resolve(host)) {
          out += std::string(a.family == AF_INET6 ? "inet6 " : "inet ") + a.address + "\n";
        }
        for (size_t done = 0; done < out.size();) {
          const ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
          if (n <= 0) return 1;
          done += static_cast<size_t>(n);
        }
        return out.empty() ? 1 : 0;
      },
      deadline_, mac::MaxHostLookupOutput());
  if (run.outcome == mac::BoundedChildRun::Outcome::kNotStarted) {
    // No process to be had at all: the lookup fails and is tried again.
    return {};
  }
  return Answers(host, run);
}

std::vector<DnsAnswer> ChildProcessDnsResolver::Answers(const std::string& host, const mac::BoundedChildRun& run) {
  if (run.outcome != mac::BoundedChildRun::Outcome::kExited) {
    if (!killed_said_.exchange(true)) {
      log_warnf(
          "hostname resolver: the lookup of %s did not end within %lld ms and was stopped; it counts as "
          "failed and is tried again later\n",
          host.c_str(), static_cast<long long>(deadline_.count()));
    }
    return {};
  }
  killed_said_.store(false);
  std::vector<DnsAnswer> answers;
  for (mac::HostAddress& a : mac::ParseHostLookupOutput(run.output)) {
    answers.push_back(DnsAnswer{host, std::move(a.address), a.family, 0});
  }
  return answers;
}

std::vector<DnsAnswer> ChildProcessDnsResolver::Resolve(const std::string& host) {
  // A place on the cheap road, taken only if one is free; given back when
  // the lookup returns (one that never returns keeps it).
  size_t running = running_here_.load();
  while (running < lookups_here_) {
    if (running_here_.compare_exchange_weak(running, running + 1)) {
      struct GiveBack {
        std::atomic<size_t>& count;
        ~GiveBack() { count.fetch_sub(1); }
      } give_back{running_here_};
      return here_->Resolve(host);
    }
  }
  return ResolveInChild(host);
}

std::vector<DnsAnswer> ChildProcessDnsResolver::ResolveInChild(const std::string& host) {
  using Outcome = mac::BoundedChildRun::Outcome;
  const mac::BoundedChildRun run =
      mac::RunBoundedChild(program_, {program_, mac::kLookupHostArgument, host}, deadline_, mac::MaxHostLookupOutput());
  if (run.outcome == Outcome::kNotStarted) {
    return ResolveInCopy(host, std::string("cannot be started (") + std::strerror(run.error) + ")");
  }
  // 0: addresses; 1: the name does not resolve. Anything else is not the
  // lookup mode answering (a crash, a binary without it).
  if (run.outcome == Outcome::kExited && run.status != 0 && run.status != 1) {
    return ResolveInCopy(host, "ended with status " + std::to_string(run.status));
  }
  return Answers(host, run);
}

}  // namespace vantorell
