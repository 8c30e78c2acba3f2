// How the views of a path's copies (explain, cat, delta) name and colour
// what each copy is.
#ifndef VELTOCUST_TOOL_COMMANDS_COPY_WORDS_H
#define VELTOCUST_TOOL_COMMANDS_COPY_WORDS_H

#include <string>

#include "layers/classify.h"
#include "output/colour.h"

namespace vctool {

// The copy that takes effect green, the ones it hides dimmed, the ones a
// lookup passes over or that hide a file without being one yellow.
std::string PaintState(CopyState state, const std::string& text, bool colour);

// "regular file", "directory", "link to regular file", "link to nothing", ...
std::string KindWords(const TreeEntry& entry);

// " 6", "12": slot numbers right-aligned in two columns.
std::string SlotColumn(int number);

std::string PadRight(std::string text, size_t width);

// What a symbolic link at path names; empty when it cannot be read.
std::string LinkTarget(const std::string& path);

}  // namespace vctool

#endif
