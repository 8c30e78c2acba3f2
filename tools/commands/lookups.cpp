// dirs, find and find-all: the directory list and the copies of a file, as the library gives them.
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/copy_words.h"
#include "core/library.h"
#include "output/colour.h"
#include "output/json.h"
#include "output/text.h"

namespace vctool {
namespace {

// Answers the directory list and two lookups of a file's copies, each through a shared library
// reading given the directory type of the request. The results go into JSON data and into text,
// one entry to a line. When no directory holds the file, both lookups set the same note and
// kExitNotFound, while the directory list does neither, even if it is empty.
std::string NotHeldNote(const std::string& path) { return "veltocust: no directory holds " + ShowText(path); }

// find-all keeps get_cfg_files' order, the reverse of explain's and cat --all's: the header says so.
constexpr const char* kFindAllHeader = "lowest priority first, as get_cfg_files lists them: the last copy takes effect\n";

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
  // The data is filled in before the outcome is tested, so a failed lookup still carries "found"
  // as false and "file" as null.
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
  // With no copies "files" is an empty array, not null.
  answer.data = {{"path", path}, {"type", DirectoryTypeName(request)}, {"files", copies}};
  // The header is left out when there are no copies, so the text stays empty and the note speaks
  // alone.
  if (!copies.empty()) answer.text = kFindAllHeader;
  // Only the last index satisfies i + 1 == size: of three copies, 0 and 1 are painted dim and 2
  // green. This rests on the order ExistingCopies returns, lowest priority first.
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

// ---- The rows of dirs, find and find-all ----

namespace {
constexpr const OptionInfo* kLookupOptions[] = {&kMediaOption};
}  // namespace

constexpr CommandInfo kDirsCommand = {
    "dirs", {}, "The directory list, lowest priority first, with slot numbers.", AnswerDirs, ListOf(kLookupOptions),
    /*validate=*/nullptr, /*moreHelp=*/nullptr, /*local=*/false, /*optionalOperand=*/nullptr, /*ownViews=*/false,
    /*pathReads=*/PathReads::kDirectories};
constexpr CommandInfo kFindCommand = {
    "find", {"PATH"}, "The copy of PATH that takes effect. Exit status 1 when no directory holds it.", AnswerFind,
    ListOf(kLookupOptions), /*validate=*/nullptr, /*moreHelp=*/nullptr, /*local=*/false, /*optionalOperand=*/nullptr,
    /*ownViews=*/false, /*pathReads=*/PathReads::kPath};
constexpr CommandInfo kFindAllCommand = {
    "find-all", {"PATH"},
    "Every copy of PATH, lowest priority first: the last one takes effect. Exit status 1 when there is none.",
    AnswerFindAll, ListOf(kLookupOptions), /*validate=*/nullptr, /*moreHelp=*/nullptr, /*local=*/false,
    /*optionalOperand=*/nullptr, /*ownViews=*/false, /*pathReads=*/PathReads::kPath};

}  // namespace vctool
