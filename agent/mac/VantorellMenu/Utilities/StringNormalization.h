// Small name normalisations shared by the menu app's views and models.
#pragma once

#include <string>
#include <string_view>

namespace vantorell::menu {

// The text lower-cased, then one trailing ".exe" removed; nothing else. The
// managed-process lookup and the smart-optimise process keys compare
// executable names in this form.
std::string R7NormalizedBasename(std::string_view text);

}  // namespace vantorell::menu
