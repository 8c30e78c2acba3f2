// The string helpers every room of the tool uses.
#ifndef VELTOCUST_TOOL_BASE_STRINGS_H
#define VELTOCUST_TOOL_BASE_STRINGS_H

#include <string>
#include <string_view>
#include <vector>

namespace vctool {

inline bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
inline bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Every piece between separators, empty ones too: "" gives one empty
// piece, "a::b" three.
std::vector<std::string> Split(std::string_view text, char separator);

// The words between runs of space, tab, CR and LF; no empty pieces.
std::vector<std::string> SplitWords(std::string_view text);

}  // namespace vctool

#endif
