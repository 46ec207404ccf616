// Random (version 4) UUIDs and their 36-character 8-4-4-4-12 text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantorell::uuid {

using Bytes = std::array<uint8_t, 16>;

// A UUID from the system's random source (/dev/urandom): for identifiers
// that must not be guessed or repeat across processes. False when the source
// cannot be read.
bool FromSystemRandom(Bytes& out);

// `count` UUIDs from the system's random source with one getrandom(2) call
// (as few as the kernel allows for large counts), for callers that need
// many at once. False, with nothing usable in `out`, when the source fails.
bool ManyFromSystemRandom(Bytes* out, size_t count);

// A UUID from a generator of this thread, seeded once from the system: no
// system call, lock or allocation after the first, for identifiers made on
// hot paths where uniqueness matters and secrecy does not.
Bytes FromThreadGenerator();

enum class LetterCase { lower, upper };

// The 36-character text of `bytes`.
std::string Text(const Bytes& bytes, LetterCase letters);

// A system-random UUID as lower-case text into `buffer` (at least 37 bytes,
// NUL included). Leaves an empty text on failure.
bool Generate(char* buffer, size_t size);

// A system-random UUID as lower-case text, or empty on failure.
std::string GenerateString();

}  // namespace vantorell::uuid
