/*
 * Holds the table of commands and runs one request against it. RunQuery first puts the request's
 * properties and data source into the library, then calls the answer function that the table
 * names, and last looks at the directory list itself to add warnings to the answer. The settings
 * live in the process and not in the request, so they have to be in place before any answer
 * function asks the library.
 */
#include <cutils/properties.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.h"
#include "core/library.h"
#include "layers/view_check.h"
#include "output/log_echo.h"
#include "view/view.h"
#include "veltocust.h"

namespace vctool {
namespace {

// Entries are filled by position: after the summary come media, vendor and the answer function,
// and the fields left out at the end keep CommandInfo's defaults. An empty operand list leaves
// both operand pointers null. The operand name "PATH" is more than help text: RunQuery compares
// against it to decide whether a hint about the path applies, so renaming it in an entry turns
// that hint off.
constexpr CommandInfo kCommands[] = {
    {"dirs", {}, "The directory list, lowest priority first, with slot numbers.", true, false, AnswerDirs},
    {"find", {"PATH"}, "The copy of PATH that takes effect. Exit status 1 when no directory holds it.", true, false,
     AnswerFind},
    {"find-all", {"PATH"},
     "Every copy of PATH, lowest priority first: the last one takes effect. Exit status 1 when there is none.", true,
     false, AnswerFindAll},
    {"explain", {"PATH"},
     "Every directory from the highest priority down, its candidate for PATH, the entry's type and size, and what "
     "it is to the lookup: effective, overridden, identical, shadowed, dangling, too-long or absent; a warning "
     "when the copy that takes effect is not a readable regular file. Exit status 1 when no directory holds PATH.",
     true, false, AnswerExplain},
    {"cota-dirs", {}, "The COTA directories of the current policy after a COTA live update, lowest priority first.",
     false, false, AnswerCotaDirs},
    {"download", {"VERDIR", "RELPATH"},
     "The newest copy of a downloadable file: RELPATH below the COTA parameter directory and each policy "
     "directory, compared by the version in VERDIR/version.txt below the same directory. Prints the chosen "
     "copy, its version and whether it exists; exit status 1 when no copy exists.",
     false, true, AnswerDownload},
    {"region", {}, "The region code: cn, il, eu, fr, or the country setting.", false, false, AnswerRegion},
    {"paths", {}, "The COTA parameter install paths of the system and vendor variants, and the data source type.",
     false, false, AnswerPaths},
    {"policy", {},
     "Every policy source in the library's order, with whether it was used or why it was skipped; the notes that "
     "apply; then the directory list, lowest priority first; in a view, the etc folders that hold files in no "
     "policy directory, with their file counts.",
     true, false, AnswerPolicy},
    {"lint", {},
     "Checks the policy, its entries, every file under the policy directories and every version file; prints "
     "HOSTPATH[:LINE[:COL]] (DEVICEPATH): SEVERITY: MESSAGE [CHECK], most severe first, and a summary; or in "
     "gcc's form, JSON or SARIF. Exit status 1 when a finding that is not in the baseline reaches the fail level.",
     true, false, AnswerLint, /*local=*/false, /*optionalOperand=*/nullptr, /*ownViews=*/true},
    {"delta", {},
     "Every path that two or more policy directories hold (below SUBDIR when given), as systemd-delta shows "
     "configuration: each line the copy above, then the copy it hides, marked OVERRIDDEN, IDENTICAL, SHADOWED, "
     "DANGLING or TOO-LONG; then a summary. Exit status 1 when there is none.",
     true, false, AnswerDelta, /*local=*/false, /*optionalOperand=*/"SUBDIR"},
    {"matrix", {},
     "The grid of paths against slots (below SUBDIR when given): one row per path, one column per slot that "
     "holds anything, each copy a letter: E effective, O overridden, I identical, S shadowed, D dangling, "
     "T too-long, . absent. Exit status 1 when there is no path.",
     true, false, AnswerMatrix, /*local=*/false, /*optionalOperand=*/"SUBDIR"},
    {"report", {},
     "One self-contained HTML page of the view (below SUBDIR when given), written to FILE with -o (else to "
     "stdout): the grid of paths against slots with filters, each copy's details and diff, the policy, the lint "
     "findings linked to their cells, the downloadable folders, and the counts. It needs no network.",
     true, false, AnswerReport, /*local=*/false, /*optionalOperand=*/"SUBDIR", /*ownViews=*/true},
    {"compare", {},
     "The paths whose copy that takes effect changes between two views (--root A --root B), or when FILE is the "
     "COTA live-update policy (--policy-file FILE), and the downloadable files whose chosen copy or version "
     "changes. Exit status 0 when nothing changes, 1 when something does.",
     true, false, AnswerCompare, /*local=*/false, /*optionalOperand=*/"SUBDIR", /*ownViews=*/true},
    {"cat", {"PATH"},
     "The content of the copy of PATH that takes effect, under a '# /full/path' header; with --all every copy, "
     "highest priority first. Content that is not text needs --binary. Exit status 1 when no directory holds "
     "PATH.",
     true, false, AnswerCat},
    {"cache", {},
     "Where the tool's cache of extracted partition images is ($XDG_CACHE_HOME/veltocust, or "
     "~/.cache/veltocust: under sudo, root's) and what it holds: each image's kind and size, and unfinished "
     "extractions. 'cache clean' removes it.",
     false, false, AnswerCache, /*local=*/true, /*optionalOperand=*/"clean"},
};

}  // namespace

// The pointers lead into a constant array that lives as long as the program, so an entry found
// through a temporary CommandTable stays valid.
CommandTable Commands() { return {std::begin(kCommands), std::end(kCommands)}; }

// Sets the properties first, then the data source type. A refused property throws at once: those
// set before it stay set, and the data source is not touched.
void ApplySettings(const Request& request) {
  for (const auto& [key, value] : request.props) {
    // The command line has checked the value's length, the stand-in's only limit.
    if (property_set(key.c_str(), value.c_str()) != 0) throw LibraryFailure("property_set refused " + key);
  }
  // Without a value in the request the library's own data source type stands. Zero is a value like
  // any other here, since the test asks only whether one was given.
  if (request.dataSource) {
    LibraryCall call("KyCustSetDataSourceType", std::to_string(*request.dataSource));
    KyCustSetDataSourceType(*request.dataSource);
  }
}

// Warnings are appended to what the command itself may have put there, and the exit status stays
// the command's own: neither an empty view nor a hint changes it.
Answer RunQuery(const Request& request) {
  // Must come before the answer and before the directory list below, so that both see the same
  // settings.
  ApplySettings(request);
  const CommandInfo* command = Commands().Find(request.command);
  // An unknown name is an error of the caller, not of the library, hence logic_error and not
  // LibraryFailure.
  if (command == nullptr) throw std::logic_error("no answer for the command " + request.command);
  Answer answer = command->answer(request);
  // The tool's own look at the list, after the answer: the library's log
  // lines for it are not the command's, and -v does not show them.
  std::vector<Slot> slots;
  // The null test comes first because a string_view must not be built from a null pointer. For
  // find the first operand is "PATH", so this is true; for download it is "VERDIR", and for delta
  // it is null, as SUBDIR is an optional operand, so both give false.
  bool pathOperand = command->operands[0] != nullptr && std::string_view(command->operands[0]) == "PATH";
  // Commands with ownViews, such as lint and compare, are answered outside any view, so the list
  // read here would not be that of the views they asked.
  bool inView = NeedsView(request) && !command->ownViews;
  // A path operand needs the list even without a view, because the hint below is worked out from
  // it. For other commands outside a view the extra library call is spared.
  if (inView || pathOperand) {
    CaptureLibraryLog(/*echo=*/false);
    slots = DirectorySlots(DirectoryType(request));
    // Goes back to what the request asked for, not simply to on, so a run without -v stays quiet.
    CaptureLibraryLog(/*echo=*/request.verbose);
  }
  // Outside a view slots may be empty just because it was not filled, so the check is asked only
  // when inView holds.
  std::optional<std::string> problem = inView ? EmptyViewProblem(slots, request.root) : std::nullopt;
  if (problem) answer.warnings += "veltocust: warning: " + *problem + "\n";
  // Points into the request, which outlives this use; at() throws if the operand is missing.
  const std::string* path = pathOperand ? &request.operands.at(0) : nullptr;
  // The hint is considered when nothing was found, or when PATH starts with '/' even though
  // something was: "/etc/a.xml" is looked at with status 0, "etc/a.xml" only with kExitNotFound.
  // rfind with position 0 tests the first character alone, and an empty PATH does not match. After
  // a warning about the view the hint is left out, so one run gives one or the other.
  if (path != nullptr && !problem && (answer.status == kExitNotFound || path->rfind('/', 0) == 0)) {
    std::optional<std::string> hint =
        RelativePathHint(slots, *path, request.media ? "media" : "configuration");
    // Having no hint is normal and adds nothing.
    if (hint) answer.warnings += "veltocust: " + *hint + "\n";
  }
  return answer;
}

}  // namespace vctool
