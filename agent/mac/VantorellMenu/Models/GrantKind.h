// What the action button of one setup checklist row does when the setup
// window performs it. A plain value; deriving it has no side effect.
#pragma once

#include <string>

namespace vantorell::menu {

struct GrantKind {
  enum class Kind {
    none,                // the row has no action
    openPane,            // opens `url`, a System Settings deep link
    submitSEActivation,  // submits the daemon extension's activation, then opens the extensions pane
    activateNetfilter,   // runs the network filter's first run and relay start, then opens the extensions pane
  };
  Kind kind = Kind::none;
  std::string url;  // openPane only

  static GrantKind none() { return {}; }
  static GrantKind openPane(std::string url) { return {Kind::openPane, std::move(url)}; }
  static GrantKind submitSEActivation() { return {Kind::submitSEActivation, {}}; }
  static GrantKind activateNetfilter() { return {Kind::activateNetfilter, {}}; }

  // Same case, and for openPane the same address.
  friend bool operator==(const GrantKind& a, const GrantKind& b) {
    return a.kind == b.kind && (a.kind != Kind::openPane || a.url == b.url);
  }
};

}  // namespace vantorell::menu
