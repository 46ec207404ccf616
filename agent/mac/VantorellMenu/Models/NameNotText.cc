#include "VantorellMenu/Models/NameNotText.h"

#include "shared/json/json_text.h"

namespace vantorell::menu::NameNotText {
namespace {

constexpr std::string_view kReplaced = "\xEF\xBF\xBD";

}  // namespace

bool holdsReplaced(std::string_view text) { return text.find(kReplaced) != std::string_view::npos; }

std::optional<std::string> refusal(std::string_view path) {
  // The first name on the path that is not text, and where it begins.
  size_t begin = 0;
  size_t end = 0;
  bool found = false;
  while (!found && begin < path.size()) {
    while (begin < path.size() && path[begin] == '/') ++begin;
    end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(begin, end - begin);
    if (name.empty()) break;
    // A "\uFFFD" is refused even where a file of that name is there: a
    // dialog or a link's reading puts it where bytes were, and a name an AI
    // tool gave a decoy folder must not take the deny meant for the real one.
    found = !json::IsValidUtf8(name) || holdsReplaced(name);
    if (!found) begin = end;
  }
  if (!found) return std::nullopt;
  const std::string shown = json::SanitizeUtf8(path.substr(begin, end - begin));
  std::string folder = json::SanitizeUtf8(path.substr(0, begin));
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) folder = "/";
  size_t leafAt = path.size();
  while (leafAt > 0 && path[leafAt - 1] == '/') --leafAt;
  const size_t leafBegin = path.rfind('/', leafAt == 0 ? 0 : leafAt - 1);
  const std::string_view leaf =
      path.substr(leafBegin == std::string_view::npos ? 0 : leafBegin + 1,
                  leafAt - (leafBegin == std::string_view::npos ? 0 : leafBegin + 1));
  const bool last = end >= leafAt;
  std::string out = "\u201C" + (last ? shown : json::SanitizeUtf8(leaf)) + "\u201D was not added: ";
  out += last ? std::string("its name holds")
              : "the name of the folder \u201C" + shown + "\u201D on its way holds";
  out += " bytes that are not text (shown as \u201C\uFFFD\u201D), and a rule holds only text, so no rule can name it. "
         "To protect it, deny the folder " +
         std::string(last ? "it lies in" : "that one lies in") + ", " + folder + ".";
  return out;
}

}  // namespace vantorell::menu::NameNotText
