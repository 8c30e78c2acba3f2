// matrix: the grid of paths against slots as text, one letter per copy,
// the same grid the report draws.
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/copy_words.h"
#include "core/library.h"
#include "layers/layer_grid.h"
#include "output/text.h"

namespace vctool {
namespace {

std::string GridLegend() {
  std::string legend;
  for (CopyState state : {CopyState::kEffective, CopyState::kOverridden, CopyState::kIdentical, CopyState::kShadowed,
                          CopyState::kDangling, CopyState::kTooLong, CopyState::kAbsent}) {
    legend += (legend.empty() ? "" : ", ") + std::string(1, CopyStateLetter(state)) + " " + CopyStateName(state);
  }
  return legend;
}

}  // namespace

Answer AnswerMatrix(const Request& request) {
  int type = DirectoryType(request);
  std::string under = request.operands.empty() ? "" : request.operands.at(0);
  LayerIndex index = WalkPolicyDirs(DirectorySlots(type), under);
  std::vector<Slot> columns = GridSlots(index);

  Answer answer;
  Json slots = Json::array();
  std::string head;
  for (const Slot& slot : columns) {
    if (request.json) slots.push_back({{"slot", slot.number}, {"dir", slot.dir}});
    answer.text += "slot " + SlotColumn(slot.number) + "  " + ShowText(slot.dir) + "\n";
    head += SlotColumn(slot.number) + " ";
  }
  answer.text += "\n" + head + " path\n";
  Json rows = Json::array();
  size_t count = 0;
  ForEachGridRow(index, type, [&](const std::string& rel, const Classification& classes) {
    ++count;
    Json cells = Json::array();
    std::string line;
    for (const Slot& slot : columns) {
      CopyState state = CellState(CellOf(classes, slot.number));
      if (request.json) {
        cells.push_back({{"slot", slot.number}, {"kind", CopyStateName(state)}});
        continue;
      }
      line += " " + PaintState(state, std::string(1, CopyStateLetter(state)), request.colour) + " ";
    }
    if (request.json) {
      rows.push_back({{"path", rel}, {"cells", std::move(cells)}});
    } else {
      answer.text += line + " " + ShowText(rel) + "\n";
    }
  });
  answer.text += "\n" + GridLegend() + "\n";
  answer.data = {{"slots", slots}, {"rows", rows}};
  if (count == 0) {
    answer.status = kExitNotFound;
    answer.note = "veltocust: no directory holds a file" + (under.empty() ? std::string() : " below " + ShowText(under));
  }
  return answer;
}

// ---- The row of matrix ----

namespace {
constexpr const OptionInfo* kMatrixOptions[] = {&kMediaOption};
}  // namespace

constexpr CommandInfo kMatrixCommand = {
    "matrix", {},
    "The grid of paths against slots (below SUBDIR when given): one row per path, one column per slot that "
    "holds anything, each copy a letter: E effective, O overridden, I identical, S shadowed, D dangling, "
    "T too-long, . absent. Exit status 1 when there is no path.",
    AnswerMatrix, ListOf(kMatrixOptions), /*validate=*/nullptr, /*moreHelp=*/nullptr, /*local=*/false,
    /*optionalOperand=*/"SUBDIR"};

}  // namespace vctool
