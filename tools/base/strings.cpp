// Splitting text, and paths below a folder.
#include "base/strings.h"

namespace vctool {

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (;;) {
    size_t end = text.find(separator);
    pieces.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    text.remove_prefix(end + 1);
  }
}

std::vector<std::string> SplitWords(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  std::vector<std::string> words;
  for (size_t at = text.find_first_not_of(kBlanks); at != std::string_view::npos;
       at = text.find_first_not_of(kBlanks, at)) {
    size_t end = text.find_first_of(kBlanks, at);
    words.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end;
  }
  return words;
}

std::optional<std::string> PathBelow(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1 ? path.substr(1) : std::string();
  if (path == folder) return std::string();
  if (path.compare(0, folder.size(), folder) != 0 || path.size() <= folder.size() || path[folder.size()] != '/') {
    return std::nullopt;
  }
  return path.substr(folder.size() + 1);
}

std::string JoinedPath(const std::string& folder, const std::string& relative) {
  if (relative.empty()) return folder;
  return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + relative;
}

}  // namespace vctool
