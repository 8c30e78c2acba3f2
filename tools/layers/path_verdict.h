// A path that two or more layers hold, in one line: the slot whose copy
// takes effect (the library's answer, as the classification holds it) and
// how the copies it hides compare, each against the copy directly above
// it, as delta names them. delta --multi and matrix --multi show it.
#ifndef VELTOCUST_TOOL_LAYERS_PATH_VERDICT_H
#define VELTOCUST_TOOL_LAYERS_PATH_VERDICT_H

#include <cstddef>
#include <optional>
#include <string>

#include "core/library.h"
#include "layers/classify.h"
#include "layers/walk.h"
#include "output/json.h"

namespace vctool {

struct PathVerdict {
  std::optional<Slot> winner;            // the slot whose copy takes effect; none when it is no copy of the walk
  std::optional<std::string> effective;  // get_one_cfg_file's answer
  int identical = 0;
  int differs = 0;  // overridden: other bytes than the copy above
  int shadowed = 0;
  int dangling = 0;
  int tooLong = 0;
};

// How many slots hold a copy of the path: the cells of its row that are not absent.
size_t SlotsHolding(const Classification& classes);

// A row for --multi: two or more slots hold a copy.
inline bool HeldByTwoOrMore(const Classification& classes) { return SlotsHolding(classes) >= 2; }

// The verdict of a classified path of index. A folder under a folder
// merges with it and hides nothing, so it is not counted.
PathVerdict VerdictOf(const LayerIndex& index, const Classification& classes);

// "slot 8 /cust_spec wins; 2 identical; 1 differs": the kinds that are
// there, in that order, then shadowed, dangling and too-long.
std::string VerdictText(const PathVerdict& verdict);

// {"winner": {"slot", "dir"} or null, "effective", "identical", "differs",
// "shadowed", "dangling", "too-long", "text"}
Json VerdictJson(const PathVerdict& verdict);

}  // namespace vctool

#endif
