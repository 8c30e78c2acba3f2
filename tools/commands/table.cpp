// The table of commands, in the order help lists them, and the options
// several commands share; and the run of a query: its settings, its
// command's answer, and the warnings the tool adds of the view and PATH.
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

// The options that several commands take.
void StoreMedia(Request& request, const GivenOption& given) { request.media = given.flag; }
void StoreIgnorePaths(Request& request, const GivenOption& given) { request.ignorePaths = given.values; }
void StoreDiff(Request& request, const GivenOption& given) { request.diff = given.flag; }
void StoreMulti(Request& request, const GivenOption& given) { request.multi = given.flag; }

// Every command, in the order help lists them.
constexpr const CommandInfo* kCommands[] = {
    &kDirsCommand,   &kFindCommand,   &kFindAllCommand, &kExplainCommand, &kCotaDirsCommand, &kDownloadCommand,
    &kRegionCommand, &kPathsCommand,  &kPolicyCommand,  &kLintCommand,    &kDeltaCommand,    &kMatrixCommand,
    &kReportCommand, &kCompareCommand, &kCatCommand,    &kCacheCommand,
};

}  // namespace

constexpr OptionInfo kMediaOption = {
    nullptr, "--media", nullptr, "Use the media directories: each trailing \"/etc\" cut off.",
    "\tUse the media directories: each\n"
    "\ttrailing _/etc_ cut off.",
    OptionArity::kFlag, StoreMedia, /*check=*/nullptr, /*words=*/nullptr, ValueShape::kAny, /*commaList=*/false, /*shapesList=*/true,
    // As the tool has always said it, in the order the commands came to take it.
    /*namedOrder=*/"dirs find find-all explain policy lint delta compare cat matrix report"};
constexpr OptionInfo kIgnorePathOption = {
    nullptr, "--ignore-path", "GLOB",
    "Leave out what is about a device path that GLOB matches (fnmatch, where * also matches '/'); a GLOB "
    "without '/' is matched against the last name of the path too; repeat the option for more.",
    "\tLeave out what is about a device path that _GLOB_\n"
    "\tmatches, as *fnmatch*(3) matches it with '\\*' matching '/' too; a _GLOB_\n"
    "\twithout '/' is matched against the path's last name too\n"
    "\t(_fs_config\\_\\*_, _NOTICE.xml.gz_). For *delta*, a line whose either copy\n"
    "\tmatches. Repeat the option for more.",
    OptionArity::kEach, StoreIgnorePaths};
constexpr OptionInfo kDiffOption = {
    nullptr, "--diff", nullptr,
    "delta: after each overridden copy, a unified diff from it to the copy above it that hides it. compare: "
    "after each copy whose bytes change, the diff from before to after (implies --content). Text of at most "
    "1 MiB and 20,000 lines.",
    "\t(*delta*) After each overridden copy, a unified diff from it to the copy\n"
    "\tabove it, as *diff -u* prints one (the edit script of the dtl library).\n"
    "\t(*compare*) After each copy whose bytes change, the diff from before to\n"
    "\tafter; implies *--content*. Text of at most 1 MiB and 20,000 lines.",
    OptionArity::kFlag, StoreDiff};

constexpr OptionInfo kMultiOption = {
    nullptr, "--multi", nullptr,
    "Only the paths that two or more layers hold, a line each: the slot whose copy takes effect, then how many "
    "of the copies it hides are identical to the copy above them and how many differ.",
    "\tOnly the paths that two or more layers hold, a line\n"
    "\teach with its verdict, as \"permissions/x.xml  slot 8 /cust_spec wins; 2\n"
    "\tidentical; 1 differs\": the slot whose copy takes effect (the library's\n"
    "\tanswer), then how many of the copies it hides are identical to the copy\n"
    "\tabove them and how many differ (and how many are shadowed, dangling\n"
    "\tor too long). *matrix* keeps its grid for those rows, the verdict after\n"
    "\teach path; with *--json*, each row or entry gains a _verdict_ object.",
    OptionArity::kFlag, StoreMulti};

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
