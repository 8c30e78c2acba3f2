// dirs, find, find-all and explain: the directory list and the copies of a file.
#include <algorithm>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/library.h"
#include "output/colour.h"
#include "output/text.h"

namespace vctool {

std::vector<Slot> DirectorySlots(int type) {
  DirListPtr list(get_cfg_dir_list_type(type));
  if (!list) throw LibraryFailure("get_cfg_dir_list_type gave no list");
  std::vector<Slot> slots;
  for (int number = 0; number < CFG_DIR_MAX; ++number) {
    if (list->dirs[number] != nullptr) slots.push_back({number, list->dirs[number]});
  }
  return slots;
}

std::vector<std::string> ExistingCopies(const std::string& path, int type) {
  FileListPtr files(get_cfg_files(path.c_str(), type));
  if (!files) throw LibraryFailure("get_cfg_files gave no list");
  std::vector<std::string> copies;
  for (const char* copy : files->paths) {
    if (copy != nullptr) copies.emplace_back(copy);
  }
  return copies;
}

std::optional<std::string> EffectiveCopy(const std::string& path, int type) {
  char found[CFG_PATH_MAX];
  if (get_one_cfg_file(path.c_str(), type, found) == nullptr) return std::nullopt;
  return std::string(found);
}

namespace {

std::string SlotColumn(int number) { return (number < 10 ? " " : "") + std::to_string(number); }

std::string PadRight(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string NotHeldNote(const std::string& path) { return "veltocust: no directory holds " + ShowText(path); }

Json TextOrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The copy that takes effect in green, the ones it hides dimmed.
std::string PaintState(std::string_view state, bool colour) {
  if (state == "effective") return Paint(state, Colour::kGreen, colour);
  if (state == "overridden") return Paint(state, Colour::kDim, colour);
  return std::string(state);
}

}  // namespace

Answer AnswerDirs(const Request& request) {
  Answer answer;
  Json dirs = Json::array();
  for (const Slot& slot : DirectorySlots(DirectoryType(request))) {
    dirs.push_back({{"slot", slot.number}, {"dir", slot.dir}});
    answer.text += SlotColumn(slot.number) + "  " + ShowText(slot.dir) + "\n";
  }
  answer.data = {{"type", DirectoryTypeName(request)}, {"dirs", dirs}};
  return answer;
}

Answer AnswerFind(const Request& request) {
  const std::string& path = request.operands.at(0);
  std::optional<std::string> effective = EffectiveCopy(path, DirectoryType(request));
  Answer answer;
  answer.data = {{"path", path}, {"type", DirectoryTypeName(request)}, {"found", effective.has_value()},
                 {"file", TextOrNull(effective)}};
  if (effective) {
    answer.text = ShowText(*effective) + "\n";
  } else {
    answer.note = NotHeldNote(path);
    answer.status = kExitNotFound;
  }
  return answer;
}

Answer AnswerFindAll(const Request& request) {
  const std::string& path = request.operands.at(0);
  std::vector<std::string> copies = ExistingCopies(path, DirectoryType(request));
  Answer answer;
  answer.data = {{"path", path}, {"type", DirectoryTypeName(request)}, {"files", copies}};
  for (size_t i = 0; i < copies.size(); ++i) {
    // The last copy takes effect.
    answer.text += Paint(ShowText(copies[i]), i + 1 == copies.size() ? Colour::kGreen : Colour::kDim, request.colour) +
                   "\n";
  }
  if (copies.empty()) {
    answer.note = NotHeldNote(path);
    answer.status = kExitNotFound;
  }
  return answer;
}

// A candidate exists when the library lists it among the copies; it takes
// effect when it is the library's single answer. With the same directory in
// two slots, only the higher one is the answer.
Answer AnswerExplain(const Request& request) {
  const std::string& path = request.operands.at(0);
  int type = DirectoryType(request);
  std::vector<Slot> slots = DirectorySlots(type);
  std::vector<std::string> copies = ExistingCopies(path, type);
  std::optional<std::string> effective = EffectiveCopy(path, type);

  Answer answer;
  Json candidates = Json::array();
  bool effectiveShown = false;
  for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot) {
    std::string candidate = slot->dir + "/" + path;
    const char* state = "absent";
    if (std::find(copies.begin(), copies.end(), candidate) != copies.end()) {
      bool isEffective = !effectiveShown && effective == candidate;
      effectiveShown = effectiveShown || isEffective;
      state = isEffective ? "effective" : "overridden";
    }
    candidates.push_back({{"slot", slot->number}, {"dir", slot->dir}, {"candidate", candidate}, {"state", state}});
    std::string stateColumn = PadRight(state, 10);
    answer.text += SlotColumn(slot->number) + "  " + PaintState(state, request.colour) +
                   stateColumn.substr(std::string_view(state).size()) + "  " + ShowText(candidate) + "\n";
  }
  answer.data = {{"path", path}, {"type", DirectoryTypeName(request)}, {"effective", TextOrNull(effective)},
                 {"candidates", candidates}};
  if (!effective) {
    answer.note = NotHeldNote(path);
    answer.status = kExitNotFound;
  }
  return answer;
}

}  // namespace vctool
