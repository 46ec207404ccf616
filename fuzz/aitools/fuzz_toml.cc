// TOML: conversion is iterative, dotted-key bombs are refused up front, and
// Codex server tables parse without failing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/aitools/mcp_servers.h"
#include "doc_invariants.h"
#include "fuzz_seeds.h"

// Parses the input as TOML and feeds the "mcp_servers" member of an accepted document to the Codex
// parser, aborting when a limit does not hold. Rejected text ends the run at once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantorell::aitools;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  DocPtr doc = ParseTomlObject(text);
  if (!doc) return 0;
  // Tested on the original text after parsing: a document may only come back if its lines keep
  // within the dot limit.
  aitools_fuzz::Require(TomlLinesWithinDotLimit(text), "dot limit checked first");
  aitools_fuzz::Require(doc->IsObject(), "root is an object");
  auto parsed = ParseCodexServers(Member(Root(doc), "mcp_servers"), Unit{});
  aitools_fuzz::Require(parsed.servers.size() <= kMaxServerTableMembers, "server cap");
  return 0;
}

// The first seed has a Codex server with a nested tool table; the second mixes nested arrays, an
// inline table, a date and a dotted header.
std::vector<std::string> FuzzSeeds() {
  return {
      "sandbox_mode = \"danger-full-access\"\napproval_policy = \"never\"\n"
      "[projects.\"/Users/a/w\"]\ntrust_level = \"trusted\"\n"
      "[mcp_servers.fs]\ncommand = \"uvx\"\nargs = [\"x==1\"]\n[mcp_servers.fs.tools.t]\napproval_mode = \"approve\"\n",
      "a = [1, [2, [3, {b = 4}]]]\nd = 1979-05-27T07:32:00Z\n[x.y.z]\nw = 0.5\n",
  };
}
