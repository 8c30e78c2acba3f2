/*
 * Turns the index into rows and columns and hands the rows out one at a time. GridSlots and
 * ForEachGridRow both filter through IsGridRow, so the columns fit the rows that are visited. A
 * visitor finds a column's entry with CellOf, then reduces it to a state with CellState and a
 * letter with CopyStateLetter.
 */
#include "layers/layer_grid.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace vctool {

bool IsGridRow(CopyRange copies) {
  return std::any_of(copies.begin(), copies.end(),
                     [](const Copy& copy) { return copy.entry->kind != EntryKind::kDirectory; });
}

std::vector<Slot> GridSlots(const LayerIndex& index) {
  std::set<int> held;
  for (const auto& [rel, copies] : index.paths) {
    // Without this filter, a slot that holds nothing but merged folders would get a column with no
    // copy in it.
    if (!IsGridRow(copies)) continue;
    for (const Copy& copy : copies) held.insert(copy.slot());
  }
  std::vector<Slot> slots;
  // The set only answers membership; the columns take their order from index.roots.
  for (const SlotRoot& root : index.roots) {
    if (held.count(root.slot.number) != 0) slots.push_back(root.slot);
  }
  return slots;
}

void ForEachGridRow(const LayerIndex& index, int type,
                    const std::function<void(const std::string& rel, const Classification& classes)>& visit) {
  for (const auto& [rel, copies] : index.paths) {
    if (IsGridRow(copies)) visit(std::string(rel), ClassifyCopies(index, rel, type));
  }
}

// The result refers into classes, so inside a visit it must not be kept past that call.
const ClassifiedCopy& CellOf(const Classification& classes, int slot) {
  for (const ClassifiedCopy& entry : classes.slots) {
    if (entry.slot == slot) return entry;
  }
  throw std::logic_error("no slot " + std::to_string(slot) + " in the classification");
}

CopyState CellState(const ClassifiedCopy& entry) { return entry.copy != nullptr ? entry.state : CopyState::kAbsent; }

char CopyStateLetter(CopyState state) {
  switch (state) {
    case CopyState::kEffective: return 'E';
    case CopyState::kOverridden: return 'O';
    case CopyState::kIdentical: return 'I';
    case CopyState::kShadowed: return 'S';
    case CopyState::kDangling: return 'D';
    case CopyState::kTooLong: return 'T';
    case CopyState::kAbsent: break;
  }
  return '.';
}

}  // namespace vctool
