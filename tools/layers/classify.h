// What each copy of a relative path is to the library's lookup: the copy
// it takes (get_one_cfg_file is asked), the ones that copy hides, and the
// ones the lookup passes over. The library decides; this only names. A
// hidden copy is named against the copy directly above it: the nearest
// higher one the lookup could take.
#ifndef VELTOCUST_TOOL_LAYERS_CLASSIFY_H
#define VELTOCUST_TOOL_LAYERS_CLASSIFY_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layers/walk.h"

namespace vctool {

enum class CopyState {
  kEffective,   // the library's answer
  kOverridden,  // hidden by the copy above it, which differs from it
  kIdentical,   // hidden by the copy above it, a regular file with the same bytes; or the
                // same file as a higher copy (one directory in two slots): sameFile
  kShadowed,    // a regular file hidden by a copy above it that is not one: a directory,
                // FIFO, socket or device, which the lookup takes as well (it only tests access)
  kDangling,    // a link to nothing: the lookup passes over it
  kTooLong,     // its path is longer than a lookup composes (CFG_PATH_MAX - 1), so the
                // lookup never tests it; an absent slot's too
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
  bool sameFile = false;       // kIdentical: hiddenBy is this very file, in a higher slot
};

struct Classification {
  std::optional<std::string> effective;  // get_one_cfg_file's answer
  std::vector<ClassifiedCopy> slots;     // every slot of the list, the highest first
};

// Names every slot's copy of rel; the copy that takes effect is
// EffectiveCopyOf's. Without absentPaths the path of a slot that holds no
// copy is left empty: for the commands that list copies only, over many paths.
Classification ClassifyCopies(const LayerIndex& index, std::string_view rel, int type, bool absentPaths = true);

// The copy get_one_cfg_file(rel, type) gives, known from the walk alone
// where its facts leave no doubt: the highest slot that holds rel holds a
// regular file that is no link, every slot above it is certain (the lookup
// finds nothing there the walk did not), and every candidate is within the
// length a lookup composes. nullopt where the library must be asked.
// copies are a listed path's, never none.
std::optional<std::string> EffectiveFromWalk(const LayerIndex& index, CopyRange copies, std::string_view rel);

// get_one_cfg_file's answer for rel, whose copies the walk found (null:
// none): from the walk where it leaves no doubt, otherwise asked. With
// VELTOCUST_CHECK_WALK=1 in the environment the library is asked as well,
// and a difference throws std::logic_error (the tests run so).
std::optional<std::string> EffectiveCopyOf(const LayerIndex& index, const CopyRange* copies,
                                           const std::string& rel, int type);

// With VELTOCUST_CHECK_WALK=1: asks get_one_cfg_file about every path the
// walk found and throws std::logic_error where EffectiveFromWalk decided
// otherwise. Nothing without it.
void CheckWalkAgainstLibrary(const LayerIndex& index, int type);

// Two regular files with the same bytes: sizes first, then the bytes.
bool SameBytes(const Copy& a, const Copy& b);

// The bytes of a regular file, at most limit of them; a FIFO swapped in is
// never waited on.
struct CopyBytes {
  bool read = false;
  std::string bytes;
  std::string problem;  // when not read: "cannot be read: Permission denied", "is 20000000 bytes, ..."
};
CopyBytes ReadBytes(const std::string& path, long long limit);

}  // namespace vctool

#endif
