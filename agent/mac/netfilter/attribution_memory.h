// What the filter remembers of the last state it decoded: the AI tools'
// names and the watched processes, never the rules, in
// "attribution/last_decoded.json" of its container. A start that finds no
// state it can decode (the daemon down, the stored state gone or damaged)
// then blocks the flows of every tool it last knew, the user's own among
// them, not only those of the built-in names.
#pragma once

#include <string>

#include "netfilter/compiled_rule_model.h"
#include "netfilter/maildir_writer.h"

namespace vantorell::netfilter {

class AttributionMemory {
 public:
  // An empty provider remembers nothing and recalls nothing.
  explicit AttributionMemory(ContainerUrlProvider container);

  // Writes the attribution of `state`, a state the filter decoded, unless
  // it is what this memory wrote last. The file is replaced whole (a reader
  // finds the former one or the new one). False, with `error`, when it
  // could not be written; the former file then stays.
  bool Remember(const CompiledStatePtr& state, std::string* error);

  struct Recalled {
    enum class Outcome { kNothing, kRemembered, kDamaged };
    Outcome outcome = Outcome::kNothing;
    // kRemembered: a state without rules (StateKind::kNotDecoded) that
    // knows the tools by the remembered names and processes.
    CompiledState state;
    std::string path;
    std::string error;  // kDamaged: why the file does not read
  };
  // The attribution remembered last. kNothing when none was ever written
  // (or there is no container); kDamaged when the file is there but does
  // not read as one this memory writes.
  Recalled Recall() const;

 private:
  ContainerUrlProvider container_;
  CompiledStatePtr written_;
};

}  // namespace vantorell::netfilter
