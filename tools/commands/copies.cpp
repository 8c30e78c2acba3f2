// explain and cat: every slot's copy of a path and what it is, and what the
// copies hold. The copy named as taking effect is get_one_cfg_file's answer.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "commands/commands.h"
#include "commands/copy_words.h"
#include "core/library.h"
#include "layers/classify.h"
#include "layers/walk.h"
#include "output/json.h"
#include "output/text.h"

namespace vctool {
namespace {

// The most cat shows of one copy: configuration files are small, and an
// image may hold a sparse file of any size.
constexpr long long kShowLimit = 16 * 1024 * 1024;

// Ends without a line break: AnswerExplain may continue the sentence and AnswerCat joins it to
// further lines. The program name is already in it, unlike in ShowCopy's refusals.
std::string NotHeldNote(const std::string& path) { return "veltocust: no directory holds " + ShowText(path); }

// What a person reads of one slot in explain.
struct ExplainRow {
  int slot;
  std::string dir;
  std::string path;
  CopyState state;
  std::string kind;  // in words; empty when absent
  // kOther stands in while the slot has no copy; only EffectiveWarning reads it, and only for the
  // copy that takes effect.
  EntryKind entryKind;
  long long size;    // -1 when absent or unknown
  bool link;
  std::string hiddenBy;
  bool sameFile;
};

// Looks the path up in the slots, classifies what is found and makes one row for each classified
// slot, an absent copy included. The lookup's answer goes out through effective. Rows hold copies
// of the strings and numbers, since index and classes are gone once this returns.
std::vector<ExplainRow> ExplainRows(const std::vector<Slot>& slots, const std::string& path, int type,
                                    std::optional<std::string>& effective) {
  LayerIndex index = IndexOnePath(slots, path);
  Classification classes = ClassifyCopies(index, path, type);
  effective = classes.effective;
  std::vector<ExplainRow> rows;
  for (const ClassifiedCopy& entry : classes.slots) {
    // classes.slots must name only numbers that occur in slots: the iterator is dereferenced on
    // the next line without a test.
    auto slot = std::find_if(slots.begin(), slots.end(), [&](const Slot& s) { return s.number == entry.slot; });
    ExplainRow row{entry.slot, slot->dir, entry.path, entry.state, "", EntryKind::kOther, -1, false, "",
                   entry.sameFile};
    if (entry.copy != nullptr) {
      row.kind = KindWords(*entry.copy->entry);
      row.entryKind = entry.copy->entry->kind;
      row.size = entry.copy->entry->size;
      row.link = entry.copy->entry->link;
    }
    if (entry.hiddenBy != nullptr) row.hiddenBy = entry.hiddenBy->path();
    rows.push_back(row);
  }
  return rows;
}

// Said when the copy that takes effect is one a caller cannot simply read.
std::string EffectiveWarning(const std::vector<ExplainRow>& rows) {
  for (const ExplainRow& row : rows) {
    if (row.state != CopyState::kEffective) continue;
    // The kind is tested before anything is opened, so a FIFO or device found by the walk is
    // reported without an open.
    if (row.entryKind != EntryKind::kRegular) {
      return "the copy that takes effect, " + ShowText(row.path) + ", is a " + row.kind +
             ", not a readable regular file";
    }
    // Opening the file asks the kernel whether this process may read it. O_NONBLOCK matters if the
    // path has become a FIFO since the walk: open would otherwise wait for a writer.
    UniqueFd fd(open(row.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return "the copy that takes effect, " + ShowText(row.path) + ", cannot be read: " + std::strerror(errno);
  }
  return std::string();
}

}  // namespace

Answer AnswerExplain(const Request& request) {
  const std::string& path = request.operands.at(0);
  int type = DirectoryType(request);
  std::optional<std::string> effective;
  std::vector<ExplainRow> rows = ExplainRows(DirectorySlots(type), path, type, effective);

  // A first pass finds the widest kind and size so that the second can line the columns up. With
  // sizes 5 and 1234 the width is 4, and the 5 gets three spaces before it.
  size_t kindWidth = 0;
  size_t sizeWidth = 0;
  for (const ExplainRow& row : rows) {
    kindWidth = std::max(kindWidth, row.kind.size());
    if (row.size >= 0) sizeWidth = std::max(sizeWidth, std::to_string(row.size).size());
  }
  Answer answer;
  answer.text = "highest priority first: a copy in a higher slot hides the copies below it\n";
  Json candidates = Json::array();
  for (const ExplainRow& row : rows) {
    const char* state = CopyStateName(row.state);
    std::string sizeText = row.size >= 0 ? std::to_string(row.size) : "";
    std::string columns = PadRight(row.kind, kindWidth) + "  " + std::string(sizeWidth - sizeText.size(), ' ') +
                          sizeText;
    // The padding is worked out from the bare state name and stands outside PaintState, so colour
    // codes do not shift the columns. Ten is the length of "overridden", the longest state the
    // help names; a longer name would make the unsigned difference wrap.
    answer.text += SlotColumn(row.slot) + "  " + PaintState(row.state, state, request.colour) +
                   std::string(10 - std::string(state).size(), ' ') + "  " +
                   (kindWidth + sizeWidth > 0 ? columns + "  " : "") + ShowText(row.path) + "\n";
    Json candidate = {{"slot", row.slot}, {"dir", row.dir}, {"candidate", row.path}, {"state", state},
                      {"kind", row.kind.empty() ? Json(nullptr) : Json(row.kind)},
                      {"size", row.size >= 0 ? Json(row.size) : Json(nullptr)}, {"link", row.link},
                      {"hidden_by", row.hiddenBy.empty() ? Json(nullptr) : Json(row.hiddenBy)},
                      {"same_file", row.sameFile}};
    candidates.push_back(candidate);
  }
  std::string warning = EffectiveWarning(rows);
  if (!warning.empty()) answer.text += Paint("warning", Colour::kYellow, request.colour) + ": " + warning + "\n";
  answer.data = {{"path", path},
                 {"type", DirectoryTypeName(request)},
                 {"effective", TextOrNull(effective)},
                 {"candidates", candidates},
                 {"warning", warning.empty() ? Json(nullptr) : Json(warning)}};
  if (!effective) {
    // A candidate too long for the lookup may be why nothing was found, so the note counts them.
    // The limit shown is CFG_PATH_MAX - 1 because a C string needs one byte for its terminating
    // NUL.
    long tooLong = std::count_if(rows.begin(), rows.end(), [](const ExplainRow& r) { return r.state == CopyState::kTooLong; });
    answer.note = NotHeldNote(path);
    if (tooLong > 0) {
      answer.note += " where a lookup can find it: " + std::to_string(tooLong) +
                     (tooLong == 1 ? " candidate is" : " candidates are") + " longer than the " +
                     std::to_string(CFG_PATH_MAX - 1) + " characters it composes";
    }
    answer.status = kExitNotFound;
  }
  return answer;
}

namespace {

// One copy as cat shows it.
struct Shown {
  std::string header;  // "# /full/path ..."
  std::string body;    // the content, ending with a line break
  Json data;
  std::string refusal;  // why the content is not shown: a line for stderr
};

// Builds the header and data first, then leaves at the first obstacle: not a regular file, not
// readable, or not text when binary is off. Each early return has an empty body, and "problem"
// says what went wrong once reading was tried.
Shown ShowCopy(const ClassifiedCopy& entry, const TreeEntry* found, bool all, bool binary) {
  Shown shown;
  std::string kind = found != nullptr ? KindWords(*found) : "";
  bool regular = found != nullptr && found->kind == EntryKind::kRegular;
  // In the brackets go the slot and state with --all, and the kind if the copy is not a regular
  // file. A regular file shown without --all has a bare "# /full/path".
  std::string about = all ? "slot " + std::to_string(entry.slot) + ", " + CopyStateName(entry.state) : "";
  if (!regular && !kind.empty()) about += (about.empty() ? "" : ", ") + kind;
  shown.header = "# " + ShowText(entry.path) + (about.empty() ? "" : " (" + about + ")");
  shown.data = {{"path", entry.path},           {"slot", entry.slot},
                {"state", CopyStateName(entry.state)}, {"kind", kind},
                {"size", found != nullptr && found->size >= 0 ? Json(found->size) : Json(nullptr)},
                {"text", nullptr},              {"content", nullptr},
                {"problem", nullptr}};
  if (!regular) {
    // A directory, FIFO, ... has nothing to show; only the one that takes effect is refused.
    if (!all) shown.refusal = ShowText(entry.path) + " is a " + kind + ": it has no content to show";
    return shown;
  }
  CopyBytes bytes = ReadBytes(entry.path, kShowLimit);
  if (!bytes.read) {
    shown.refusal = ShowText(entry.path) + " " + bytes.problem;
    shown.data["problem"] = bytes.problem;
    return shown;
  }
  bool text = IsPlainText(bytes.bytes);
  // Set before the refusal below, so that false means examined and not text, while null means the
  // content was never obtained.
  shown.data["text"] = text;
  if (!text && !binary) {
    shown.refusal = ShowText(entry.path) + " is not text (" + std::to_string(bytes.bytes.size()) +
                    " bytes): --binary shows it byte for byte";
    shown.data["problem"] = "not text";
    return shown;
  }
  shown.body = bytes.bytes;
  // Keeps a following header on its own line. Only body gets the added break: the JSON content
  // stays as read, and an empty file stays empty.
  if (!shown.body.empty() && shown.body.back() != '\n') shown.body += '\n';
  if (text) {
    shown.data["content"] = bytes.bytes;
  } else {
    // A JSON string cannot carry arbitrary bytes, so content stays null and a base64 key appears
    // that other copies do not have.
    shown.data["base64"] = Base64(bytes.bytes);
  }
  return shown;
}

}  // namespace

Answer AnswerCat(const Request& request) {
  const std::string& path = request.operands.at(0);
  int type = DirectoryType(request);
  LayerIndex index = IndexOnePath(DirectorySlots(type), path);
  Classification classes = ClassifyCopies(index, path, type);

  Answer answer;
  Json copies = Json::array();
  std::vector<std::string> refusals;
  if (request.all) answer.text = "# every copy, highest priority first: the one marked effective takes effect\n";
  bool first = true;
  for (const ClassifiedCopy& entry : classes.slots) {
    if (entry.copy == nullptr) continue;
    if (!request.all && entry.state != CopyState::kEffective) continue;
    Shown shown = ShowCopy(entry, entry.copy->entry, request.all, request.binary);
    if (!first) answer.text += "\n";
    first = false;
    answer.text += PaintState(entry.state, shown.header, request.colour) + "\n" + shown.body;
    copies.push_back(shown.data);
    if (!shown.refusal.empty()) refusals.push_back("veltocust: " + shown.refusal);
  }
  answer.data = {{"path", path},
                 {"type", DirectoryTypeName(request)},
                 {"effective", TextOrNull(classes.effective)},
                 {"copies", copies}};
  // Finding nothing effective outranks a refusal: its note comes first and its status wins. The
  // text is kept then, so --all still prints the copies that do not take effect.
  if (!classes.effective) {
    refusals.insert(refusals.begin(), NotHeldNote(path));
    answer.status = kExitNotFound;
  } else if (!refusals.empty()) {
    // A refusal is the whole answer, --all's too: a script that reads
    // stdout never takes the copies shown around a refused one, or a
    // header alone, for the content.
    answer.text.clear();
    // Only the text is emptied; answer.data still has the copies gathered above.
    answer.status = kExitUsage;
  }
  for (const std::string& line : refusals) answer.note += (answer.note.empty() ? "" : "\n") + line;
  return answer;
}

// ---- The rows of explain and cat ----

namespace {

void StoreAll(Request& request, const GivenOption& given) { request.all = given.flag; }
void StoreBinary(Request& request, const GivenOption& given) { request.binary = given.flag; }

constexpr OptionInfo kAllOption = {
    nullptr, "--all", nullptr, "Every copy, highest priority first, each under a header with its slot and state.",
    "\tEvery copy, highest priority first.",
    OptionArity::kFlag, StoreAll};
constexpr OptionInfo kBinaryOption = {
    nullptr, "--binary", nullptr, "Show content that is not text too, byte for byte (base64 in JSON).",
    "\tShow content that is not text too, byte for byte (base64 in\n"
    "\tJSON).",
    OptionArity::kFlag, StoreBinary};

// explain takes no --all: it lists every classified slot in any case.
constexpr const OptionInfo* kExplainOptions[] = {&kMediaOption};
constexpr const OptionInfo* kCatOptions[] = {&kMediaOption, &kAllOption, &kBinaryOption};

}  // namespace

// The values fill CommandInfo by position, so the nullptr places must stay. The states named in
// the help have to agree with what CopyStateName returns, and the exit status with the one
// AnswerExplain sets.
constexpr CommandInfo kExplainCommand = {
    "explain", {"PATH"},
    "Every directory from the highest priority down, its candidate for PATH, the entry's type and size, and what "
    "it is to the lookup: effective, overridden, identical, shadowed, dangling, too-long or absent; a warning "
    "when the copy that takes effect is not a readable regular file. Exit status 1 when no directory holds PATH.",
    AnswerExplain, ListOf(kExplainOptions), /*validate=*/nullptr, /*moreHelp=*/nullptr, /*local=*/false,
    /*optionalOperand=*/nullptr, /*ownViews=*/false, /*pathReads=*/PathReads::kEntry};
// AnswerCat reads PATH as operands.at(0), so it has to stay the first operand here.
constexpr CommandInfo kCatCommand = {
    "cat", {"PATH"},
    "The content of the copy of PATH that takes effect, under a '# /full/path' header; with --all every copy, "
    "highest priority first. Content that is not text needs --binary. Exit status 1 when no directory holds "
    "PATH.",
    AnswerCat, ListOf(kCatOptions), /*validate=*/nullptr, /*moreHelp=*/nullptr, /*local=*/false,
    /*optionalOperand=*/nullptr, /*ownViews=*/false, /*pathReads=*/PathReads::kEntry};

}  // namespace vctool
