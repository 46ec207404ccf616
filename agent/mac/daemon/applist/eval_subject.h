// The match subject of one evaluation: a path with its volume kind and its
// folded form. Internal to the evaluator.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "daemon/applist/rule_match_forms.h"

namespace vantorell::applist {

// Folds into an inline buffer (a heap buffer only for unusually long paths),
// so building a subject on the decision path normally allocates nothing.
class SubjectBuilder {
 public:
  SubjectBuilder(std::string_view path, VolumeKind kind) {
    if (!IsWellFormedUtf8(path)) kind = VolumeKind::kUnknown;
    const FoldVariant variant = IsWellFormedUtf8(path) ? FoldVariantFor(kind) : FoldVariant::kUnknown;
    char* out = inline_.data();
    size_t cap = inline_.size();
    if (path.size() > cap) {
      heap_.resize(path.size());
      out = heap_.data();
      cap = heap_.size();
    }
    const size_t n = FoldPathInto(path, variant, out, cap);
    subject_.kind = kind;
    subject_.raw = path;
    subject_.folded = std::string_view(out, n);
  }
  SubjectBuilder(const SubjectBuilder&) = delete;
  SubjectBuilder& operator=(const SubjectBuilder&) = delete;

  const MatchSubject& get() const { return subject_; }

 private:
  std::array<char, 1024> inline_;
  std::string heap_;
  MatchSubject subject_;
};

}  // namespace vantorell::applist
