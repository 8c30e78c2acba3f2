#include "output/unified_diff.h"

#include <algorithm>
#include <vector>

#include <dtl/dtl.hpp>

namespace vctool {
namespace {

constexpr long long kContext = 3;

// Lines with their line breaks, so that a last line without one differs
// from the same line with one, as diff sees it.
std::vector<std::string> LinesOf(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

struct Edit {
  char mark;  // ' ', '-' or '+'
  const std::string* line;
};

// "l,s", with ",s" left out for one line; an empty range names the line before it.
std::string Range(long long before, long long count) {
  long long start = count == 0 ? before : before + 1;
  return count == 1 ? std::to_string(start) : std::to_string(start) + "," + std::to_string(count);
}

void AppendHunk(const std::vector<Edit>& edits, size_t first, size_t last, long long oldBefore, long long newBefore,
                std::string& out) {
  long long oldCount = 0;
  long long newCount = 0;
  for (size_t i = first; i <= last; ++i) {
    if (edits[i].mark != '+') ++oldCount;
    if (edits[i].mark != '-') ++newCount;
  }
  out += "@@ -" + Range(oldBefore, oldCount) + " +" + Range(newBefore, newCount) + " @@\n";
  for (size_t i = first; i <= last; ++i) {
    out += edits[i].mark;
    out += *edits[i].line;
    if (edits[i].line->empty() || edits[i].line->back() != '\n') out += "\n\\ No newline at end of file\n";
  }
}

}  // namespace

std::string UnifiedDiff(const std::string& fromLabel, std::string_view from, const std::string& toLabel,
                        std::string_view to, LineChanges* changes) {
  if (changes != nullptr) *changes = LineChanges{};
  if (from == to) return std::string();
  std::vector<std::string> oldLines = LinesOf(from);
  std::vector<std::string> newLines = LinesOf(to);
  dtl::Diff<std::string> diff(oldLines, newLines);
  // Not onHuge(): it only reserves room for dtl's most path coordinates
  // (48 MB) before every diff, a fresh mapping of pages each time, where
  // the vector grows to what a diff needs; the edits are the same.
  diff.compose();
  // getSequence() returns a copy: it stays alive while the edits point into it.
  std::vector<std::pair<std::string, dtl::elemInfo>> sequence = diff.getSes().getSequence();
  std::vector<Edit> edits;
  for (const auto& [line, info] : sequence) {
    char mark = info.type == dtl::SES_DELETE ? '-' : info.type == dtl::SES_ADD ? '+' : ' ';
    edits.push_back({mark, &line});
    if (changes != nullptr && mark == '+') ++changes->added;
    if (changes != nullptr && mark == '-') ++changes->removed;
  }

  std::string out = "--- " + fromLabel + "\n+++ " + toLabel + "\n";
  long long oldLine = 0;  // lines of each text before edits[i]
  long long newLine = 0;
  size_t i = 0;
  while (i < edits.size()) {
    if (edits[i].mark == ' ') {
      ++oldLine;
      ++newLine;
      ++i;
      continue;
    }
    // A hunk: up to kContext common lines before the change ...
    size_t first = i - static_cast<size_t>(std::min<long long>(kContext, static_cast<long long>(i)));
    long long oldBefore = oldLine - static_cast<long long>(i - first);
    long long newBefore = newLine - static_cast<long long>(i - first);
    // ... the changes, as long as the next one is at most twice the context away ...
    size_t last = i;
    size_t at = i;
    while (at < edits.size()) {
      if (edits[at].mark != ' ') {
        last = at;
        if (edits[at].mark == '-') ++oldLine;
        if (edits[at].mark == '+') ++newLine;
        ++at;
        continue;
      }
      size_t common = at;
      while (common < edits.size() && edits[common].mark == ' ') ++common;
      if (common == edits.size() || static_cast<long long>(common - at) > 2 * kContext) break;
      oldLine += static_cast<long long>(common - at);
      newLine += static_cast<long long>(common - at);
      at = common;
    }
    // ... and up to kContext after the last.
    size_t end = std::min(edits.size() - 1, last + static_cast<size_t>(kContext));
    AppendHunk(edits, first, end, oldBefore, newBefore, out);
    oldLine += static_cast<long long>(end - last);
    newLine += static_cast<long long>(end - last);
    i = end + 1;
  }
  return out;
}

}  // namespace vctool
