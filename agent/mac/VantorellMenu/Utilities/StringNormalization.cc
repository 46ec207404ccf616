/*
 * Lower-cases the text, then drops one ".exe" ending.
 */
#include "VantorellMenu/Utilities/StringNormalization.h"

#include "VantorellMenu/Utilities/GraphemeText.h"

namespace vantorell::menu {

std::string R7NormalizedBasename(std::string_view text) {
  std::string lower = FullLowercase(text);
  static constexpr std::string_view kExe = ".exe";
  // The length test keeps the unsigned subtraction from wrapping on text shorter than the suffix.
  if (lower.size() >= kExe.size() && std::string_view(lower).substr(lower.size() - kExe.size()) == kExe) {
    lower.resize(lower.size() - kExe.size());
  }
  return lower;
}

}  // namespace vantorell::menu
