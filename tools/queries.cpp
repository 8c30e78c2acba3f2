/*
 * Turns each command of the tool into calls to libveltocust and collects what comes back in an
 * Answer: JSON data, text for a person, a note and an exit status. RunQuery is the way in: it
 * applies the request's properties and data source type, then picks the function for the command
 * from a table. The library's lists and records are held in smart pointers with the matching
 * release function, and their strings are copied out before those pointers go. A null list or
 * record becomes a LibraryFailure, while a path that no directory holds is a normal answer with a
 * note and kExitNotFound.
 */
#include "queries.h"

#include <cutils/properties.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "display.h"
#include "veltocust.h"

namespace vctool {
namespace {

using json = nlohmann::ordered_json;

// Each result goes back through the release function the header names for it.
struct DirListFree {
  void operator()(CfgDirList* list) const { free_cfg_dir_list(list); }
};
struct FileListFree {
  void operator()(CfgFileList* files) const { FreeCfgFileList(files); }
};
struct CotaListFree {
  void operator()(CfgDirList* list) const { FreeCfgDirListAfterCotaLiveUpdate(list); }
};
// For blocks the library hands over to be released with plain free(). Taking void* lets one
// deleter serve every CBlock, whatever its element type.
struct CFree {
  void operator()(void* block) const { std::free(block); }
};
using DirListPtr = std::unique_ptr<CfgDirList, DirListFree>;
using FileListPtr = std::unique_ptr<CfgFileList, FileListFree>;
using CotaListPtr = std::unique_ptr<CfgDirList, CotaListFree>;
// No destructor of T runs, only free(), so T has to be a plain C type such as char or
// _cota_file_info.
template <class T>
using CBlock = std::unique_ptr<T, CFree>;

// One filled entry of the library's directory array. The number is the index in that array, and
// dir is a copy that outlives the list it came from.
struct Slot {
  int number;
  std::string dir;
};

int DirectoryType(const Request& request) { return request.media ? CUST_TYPE_MEDIA : CUST_TYPE_CONFIG; }
const char* DirectoryTypeName(const Request& request) { return request.media ? "media" : "config"; }

// Right-aligns to two characters so the columns after it line up: 7 gives " 7" and 12 gives "12".
std::string SlotColumn(int number) { return (number < 10 ? " " : "") + std::to_string(number); }

// Counts bytes and never cuts: "absent" padded to 10 gains four blanks, while a text of 10 or more
// bytes comes back unchanged.
std::string PadRight(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string NotHeldNote(const std::string& path) { return "veltocust: no directory holds " + ShowText(path); }

// A fixed-size field of _cota_file_info, up to its terminator.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  // strnlen stops at N, so a field filled to its last byte without a terminator gives N characters
  // instead of reading on into the next field.
  return std::string(field, strnlen(field, N));
}

// Gives the filled slots in ascending number, the order AnswerExplain relies on when it walks them
// backwards. Gaps keep their place: with entries 0 and 2 filled and 1 null, the result holds the
// numbers 0 and 2.
std::vector<Slot> DirectorySlots(int type) {
  // Wrapping the pointer before the null test is fine, as unique_ptr does not call its deleter for
  // null.
  DirListPtr list(get_cfg_dir_list_type(type));
  if (!list) throw LibraryFailure("get_cfg_dir_list_type gave no list");
  std::vector<Slot> slots;
  // Goes through the whole array instead of stopping at the first null, since a filled slot may
  // follow an empty one.
  for (int number = 0; number < CFG_DIR_MAX; ++number) {
    // The path is copied into the Slot here, because the list is released when the function
    // returns.
    if (list->dirs[number] != nullptr) slots.push_back({number, list->dirs[number]});
  }
  return slots;
}

// Every existing copy, lowest priority first; a slot the library could not
// fill (its copy of the path failed) is skipped.
std::vector<std::string> ExistingCopies(const std::string& path, int type) {
  FileListPtr files(get_cfg_files(path.c_str(), type));
  if (!files) throw LibraryFailure("get_cfg_files gave no list");
  std::vector<std::string> copies;
  for (const char* copy : files->paths) {
    // Copies the text, as the library's list is released on return.
    if (copy != nullptr) copies.emplace_back(copy);
  }
  return copies;
}

// The library's single answer for a path. A null return means that no file was found and becomes
// nullopt, so unlike the list calls it does not raise LibraryFailure.
std::optional<std::string> EffectiveCopy(const std::string& path, int type) {
  char found[CFG_PATH_MAX];
  if (get_one_cfg_file(path.c_str(), type, found) == nullptr) return std::nullopt;
  // The result is built from the local buffer, which ends with this call; the pointer returned by
  // the library serves only as the sign of success.
  return std::string(found);
}

// Keeps "no file" apart from an empty text in the JSON: the key stays present with the value null.
json TextOrNull(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

Answer AnswerDirs(const Request& request) {
  Answer answer;
  // Begins as an explicit array so that a request without any directories gives [] and not null,
  // the value of a default-made json.
  json dirs = json::array();
  for (const Slot& slot : DirectorySlots(DirectoryType(request))) {
    dirs.push_back({{"slot", slot.number}, {"dir", slot.dir}});
    // The text goes through ShowText, while the JSON above gets the directory as it is.
    answer.text += SlotColumn(slot.number) + "  " + ShowText(slot.dir) + "\n";
  }
  answer.data = {{"type", DirectoryTypeName(request)}, {"dirs", dirs}};
  return answer;
}

Answer AnswerFind(const Request& request) {
  // at() throws std::out_of_range when the operand is missing, so the command line must have made
  // sure that there is one.
  const std::string& path = request.operands.at(0);
  std::optional<std::string> effective = EffectiveCopy(path, DirectoryType(request));
  Answer answer;
  answer.data = {{"path", path}, {"type", DirectoryTypeName(request)}, {"found", effective.has_value()},
                 {"file", TextOrNull(effective)}};
  // Without a file the text stays empty: the outcome is told by the note, the status, and "found":
  // false with "file": null in the JSON.
  if (effective) {
    answer.text = ShowText(*effective) + "\n";
  } else {
    answer.note = NotHeldNote(path);
    answer.status = kExitNotFound;
  }
  return answer;
}

// Lists the copies in the library's order, so the last line is the one of highest priority. An
// empty result still gives "files": [] next to the not-found status.
Answer AnswerFindAll(const Request& request) {
  const std::string& path = request.operands.at(0);
  std::vector<std::string> copies = ExistingCopies(path, DirectoryType(request));
  Answer answer;
  answer.data = {{"path", path}, {"type", DirectoryTypeName(request)}, {"files", copies}};
  for (const std::string& copy : copies) answer.text += ShowText(copy) + "\n";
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
  // Combines three separate library answers: the slots, the existing copies and the effective
  // file. All three are asked with the same type, otherwise the states would compare config paths
  // with media paths.
  const std::string& path = request.operands.at(0);
  int type = DirectoryType(request);
  std::vector<Slot> slots = DirectorySlots(type);
  std::vector<std::string> copies = ExistingCopies(path, type);
  std::optional<std::string> effective = EffectiveCopy(path, type);

  Answer answer;
  json candidates = json::array();
  // Makes sure that at most one row is marked effective, even when a directory fills two slots and
  // so yields the same candidate twice.
  bool effectiveShown = false;
  // Runs from the highest slot down, so the first match for the effective path is the one that
  // wins. Say slots 1 and 5 are both /a, slot 3 is /b, and all copies exist with /a/x effective:
  // slot 5 becomes "effective", slot 3 "overridden", and slot 1 also "overridden" because
  // effectiveShown is already true.
  for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot) {
    // Compared below as plain text with the library's paths, so it has to be joined the same way,
    // with one slash between directory and path.
    std::string candidate = slot->dir + "/" + path;
    const char* state = "absent";
    if (std::find(copies.begin(), copies.end(), candidate) != copies.end()) {
      // An empty optional equals no string, so without an effective file no candidate can be
      // marked effective.
      bool isEffective = !effectiveShown && effective == candidate;
      effectiveShown = effectiveShown || isEffective;
      state = isEffective ? "effective" : "overridden";
    }
    candidates.push_back({{"slot", slot->number}, {"dir", slot->dir}, {"candidate", candidate}, {"state", state}});
    // The width 10 is the length of "overridden", the longest of the three states.
    answer.text += SlotColumn(slot->number) + "  " + PadRight(state, 10) + "  " + ShowText(candidate) + "\n";
  }
  answer.data = {{"path", path}, {"type", DirectoryTypeName(request)}, {"effective", TextOrNull(effective)},
                 {"candidates", candidates}};
  // The candidate rows are kept in the answer even when nothing was found, so the user still sees
  // which places were looked at.
  if (!effective) {
    answer.note = NotHeldNote(path);
    answer.status = kExitNotFound;
  }
  return answer;
}

// The request is not needed, but the parameter must stay so that the function fits the pointer
// type in Command.
Answer AnswerCotaDirs(const Request&) {
  CotaListPtr list(GetCfgDirListAfterCotaLiveUpdate());
  if (!list) throw LibraryFailure("GetCfgDirListAfterCotaLiveUpdate gave no list");
  Answer answer;
  std::vector<std::string> dirs;
  for (const char* dir : list->dirs) {
    // Null entries are passed over and the rest keep their order; no slot numbers are reported
    // here.
    if (dir == nullptr) continue;
    dirs.emplace_back(dir);
    answer.text += ShowText(dir) + "\n";
  }
  // An empty list is a valid answer: it gets a note, but the status stays 0, unlike a path that
  // was not found.
  if (dirs.empty()) answer.note = "veltocust: the current policy names no COTA directories";
  answer.data = {{"dirs", dirs}};
  return answer;
}

// Expects two operands, the version directory first and the relative path second. The vendor flag
// picks which of the library's two selection functions is asked; both results are read and
// released alike.
Answer AnswerDownload(const Request& request) {
  const std::string& verDir = request.operands.at(0);
  const std::string& relPath = request.operands.at(1);
  CBlock<_cota_file_info> chosen(request.vendor ? vendor_get_download_cfg_file(verDir.c_str(), relPath.c_str())
                                                : get_download_cfg_file(verDir.c_str(), relPath.c_str()));
  if (!chosen) throw LibraryFailure("the download selection gave no record");
  // Both fields are copied into strings of their own, with their array size as the bound.
  std::string path = FieldText(chosen->path);
  std::string version = FieldText(chosen->version);
  // The library reports a record even when no copy exists, so this flag, not a null pointer,
  // decides between found and not found. As a bool it appears in the JSON as true or false instead
  // of a number.
  bool exists = chosen->exists != 0;

  Answer answer;
  answer.data = {{"variant", request.vendor ? "vendor" : "system"},
                 {"verdir", verDir},
                 {"relpath", relPath},
                 {"path", path},
                 {"version", version},
                 {"exists", exists}};
  answer.text = "path     " + ShowText(path) + "\n" + "version  " + ShowText(version) + "\n" + "exists   " +
                (exists ? "yes" : "no") + "\n";
  if (!exists) {
    answer.note = "veltocust: no copy of " + ShowText(relPath) + " exists";
    answer.status = kExitNotFound;
  }
  return answer;
}

Answer AnswerRegion(const Request&) {
  // The text belongs to this function and is freed on return; the JSON and the text below take
  // their own copies before that.
  CBlock<char> region(get_version_region());
  if (!region) throw LibraryFailure("get_version_region gave no text");
  Answer answer;
  answer.data = {{"region", region.get()}};
  answer.text = ShowText(region.get()) + "\n";
  return answer;
}

// Building a std::string from a null pointer is undefined behaviour, so null is shown as an empty
// text.
std::string TextOf(const char* text) { return text != nullptr ? text : ""; }

Answer AnswerPaths(const Request&) {
  // These two pointers are only copied from and not released here, unlike the region text in
  // AnswerRegion.
  std::string system = TextOf(GetParaInstallPathSystem());
  std::string vendor = TextOf(GetParaInstallPathVendor());
  // Read after RunQuery has applied the request's own data source type, if it gave one. The JSON
  // carries the bare number; the name is added for the text form alone.
  int dataSource = KyCustGetDataSourceType();
  // The library's own reading of the number: 1 is vendor, anything else system.
  std::string dataSourceName = (dataSource == 1) ? "vendor" : "system";

  Answer answer;
  answer.data = {{"system", system}, {"vendor", vendor}, {"data_source", dataSource}};
  answer.text = "system       " + ShowText(system) + "\n" + "vendor       " + ShowText(vendor) + "\n" +
                "data source  " + std::to_string(dataSource) + " (" + dataSourceName + ")\n";
  return answer;
}

// Ties a command's name to the function that answers it. The names are string literals, so the
// views stay valid for the whole run.
struct Command {
  std::string_view name;
  Answer (*answer)(const Request&);
};

// A new command needs a row here as well as in the command line; a name without a row ends in the
// logic_error of RunQuery.
constexpr Command kAnswers[] = {
    {"dirs", AnswerDirs},          {"find", AnswerFind},         {"find-all", AnswerFindAll},
    {"explain", AnswerExplain},    {"cota-dirs", AnswerCotaDirs}, {"download", AnswerDownload},
    {"region", AnswerRegion},      {"paths", AnswerPaths},
};

}  // namespace

// The settings must come before the command, so that the library answers with them in place. They
// are not put back afterwards, so a second call in the same process starts from what the first one
// left.
Answer RunQuery(const Request& request) {
  for (const auto& [key, value] : request.props) {
    // The command line has checked the value's length, the stand-in's only limit.
    if (property_set(key.c_str(), value.c_str()) != 0) throw LibraryFailure("property_set refused " + key);
  }
  // Without a value in the request the setter is not called at all, which leaves the library's own
  // choice in force.
  if (request.dataSource) KyCustSetDataSourceType(*request.dataSource);
  for (const Command& command : kAnswers) {
    if (command.name == request.command) return command.answer(request);
  }
  // Reached when the command line accepts a name the table does not have. That is a mismatch
  // inside the program, so it is a logic_error and not a LibraryFailure.
  throw std::logic_error("no answer for the command " + request.command);
}

}  // namespace vctool
