// What each copy of a relative path is to the library's lookup: the copy
// it takes (get_one_cfg_file is asked), the ones that copy hides, and the
// ones the lookup passes over. The library decides; this only names.
#ifndef VELTOCUST_TOOL_LAYERS_CLASSIFY_H
#define VELTOCUST_TOOL_LAYERS_CLASSIFY_H

#include <optional>
#include <string>
#include <vector>

#include "layers/walk.h"

namespace vctool {

enum class CopyState {
  kEffective,   // the library's answer
  kOverridden,  // hidden by a higher copy that differs from it
  kIdentical,   // hidden by a higher copy with the same bytes
  kShadowed,    // the same file as a higher slot's copy (one directory in two slots)
  kDangling,    // a link to nothing: the lookup passes over it
  kTooLong,     // its path is longer than a lookup composes (CFG_PATH_MAX - 1)
  kAbsent,      // the slot's directory has no entry there
};

// "effective", "overridden", "identical", "shadowed", "dangling", "too-long", "absent".
const char* CopyStateName(CopyState state);

struct ClassifiedCopy {
  int slot;
  std::string path;            // as the library composes it
  CopyState state;
  const Copy* copy;            // null when absent
  const Copy* hiddenBy;        // for kOverridden, kIdentical and kShadowed: the copy above it
};

struct Classification {
  std::optional<std::string> effective;  // get_one_cfg_file's answer
  std::vector<ClassifiedCopy> slots;     // every slot of the list, the highest first
};

// Asks get_one_cfg_file(rel, type) and names every slot's copy of rel.
Classification ClassifyCopies(const LayerIndex& index, const std::string& rel, int type);

// Two regular files with the same bytes: sizes first, then the bytes.
bool SameBytes(const Copy& a, const Copy& b);

}  // namespace vctool

#endif
