/*
 * Cuts the chain at each U+0001 and keeps the pieces in order.
 */
#include "VantorellMenu/Models/ArgvChainParser.h"

#include "VantorellMenu/Utilities/UnicodeText.h"

namespace vantorell::menu {

std::vector<ArgvChainEntry> ParseArgvChain(std::string_view chain) {
  std::vector<ArgvChainEntry> out;
  size_t start = 0;
  while (start <= chain.size()) {
    size_t end = chain.find('\x01', start);
    if (end == std::string_view::npos) end = chain.size();
    std::string cmd = TrimmedWhitespace(chain.substr(start, end - start));
    if (!cmd.empty()) out.push_back({std::nullopt, std::move(cmd)});
    // Steps past the separator; after the last piece this is size + 1, which ends the loop even
    // for an empty chain.
    start = end + 1;
  }
  return out;
}

}  // namespace vantorell::menu
