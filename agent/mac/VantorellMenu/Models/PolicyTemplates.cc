/*
 * Builds the rule sets offered to the user, each made on first request and then handed out by
 * reference. Small helpers give the rules shared defaults and produce the longer lists, and each
 * public accessor wraps its rules with an id, a label and explaining text. Rule order inside a set
 * matters, because the simulator in PolicyTestSimulator.cc stops at the first enabled rule that
 * matches.
 */
#include "VantorellMenu/Models/PolicyTemplates.h"

#include <utility>

namespace vantorell::menu {
namespace {

// Template rules become the user's own: events on, enabled, in no group.
FileRule File(std::string id, std::string path, FileOperation op, RuleAction action) {
  // The values are positional: false is noEvent and true is enabled. A bool field inserted before
  // them in FileRule would shift their meaning and could still compile.
  return FileRule{std::move(id), std::move(path), op, action, false, true, std::nullopt, std::nullopt};
}

ProcessRule Process(std::string id, std::string app, RuleAction action) {
  return ProcessRule{std::move(id), "*", std::move(app), action, false, true, std::nullopt, std::nullopt, std::nullopt};
}

// The description in blockSensitiveHomeDirs states the number 17, so a row added or removed here
// needs that text changed too.
std::vector<FileRule> SensitiveHomeDirs() {
  const std::pair<const char*, const char*> rows[] = {
      {"tpl-deny-ssh", "/Users/*/.ssh/**"},
      {"tpl-deny-aws", "/Users/*/.aws/**"},
      {"tpl-deny-gnupg", "/Users/*/.gnupg/**"},
      {"tpl-deny-netrc", "/Users/*/.netrc"},
      {"tpl-deny-gh", "/Users/*/.config/gh/**"},
      {"tpl-deny-kube", "/Users/*/.kube/config"},
      {"tpl-deny-rclone", "/Users/*/.config/rclone/rclone.conf"},
      {"tpl-deny-git-credentials", "/Users/*/.git-credentials"},
      {"tpl-deny-git-credentials-xdg", "/Users/*/.config/git/credentials"},
      {"tpl-deny-azure", "/Users/*/.azure/**"},
      {"tpl-deny-gcloud", "/Users/*/.config/gcloud/**"},
      {"tpl-deny-docker-config", "/Users/*/.docker/config.json"},
      {"tpl-deny-cargo-credentials-toml", "/Users/*/.cargo/credentials.toml"},
      {"tpl-deny-cargo-credentials", "/Users/*/.cargo/credentials"},
      {"tpl-deny-pypirc", "/Users/*/.pypirc"},
      {"tpl-deny-terraform-credentials", "/Users/*/.terraform.d/credentials.tfrc.json"},
      {"tpl-deny-password-store", "/Users/*/.password-store/**"},
  };
  std::vector<FileRule> out;
  for (const auto& [id, path] : rows) out.push_back(File(id, path, FileOperation::any, RuleAction::deny));
  return out;
}

std::vector<ProcessRule> CommonDevTools() {
  std::vector<ProcessRule> out;
  for (const char* app : {"git", "npm", "pnpm", "yarn", "node", "python", "brew"}) {
    // The name is both id suffix and app pattern: "git" gives the id "tpl-allow-git". The
    // std::string is needed because two char pointers cannot be added.
    out.push_back(Process(std::string("tpl-allow-") + app, app, RuleAction::allow));
  }
  return out;
}

}  // namespace

const Template& PolicyTemplates::sandboxAIWrites() {
  static const Template t{"sandbox-ai-writes",
                          "Sandbox AI writes to specific folders",
                          "Deny writes everywhere except a small allowlist. Add this BEFORE other allow rules.",
                          {File("tpl-allow-tmp", "/tmp/**", FileOperation::modify, RuleAction::allow),
                           File("tpl-allow-cwd", "/Users/*/work/**", FileOperation::modify, RuleAction::allow),
                           File("tpl-deny-write", "/**", FileOperation::modify, RuleAction::deny)},
                          {}};
  return t;
}

const Template& PolicyTemplates::readOnlyMode() {
  static const Template t{"read-only-mode",
                          "Read-only mode",
                          "Deny all writes; reads are unaffected.",
                          {File("tpl-deny-all-writes", "/**", FileOperation::modify, RuleAction::deny)},
                          {}};
  return t;
}

const Template& PolicyTemplates::blockSensitiveHomeDirs() {
  static const Template t{"block-sensitive-home-dirs", "Block sensitive home directories",
                          "Block the 17 default home-dir secret locations as user rules.", SensitiveHomeDirs(), {}};
  return t;
}

const Template& PolicyTemplates::blockSubprocessSpawning() {
  // The bytes E2 80 94 are a dash in UTF-8. The space after them ends the last hex escape, which
  // would otherwise take in a following letter from a to f.
  static const Template t{"block-subprocess-spawning",
                          "Block all subprocess spawning",
                          "Catch-all deny on every process exec. Add LAST \xE2\x80\x94 any earlier allow rules must precede.",
                          {},
                          {Process("tpl-deny-all-exec", "*", RuleAction::deny)}};
  return t;
}

const Template& PolicyTemplates::allowCommonDevTools() {
  static const Template t{"allow-common-dev-tools", "Allow common dev tools",
                          // The rules name programs, not places: said as plainly as they act.
                          "Allow git, npm, pnpm, yarn, node, python and brew by name: any program with one of "
                          "these names runs, wherever it lies, including one an AI tool writes and names so, even "
                          "under \u201cBlock all subprocess spawning\u201d.",
                          {},
                          CommonDevTools()};
  return t;
}

const std::vector<Template>& PolicyTemplates::all() {
  // The list holds copies, so compare its elements with the accessors' templates by value or id,
  // not by address.
  static const std::vector<Template> list{sandboxAIWrites(), readOnlyMode(), blockSensitiveHomeDirs(),
                                          blockSubprocessSpawning(), allowCommonDevTools()};
  return list;
}

}  // namespace vantorell::menu
