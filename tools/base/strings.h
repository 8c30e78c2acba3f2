// The string helpers every room of the tool uses.
#ifndef VELTOCUST_TOOL_BASE_STRINGS_H
#define VELTOCUST_TOOL_BASE_STRINGS_H

#include <optional>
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

// path's rest below folder, both absolute: "/vendor/etc/a.xml" lies below
// "/vendor" with "etc/a.xml", "/vendor" below itself with ""; "/" holds
// everything. Nothing when path is not below folder ("/vendorx").
std::optional<std::string> PathBelow(const std::string& path, const std::string& folder);

// folder and relative with one '/' between; folder alone when relative is
// empty.
std::string JoinedPath(const std::string& folder, const std::string& relative);

}  // namespace vctool

#endif
