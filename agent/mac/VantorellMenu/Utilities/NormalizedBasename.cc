/*
 * Lower-cases before testing the suffix, so ".EXE" matches too; only one suffix goes: "a.exe.exe"
 * gives "a.exe".
 */
#include "VantorellMenu/Utilities/NormalizedBasename.h"

#include "VantorellMenu/Utilities/UnicodeText.h"

namespace vantorell::menu {

std::string R7NormalizedBasename(std::string_view name) {
  std::string lower = FullLowercase(name);
  if (lower.ends_with(".exe")) lower.resize(lower.size() - 4);
  return lower;
}

}  // namespace vantorell::menu
