/*
 * Turns a rule id into the label and consequence text held for it in a fixed table. The public
 * lookup reaches the table through a file-local accessor, which builds it on first use and hands
 * out the same const map from then on. Nothing changes the map afterwards, so lookups need no lock
 * and no set-up call.
 */
#include "VantorellMenu/Models/SensitiveCatalogInfo.h"

#include <map>

namespace vantorell::menu::SensitiveCatalogInfo {
namespace {

// Being local to the function, the table is ready even for a caller that runs during another
// file's static initialisation, and concurrent first calls still build it once.
const std::map<std::string, Entry>& entries() {
  // Ids must be unique: a repeated one compiles, but the map keeps only one of its rows.
  static const std::map<std::string, Entry> table = {
      {"deny-ssh", {"SSH keys (~/.ssh)", "Agents can't use your SSH keys, so git over SSH fails for them."}},
      {"deny-aws", {"AWS credentials (~/.aws)", "Agents can't use the aws CLI with your accounts."}},
      {"deny-gnupg", {"GnuPG keys (~/.gnupg)", "Agents can't sign or decrypt with your GPG keys."}},
      {"deny-netrc", {"~/.netrc", "Agents can't read logins stored for curl, ftp and similar tools."}},
      {"deny-gh", {"GitHub CLI (~/.config/gh)", "Agents can't use gh with your GitHub account."}},
      {"deny-kube", {"Kubernetes config (~/.kube/config)", "Agents can't reach your clusters with kubectl."}},
      {"deny-rclone", {"rclone config", "Agents can't use your rclone remotes."}},
      {"deny-git-credentials",
       {"Git stored credentials (~/.git-credentials)", "Agents can't push over HTTPS with the store helper."}},
      {"deny-git-credentials-xdg",
       {"Git stored credentials (~/.config/git/credentials)", "Agents can't push over HTTPS with the store helper."}},
      {"deny-azure", {"Azure CLI (~/.azure)", "Agents can't use az with your accounts."}},
      {"deny-gcloud", {"Google Cloud CLI (~/.config/gcloud)", "Agents can't use gcloud with your accounts."}},
      {"deny-docker-config",
       {"Docker config (~/.docker/config.json)", "Agents' docker runs without your registry logins."}},
      {"deny-cargo-credentials-toml", {"Cargo token (~/.cargo/credentials.toml)", "Agents can't run cargo publish."}},
      {"deny-cargo-credentials", {"Cargo token (~/.cargo/credentials)", "Agents can't run cargo publish."}},
      {"deny-pypirc", {"PyPI config (~/.pypirc)", "Agents can't upload to PyPI."}},
      {"deny-terraform-credentials", {"Terraform Cloud token", "Agents can't run Terraform Cloud operations."}},
      {"deny-password-store", {"pass store (~/.password-store)", "Agents can't read your pass passwords."}},
      {"deny-chrome-profile", {"Chrome profile", "A Chrome that an agent starts with your profile won't open."}},
      {"deny-edge-profile", {"Edge profile", "An Edge that an agent starts with your profile won't open."}},
      {"deny-brave-profile", {"Brave profile", "A Brave that an agent starts with your profile won't open."}},
      {"deny-firefox-profiles", {"Firefox profiles", "A Firefox that an agent starts with your profile won't open."}},
      {"deny-1password", {"1Password data", "1Password started by an agent may fail."}},
      {"deny-bitwarden", {"Bitwarden data", "Bitwarden started by an agent may fail."}},
      {"deny-bitwarden-appstore", {"Bitwarden data (App Store version)", "Bitwarden started by an agent may fail."}},
      {"deny-npmrc", {"npm config (~/.npmrc)", "Agents' npm ignores your registry tokens, custom registry and proxy."}},
  };
  return table;
}

}  // namespace

// The id must match a key whole and in the same case: "deny-cargo-credentials" finds the row for
// ~/.cargo/credentials, not its "-toml" neighbour, while "deny-cargo" or an empty id finds
// nothing.
std::optional<Entry> entry(const std::string& ruleId) {
  // The map is const, so a miss can't add an empty row as operator[] would.
  auto it = entries().find(ruleId);
  if (it == entries().end()) return std::nullopt;
  // Copies the row, so the caller may change or keep its strings without touching the shared
  // table.
  return it->second;
}

}  // namespace vantorell::menu::SensitiveCatalogInfo
