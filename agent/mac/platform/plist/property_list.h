// Immutable property lists from bytes (XML or binary), over libplist.
//
// Stands in for creating an immutable property list from data. Before the
// bytes reach libplist they are checked against the caller's limits: a
// binary list's object graph is walked with the caller's nesting limit and
// work counter (values, string lengths and dictionary sizes charged as the
// conversion will charge them), so shared or cyclic references cannot
// expand inside the library; an XML list's element nesting is checked the
// same way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <plist/plist.h>

namespace vantorell::mac {

struct PlistLimits {
  int max_depth = 32;   // the root container is level 1
  int64_t work = 0;     // work counter start value
};

struct PlistFree {
  void operator()(plist_t p) const {
    if (p) plist_free(p);
  }
};
using PlistHandle = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// True when a binary property list ("bplist00") is well formed and its
// expansion from the top object stays within `limits`.
bool BinaryPlistWithinLimits(std::string_view bytes, const PlistLimits& limits);
// True when the element nesting of an XML property list stays within
// `limits.max_depth` containers.
bool XmlPlistWithinLimits(std::string_view bytes, const PlistLimits& limits);

// Parses after the limit checks; null on any failure. Inputs of 4 GiB or
// more are refused.
PlistHandle ParsePropertyList(std::string_view bytes, const PlistLimits& limits);

// The string stored under `key` when `root` is a dictionary; nullopt when it
// is not one, or the key is missing or holds another type.
std::optional<std::string> DictionaryString(const PlistHandle& root, const char* key);

}  // namespace vantorell::mac
