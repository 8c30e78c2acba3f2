/*
 * Builds the words, colours and padding that the views of a path's copies share; PaintState,
 * KindWords and the two column helpers work from their arguments alone, while LinkTarget reads the
 * link itself.
 */
#include "commands/copy_words.h"

#include "base/files.h"

namespace vctool {

std::string PaintState(CopyState state, const std::string& text, bool colour) {
  switch (state) {
    case CopyState::kEffective: return Paint(text, Colour::kGreen, colour);
    case CopyState::kOverridden:
    case CopyState::kIdentical: return Paint(text, Colour::kDim, colour);
    case CopyState::kShadowed:
    case CopyState::kDangling:
    case CopyState::kTooLong: return Paint(text, Colour::kYellow, colour);
    case CopyState::kAbsent: break;
  }
  return text;
}

// A dangling link goes by the name of its kind alone, whatever entry.link says; the prefix is for
// links that lead to something.
std::string KindWords(const TreeEntry& entry) {
  if (entry.kind == EntryKind::kDanglingLink || !entry.link) return EntryKindName(entry.kind);
  return std::string("link to ") + EntryKindName(entry.kind);
}

std::string SlotColumn(int number) { return (number < 10 ? " " : "") + std::to_string(number); }

std::string PadRight(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string LinkTarget(const std::string& path) { return ReadLink(path).value_or(std::string()); }

}  // namespace vctool
