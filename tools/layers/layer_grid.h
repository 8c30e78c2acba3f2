// The layers as a grid: one row per relative path, one column per slot that
// holds anything, each cell what that slot's copy is to the lookup
// (ClassifyCopies: the library decides). matrix prints it, report draws it.
#ifndef VELTOCUST_TOOL_LAYERS_LAYER_GRID_H
#define VELTOCUST_TOOL_LAYERS_LAYER_GRID_H

#include <functional>
#include <string>
#include <vector>

#include "layers/classify.h"
#include "layers/walk.h"

namespace vctool {

// The columns: the slots of the index that hold a copy of a row's path,
// lowest first.
std::vector<Slot> GridSlots(const LayerIndex& index);

// A path that is a folder in every layer that holds it merges there and
// hides nothing: it is no row.
bool IsGridRow(CopyRange copies);

// Each row in path order, with the classification of its copies (every slot
// of the list, highest first); the classification lives only during the call.
void ForEachGridRow(const LayerIndex& index, int type,
                    const std::function<void(const std::string& rel, const Classification& classes)>& visit);

// The cell of one column: the slot's entry of a classification.
const ClassifiedCopy& CellOf(const Classification& classes, int slot);

// What the cell of a slot shows: the copy's state, absent where the slot
// holds no copy (the lookup's test of a path too long to compose included).
CopyState CellState(const ClassifiedCopy& entry);

// One letter per state, so colour is never the only sign: E effective,
// O overridden, I identical, S shadowed, D dangling, T too-long, '.' absent.
char CopyStateLetter(CopyState state);

}  // namespace vctool

#endif
