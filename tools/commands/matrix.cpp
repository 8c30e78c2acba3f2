// matrix: the grid of paths against slots as text, one letter per copy,
// the same grid the report draws; with --multi only the rows of paths two or
// more layers hold, each with its verdict (the page's filter of them).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "commands/copy_words.h"
#include "core/library.h"
#include "layers/layer_grid.h"
#include "layers/path_verdict.h"
#include "output/json.h"
#include "output/spool.h"
#include "output/text.h"

namespace vctool {
namespace {

// Prints a grid with one row for each relative path and one column for each slot, a letter in each
// cell giving the state of that copy. The policy directories are walked into one index, which
// supplies both the columns and the rows, so the two agree. A callback then classifies and writes
// the rows one at a time. Only the rows differ in cost by output form: a JSON request gathers
// cells, a text request gathers letters, and the legend closes the text.
std::string GridLegend() {
  std::string legend;
  for (CopyState state : {CopyState::kEffective, CopyState::kOverridden, CopyState::kIdentical, CopyState::kShadowed,
                          CopyState::kDangling, CopyState::kTooLong, CopyState::kAbsent}) {
    legend += (legend.empty() ? "" : ", ") + std::string(1, CopyStateLetter(state)) + " " + CopyStateName(state);
  }
  return legend;
}

// The text a sink gathers, for a caller that gives no stream.
class TextGatherer : public TextSink {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// --json's text, written row by row as DumpJson writes the whole (indented
// by two, every string as JsonText makes it) into a sink: where it is a
// stream, a large grid's answer goes out as it is made, and neither the
// text nor a document of it is ever held whole.
class MatrixJson {
 public:
  MatrixJson(const std::vector<Slot>& columns, TextSink& out) : out_(out) {
    std::string head = "{\n  \"slots\": ";
    std::vector<std::string> slots;
    for (const Slot& slot : columns) {
      slots.push_back("    {\n      \"slot\": " + std::to_string(slot.number) + ",\n      \"dir\": " +
                      JsonText(Json(slot.dir), -1) + "\n    }");
    }
    AppendList(head, slots, "  ");
    head += ",\n  \"rows\": [";
    out_.Write(head);
    // Each cell's text, made once for every column and state.
    for (const Slot& slot : columns) {
      std::vector<std::string> byState;
      for (int state = 0; state <= static_cast<int>(CopyState::kAbsent); ++state) {
        byState.push_back("        {\n          \"slot\": " + std::to_string(slot.number) +
                          ",\n          \"kind\": \"" + CopyStateName(static_cast<CopyState>(state)) +
                          "\"\n        }");
      }
      cells_.push_back(std::move(byState));
    }
  }

  // verdict: --multi's, or null for none.
  void AddRow(const std::string& rel, const std::vector<CopyState>& states, const Json& verdict) {
    row_.assign(rows_ == 0 ? "\n" : ",\n");
    ++rows_;
    row_ += "    {\n      \"path\": ";
    row_ += JsonText(Json(rel), -1);
    row_ += ",\n      \"cells\": ";
    if (states.empty()) {
      row_ += "[]";
    } else {
      row_ += "[\n";
      for (size_t column = 0; column < states.size(); ++column) {
        if (column > 0) row_ += ",\n";
        row_ += cells_[column][static_cast<size_t>(states[column])];
      }
      row_ += "\n      ]";
    }
    if (!verdict.is_null()) {
      // Indented as DumpJson indents an object three levels down.
      std::string object = JsonText(verdict, 2);
      row_ += ",\n      \"verdict\": ";
      for (char c : object) row_ += c == '\n' ? std::string("\n      ") : std::string(1, c);
    }
    row_ += "\n    }";
    out_.Write(row_);
  }

  void Finish() { out_.Write(rows_ == 0 ? "]\n}\n" : "\n  ]\n}\n"); }

 private:
  static void AppendList(std::string& text, const std::vector<std::string>& items, const char* indent) {
    if (items.empty()) {
      text += "[]";
      return;
    }
    text += "[\n";
    for (size_t i = 0; i < items.size(); ++i) text += items[i] + (i + 1 < items.size() ? ",\n" : "\n");
    text += indent;
    text += "]";
  }

  TextSink& out_;
  std::vector<std::vector<std::string>> cells_;  // by column, then state
  std::string row_;  // one row's text, its room kept from row to row
  size_t rows_ = 0;
};

}  // namespace

Answer AnswerMatrix(const Request& request) {
  int type = DirectoryType(request);
  std::string under = request.operands.empty() ? "" : request.operands.at(0);
  LayerIndex index = WalkPolicyDirs(DirectorySlots(type), under);
  std::vector<Slot> columns = GridSlots(index);

  Answer answer;
  TextGatherer gathered;
  std::optional<MatrixJson> json;
  if (request.json) json.emplace(columns, request.stream != nullptr ? *request.stream : gathered);
  std::string head;
  for (const Slot& slot : columns) {
    answer.text += "slot " + SlotColumn(slot.number) + "  " + ShowText(slot.dir) + "\n";
    head += SlotColumn(slot.number) + " ";
  }
  answer.text += "\n" + head + " path\n";
  size_t count = 0;
  std::vector<CopyState> states(columns.size());
  ForEachGridRow(index, type, [&](const std::string& rel, const Classification& classes) {
    if (request.multi && !HeldByTwoOrMore(classes)) return;
    ++count;
    std::optional<PathVerdict> verdict;
    if (request.multi) verdict = VerdictOf(index, classes);
    for (size_t column = 0; column < columns.size(); ++column) {
      states[column] = CellState(CellOf(classes, columns[column].number));
    }
    if (json) {
      json->AddRow(rel, states, verdict ? VerdictJson(*verdict) : Json(nullptr));
      return;
    }
    std::string line;
    for (CopyState state : states) {
      line += " " + PaintState(state, std::string(1, CopyStateLetter(state)), request.colour) + " ";
    }
    answer.text += line + " " + ShowText(rel) + (verdict ? "  " + VerdictText(*verdict) : std::string()) + "\n";
  });
  answer.text += "\n" + GridLegend() + "\n";
  if (json) {
    json->Finish();
    answer.streamed = request.stream != nullptr;
    answer.json = std::move(gathered.text);
  }
  if (count == 0) {
    answer.status = kExitNotFound;
    answer.note = std::string(request.multi ? "veltocust: no path is held by two or more layers"
                                            : "veltocust: no directory holds a file") +
                  (under.empty() ? std::string() : " below " + ShowText(under));
  }
  return answer;
}

// ---- The row of matrix ----

namespace {
constexpr const OptionInfo* kMatrixOptions[] = {&kMediaOption, &kMultiOption};
}  // namespace

constexpr CommandInfo kMatrixCommand = {
    "matrix", {},
    "The grid of paths against slots (below SUBDIR when given): one row per path, one column per slot that "
    "holds anything, each copy a letter: E effective, O overridden, I identical, S shadowed, D dangling, "
    "T too-long, . absent. Exit status 1 when there is no path.",
    AnswerMatrix, ListOf(kMatrixOptions), /*validate=*/nullptr, /*moreHelp=*/nullptr, /*local=*/false,
    /*optionalOperand=*/"SUBDIR"};

}  // namespace vctool
