// lint: what is wrong with the device's layers, in compiler style, gcc's
// form, JSON or SARIF. The checks run in the view (its own sandbox for an
// image); the settings, the baseline and what is written stay on this
// machine, outside it.
#include <cstdint>
#include <set>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "commands/view_query.h"
#include "core/library.h"
#include "layers/path_glob.h"
#include "layers/view_check.h"
#include "lint/check_table.h"
#include "lint/formats.h"
#include "lint/lint_settings.h"
#include "lint/run_lint.h"
#include "lint/source_map.h"
#include "output/log_echo.h"
#include "output/text.h"
#include "view/host_path.h"
#include "view/view.h"

namespace vctool {
namespace {

// The plural is formed by adding an s, so the noun must be one that allows it: 0 errors, 1 error,
// 2 errors.
std::string Counted(int count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The command line has checked the name.
const FindingFormat& FormatOf(const Request& request) { return *FindFindingFormat(request.format); }

// What the checks found where the view is, and the warning every command
// gives in a view that holds none of the policy's directories.
struct Collected {
  // In the order RunLint gave them; the shapes below are made from this same list, so it must not
  // be filtered or reordered before MapToStaging has taken both.
  std::vector<Finding> findings;
  // Either empty or a whole line with its newline, ready to go into the answer's warnings.
  std::string warning;
  std::vector<std::string> shapes;  // what the view shows at each finding's place, for the staging tree
};

// The checks, run where the view is: this machine's own root as it is, or
// a view's sandbox.
Collected CollectFindings(const Request& request, const std::vector<std::string>& ignored, bool inPlace,
                           const HostLocator& inPlaceLocate, LayerIndex* walked) {
  // Read once and used by each of the three ways to run the checks, so --media has the same effect
  // in all of them.
  int type = DirectoryType(request);
  // Text and gcc's form show no details and no fingerprint; only a baseline needs the fingerprint then.
  bool details = request.json || request.baseline || request.writeBaseline || FormatOf(request).details;
  // The caller supplies the locator and may receive the walked index; this is the only branch that
  // hands walked on. It gives no warning and no shapes.
  if (inPlace) return {RunLint(type, ignored, request.root, inPlaceLocate, details, walked), "", {}};
  if (!NeedsView(request)) {
    // The lambda below refers to this layout, so it has to live until RunLint has returned. A base
    // of "/" stands for this machine's own root.
    ViewLayout own;
    own.base = "/";
    auto locate = [&own](const std::string& path) { return LocateInView(own, path); };
    Collected collected{RunLint(type, ignored, request.root, locate, details), "", {}};
    // Made after the checks have run, because the places to look at are those of the findings.
    collected.shapes = ViewCopyShapes(request.sourceMaps, collected.findings);
    return collected;
  }
  // The checks run in the callback, where the view can be read. What they find comes back only
  // through the Reply, so everything needed later must be packed into its JSON: the findings, the
  // warning and the shapes.
  Reply reply = AskKnowingView(request, request.root, {}, [&](const ViewLayout& layout) {
    return JsonReply([&] {
      auto locate = [&layout](const std::string& path) { return LocateInView(layout, path); };
      // One flat run of bytes, not a JSON entry for each finding.
      std::vector<Finding> found = RunLint(type, ignored, request.root, locate, details);
      // The view's copies are read here, in its sandbox, as every copy is.
      Json shapes = ViewCopyShapes(request.sourceMaps, found);
      std::string flat = FlatFindings(found);
      // Swapping with an empty vector gives the memory back before the reply is built, where
      // clear() would keep the capacity. It must stay after the shapes and the flat bytes, which
      // are both made from found.
      std::vector<Finding>().swap(found);
      // -v: the calls of the checks; the tool's own look at the list is none of them.
      FlushLibraryCalls();
      // Set to zero after the flush and before DirectorySlots: the flush first deals with the
      // calls of the checks, and the lookup that follows is then kept out of the log.
      CaptureLibraryLog(/*verbose=*/0);
      // Only this branch looks for an empty view, so a warning can come only from a run that goes
      // through a view.
      std::optional<std::string> problem = EmptyViewProblem(DirectorySlots(type), request.root);
      return Json{{"findings", Json::binary(std::vector<std::uint8_t>(flat.begin(), flat.end()))},
                  {"warning", problem ? Json(*problem) : Json(nullptr)},
                  {"shapes", shapes}};
    });
  });
  Json data = JsonOfReply(reply);
  // The reply has been parsed into data, so its bytes are dropped here and a large list is not
  // held twice.
  reply = Reply();
  Collected collected;
  const std::vector<std::uint8_t>& flat = data.at("findings").get_binary();
  // The string_view points into the bytes that data owns, so they must be decoded before the next
  // statement drops them; flat must not be used after that.
  collected.findings = FindingsFromFlat(std::string_view(reinterpret_cast<const char*>(flat.data()), flat.size()));
  data.at("findings") = nullptr;
  collected.shapes = data.at("shapes").get<std::vector<std::string>>();
  // The callback sends null when there is no problem, and the warning then stays empty.
  if (data.at("warning").is_string()) collected.warning = "veltocust: warning: " + data.at("warning").get<std::string>() + "\n";
  return collected;
}

Answer ListChecks() {
  Answer answer;
  Json list = Json::array();
  // The rows come from the check table itself, in its order, so a check added there is listed
  // without a change here.
  for (const CheckInfo* check = ChecksBegin(); check != ChecksEnd(); ++check) {
    std::string id = check->id;
    // The id column is 24 wide: an id of 10 characters gets 14 spaces, one of 24 or more still
    // gets one. The size is compared first because an unsigned subtraction would wrap. The
    // severity column is 9 wide, so "warning" gets 2 spaces, and a severity name must not be
    // longer than 9.
    answer.text += id + std::string(24 > id.size() ? 24 - id.size() : 1, ' ') + SeverityName(check->severity) +
                   std::string(9 - std::string(SeverityName(check->severity)).size(), ' ') + check->finds + "\n";
    list.push_back({{"id", check->id}, {"severity", SeverityName(check->severity)}, {"finds", check->finds}});
  }
  answer.data = {{"checks", list}};
  return answer;
}

Answer ExplainCheck(const std::string& id) {
  const CheckInfo* check = FindCheck(id);  // the command line has checked the id
  // A reference into the table's entry, not a copy; the text and the JSON below are built from the
  // same fields, so the two forms agree.
  const CheckDoc& doc = check->doc;
  Answer answer;
  answer.text = std::string(check->id) + " (" + SeverityName(check->severity) + "): " + check->finds + "\n\n" +
                "What it means: " + doc.meaning + "\n\nWhy it matters: " + doc.why + "\n\nHow to fix it: " + doc.fix +
                "\n\nExample:\n    " + doc.example + "\n";
  answer.data = {{"id", check->id}, {"severity", SeverityName(check->severity)}, {"finds", check->finds},
                 {"meaning", doc.meaning}, {"why", doc.why}, {"fix", doc.fix}, {"example", doc.example}};
  return answer;
}

// listed, when given, takes the findings to show instead of the answer's
// text and its JSON list (which stays empty).
Answer Lint(const Request& given, bool inPlace, const HostLocator& locate = {}, LayerIndex* walked = nullptr,
            std::vector<Finding>* listed = nullptr) {
  // A copy, because the source maps are replaced by their expanded form below while the caller's
  // request stays as it was.
  Request request = given;
  // Before the view: it does not show this machine's folders.
  if (!inPlace) request.sourceMaps = ExpandSourceRoots(given.sourceMaps);
  // The settings and the baseline are read before the checks run, so a problem with either file
  // ends the command before a view is opened.
  LintSettings settings = SettingsOf(request);
  Baseline baseline;
  if (request.baseline) baseline = ReadBaseline(*request.baseline);
  // Ignored checks are left out by RunLint itself; ignored paths are taken out further down, after
  // the findings are mapped to the staging tree.
  Collected collected = CollectFindings(request, settings.ignore, inPlace, locate, walked);
  // The staging tree is read here, on this machine, as --root is.
  MapToStaging(request.sourceMaps, collected.shapes, collected.findings);
  std::vector<Finding> findings;
  // Findings on ignored paths go before the baseline is written or matched, so they are neither
  // recorded nor counted. The others are moved, which leaves collected.findings with nothing to
  // use.
  for (Finding& finding : collected.findings) {
    if (!MatchesAnyPathGlob(settings.ignorePaths, finding.path)) findings.push_back(std::move(finding));
  }
  // Written before the loop below, which may move the findings away. It records all that are left,
  // including those a --baseline given as well already holds.
  if (request.writeBaseline) WriteBaseline(*request.writeBaseline, BaselineText(findings));

  // A finding of the baseline counts once for each time it was recorded.
  std::vector<bool> inBaseline;
  std::vector<Finding> shown;
  for (Finding& finding : findings) {
    // Erasing the one entry found is what makes the counting work: with a finding recorded twice
    // that now occurs three times, the first two are old and the third is shown. The match is on
    // check and fingerprint, so a changed message does not matter.
    auto found = baseline.find({finding.check, finding.fingerprint});
    bool old = found != baseline.end();
    if (old) baseline.erase(found);
    // One flag for each element of findings, in the same order; without --baseline the list stays
    // empty.
    if (request.baseline) inBaseline.push_back(old);
    // Only the text shows findings again: a large view has many.
    if (!old) shown.push_back(listed != nullptr ? std::move(finding) : finding);
  }
  Answer answer;
  answer.warnings = collected.warning;
  // Indexed by the value of the severity: 0 is error, 1 warning and 2 note. The summary and the
  // counts in the JSON rely on that order, so a new severity needs room here and a place in both.
  int counts[3] = {0, 0, 0};
  Json list = Json::array();
  for (const Finding& finding : shown) {
    ++counts[static_cast<int>(finding.severity)];
    // A smaller value is more severe. With a fail level of warning (1), errors (0) and warnings
    // (1) set the status and notes (2) do not. A run that writes a baseline leaves the status
    // alone, whatever it found.
    if (finding.severity <= settings.failLevel && !request.writeBaseline) answer.status = kExitNotFound;
    // Only the form that is printed is built: over a large image each costs as much again.
    if (request.json && listed == nullptr) list.push_back(FindingJson(finding));
  }
  // Moving a finding out leaves its element in the vector, so the size of findings still counts
  // all of them: 10 findings of which 7 are shown give 3 known.
  size_t known = findings.size() - shown.size();
  std::string summary = Counted(counts[0], "error") + ", " + Counted(counts[1], "warning") + ", " +
                        Counted(counts[2], "note") +
                        (request.baseline ? ", " + std::to_string(known) + " in the baseline" : "") + "\n";
  // What is left of the baseline no longer occurs.
  std::vector<RecordedFinding> gone;
  // Runs only after each match has been erased, so what remains are recorded findings with no
  // counterpart today. The records are moved out, so the baseline is of no further use after this.
  for (auto& [key, recorded] : baseline) gone.push_back(std::move(recorded));
  if (listed == nullptr) {
    // The command line has checked the word.
    PathsShown paths = ParsePathsShown(request.paths).value_or(PathsShown::kHost);
    // The format gets both lists: all findings with their baseline flags, and the shown ones that
    // the counts in the summary are about. When the caller takes the findings through listed,
    // nothing is rendered.
    answer.text = FormatOf(request).render({findings, inBaseline, shown, summary, request.colour, paths, gone});
  }
  answer.data = {{"findings", list}, {"counts", {{"error", counts[0]}, {"warning", counts[1]}, {"note", counts[2]}}}};
  // These keys exist only when a baseline was given, so an in_baseline of 0 differs from not
  // having asked.
  if (request.baseline) {
    answer.data["in_baseline"] = known;
    Json goneList = Json::array();
    for (const RecordedFinding& recorded : gone) {
      Json entry = {{"check", recorded.check}, {"fingerprint", recorded.fingerprint}};
      // A record may lack its path or message; such a field becomes null and not an empty string.
      entry["path"] = recorded.path.empty() ? Json(nullptr) : Json(recorded.path);
      entry["message"] = recorded.message.empty() ? Json(nullptr) : Json(recorded.message);
      goneList.push_back(entry);
    }
    answer.data["gone_from_baseline"] = goneList;
  }
  // The last use of shown: the text and the JSON are already built, so the findings can be moved
  // out without a copy.
  if (listed != nullptr) *listed = std::move(shown);
  return answer;
}

}  // namespace

Answer AnswerLint(const Request& request) {
  // Both of these answer from the check table alone and return before any settings are read or a
  // view is opened.
  if (request.listChecks) return ListChecks();
  if (request.explainCheck) return ExplainCheck(*request.explainCheck);
  try {
    // Only this call is inside the try: a SettingsProblem from the settings or the baseline
    // becomes a ViewFailure that keeps its status, with its text escaped to fit one line.
    return Lint(request, /*inPlace=*/false);
  } catch (const SettingsProblem& problem) {
    // Said on stderr with its own status, as a view's problems are.
    throw ViewFailure(problem.status(), "veltocust: " + EscapeLine(problem.what()) + "\n");
  }
}

// Only the JSON data and the list of findings are handed on; the status and the warnings are
// dropped. A SettingsProblem is not turned into a ViewFailure here and reaches the caller as it
// is.
LintInPlace AnswerLintInPlace(const Request& request, const HostLocator& locate, LayerIndex* walked) {
  LintInPlace lint;
  lint.data = Lint(request, /*inPlace=*/true, locate, walked, &lint.listed).data;
  return lint;
}

// ---- The row of lint ----

namespace {

std::vector<std::string> SeverityWords() {
  std::vector<std::string> words;
  // The words come from SeverityName, which the listing and the help use too, so the option takes
  // the same names the output shows.
  for (Severity severity : {Severity::kError, Severity::kWarning, Severity::kNote}) words.emplace_back(SeverityName(severity));
  return words;
}

// Read from the table on each call; the --ignore and --explain options offer these ids, and
// CheckCheckId names them in its message.
std::vector<std::string> CheckIds() {
  std::vector<std::string> ids;
  for (const CheckInfo* check = ChecksBegin(); check != ChecksEnd(); ++check) ids.emplace_back(check->id);
  return ids;
}

// Lint looks the chosen name up through FormatOf, which does not test for null, so the names
// accepted for --format must be those of this table.
std::vector<std::string> FormatNames() {
  std::vector<std::string> names;
  for (const FindingFormat* format = FindingFormatsBegin(); format != FindingFormatsEnd(); ++format) {
    names.emplace_back(format->name);
  }
  return names;
}

std::vector<std::string> PathsWords() {
  std::vector<std::string> words;
  for (PathsShown paths : {PathsShown::kHost, PathsShown::kDevice, PathsShown::kBoth}) words.emplace_back(PathsWord(paths));
  return words;
}

// An empty result means the id is accepted; otherwise it is the message to show, with the known
// ids at its end. ExplainCheck relies on this check, because it uses what FindCheck returns
// without a test.
std::string CheckCheckId(const std::string& text) {
  if (FindCheck(text) != nullptr) return std::string();
  std::string ids;
  for (const std::string& id : CheckIds()) ids += " " + id;
  return "'" + text + "' is not a check of lint; its checks are" + ids;
}

void StoreFailLevel(Request& request, const GivenOption& given) { request.failLevel = given.value; }
// Takes the whole list of values, as the option may be repeated; the options around it that keep
// only their last value read given.value.
void StoreIgnore(Request& request, const GivenOption& given) { request.ignore = given.values; }
// --format json is --json.
void StoreFormat(Request& request, const GivenOption& given) {
  request.format = given.value;
  // Only ever sets json, so --json together with another format leaves the two in conflict for
  // ValidateLint to turn down.
  if (request.format == "json") request.json = true;
}
void StorePaths(Request& request, const GivenOption& given) { request.paths = given.value; }
void StoreBaseline(Request& request, const GivenOption& given) { request.baseline = given.value; }
void StoreWriteBaseline(Request& request, const GivenOption& given) { request.writeBaseline = given.value; }
void StoreConfig(Request& request, const GivenOption& given) { request.config = given.value; }
void StoreListChecks(Request& request, const GivenOption& given) { request.listChecks = given.flag; }
void StoreExplainCheck(Request& request, const GivenOption& given) { request.explainCheck = given.value; }

constexpr OptionInfo kFailLevelOption = {
    nullptr, "--fail-level", "error|warning|note",
    "The least severe finding that makes the exit status 1 (default error).",
    "\tThe least severe finding that makes the exit status 1 (default\n"
    "\terror).",
    OptionArity::kLast, StoreFailLevel,
    /*check=*/nullptr, SeverityWords};
// Each value given is kept, and CheckCheckId turns down an id that the table does not hold, so a
// mistyped check is reported instead of ignoring nothing.
constexpr OptionInfo kIgnoreOption = {
    nullptr, "--ignore", "CHECK", "Leave out the findings of the check CHECK; repeat the option for more.",
    "\tLeave out the findings of the check _CHECK_; repeat the option\n"
    "\tfor more.",
    OptionArity::kEach, StoreIgnore, CheckCheckId, CheckIds};
constexpr OptionInfo kFormatOption = {
    nullptr, "--format", "text|gcc|json|sarif|codequality",
    "How the findings are written: text (the default), gcc (HOSTPATH:LINE[:COL]: SEVERITY: MESSAGE [CHECK], for "
    "editors and CI problem matchers), json (as --json), sarif (SARIF 2.1.0, for code-scanning services) or "
    "codequality (GitLab's code-quality report).",
    "\tHow the findings are written: _text_ (the default); _gcc_,\n"
    "\t_HOSTPATH_:_LINE_[:_COL_]: _SEVERITY_: _MESSAGE_ [_CHECK_], the form\n"
    "\teditors, *grep -n* and CI problem matchers read (docs/ci holds a\n"
    "\tmatcher for GitHub Actions), a finding about a whole file on its\n"
    "\tline 1, and one no file holds with \"(built in)\", \"(environment)\" or\n"
    "\tits device path in place of a file, and no line; _json_, as *--json*,\n"
    "\teach finding with its _host_path_, _line_, _column_ and _fingerprint_;\n"
    "\t_sarif_, a SARIF 2.1.0 log with a rule for each check, each result's\n"
    "\tlocation relative to a _uriBaseId_ naming the *--root* folder, a *--map*\n"
    "\tfolder or the folder of an *--image* file (the path inside the image as\n"
    "\tits logical location), or _SRCROOT_ for a file of the staging tree\n"
    "\t(*--source-map*, *--source-root*), and _partialFingerprints_; or\n"
    "\t_codequality_, GitLab's code-quality report, a JSON array of issues\n"
    "\twith the baseline's fingerprints, each file relative to the working\n"
    "\tfolder when it lies below it.",
    OptionArity::kLast, StoreFormat, /*check=*/nullptr, FormatNames};
constexpr OptionInfo kPathsOption = {
    nullptr, "--paths", "host|device|both",
    "Which path each line of the text form names: host (the default: the file of this machine, or the device "
    "path where none holds it), device (the path on the device) or both (HOSTPATH (DEVICEPATH)).",
    "\tWhich path each line of the text form names: _host_ (the\n"
    "\tdefault), the file of this machine that holds the finding, or the\n"
    "\tdevice path where none does; _device_, the path on the device; or\n"
    "\t_both_, _HOSTPATH_ (_DEVICEPATH_), the device path only where it\n"
    "\tdiffers.",
    OptionArity::kLast, StorePaths, /*check=*/nullptr, PathsWords};
// Can be given together with --write-baseline: the old file is read before the new one is written,
// so both may name the same file.
constexpr OptionInfo kBaselineOption = {
    nullptr, "--baseline", "FILE",
    "Fail only on findings that FILE, written by --write-baseline, does not hold (matched by check and "
    "fingerprint); only those are listed.",
    "\tFail only on, and list only, the findings that _FILE_ does not\n"
    "\thold, matched by check id and fingerprint, never by message text; the\n"
    "\tsummary counts those left out, and a line after it names the findings\n"
    "\tof _FILE_ that no longer occur (in *--json* _gone_from_baseline_, in\n"
    "\tSARIF results whose _baselineState_ is _absent_). A fingerprint is made\n"
    "\tof the check, the device path and what tells the finding apart at that\n"
    "\tpath, not of its line or host path, so an unrelated change leaves it as\n"
    "\tit was. A _FILE_ that is not such a baseline is a usage error, which\n"
    "\tgives the line and column where it stops being JSON, never its text.",
    OptionArity::kLast, StoreBaseline, /*check=*/nullptr, /*words=*/nullptr, ValueShape::kFile};
constexpr OptionInfo kWriteBaselineOption = {
    nullptr, "--write-baseline", "FILE", "Record today's findings in FILE for --baseline, and exit 0.",
    "\tRecord today's findings in _FILE_ (JSON), for *--baseline*;\n"
    "\tthe exit status is then 0 unless _FILE_ cannot be written (4). See\n"
    "\tFILES THE TOOL WRITES.",
    OptionArity::kLast, StoreWriteBaseline, /*check=*/nullptr, /*words=*/nullptr, ValueShape::kFile};
constexpr OptionInfo kConfigOption = {
    nullptr, "--config", "FILE",
    "Read lint settings from the TOML file FILE of this machine (never from the view): its [lint] table's "
    "ignore and ignore-path lists and fail-level, which options given on the command line add to or override.",
    "\tRead settings from the TOML file _FILE_ of this machine; the\n"
    "\ttool never reads a configuration from inside an image. Its *[lint]*\n"
    "\ttable takes *ignore* (a list of check ids), *ignore-path* (a list of\n"
    "\tglobs) and *fail-level*; *--ignore* and *--ignore-path* add to them,\n"
    "\t*--fail-level* overrides. A file that cannot be read, is not TOML or\n"
    "\tholds another key is a usage error, which gives the line and column,\n"
    "\tnever the file's text (a link can lead to any file).",
    OptionArity::kLast, StoreConfig, /*check=*/nullptr, /*words=*/nullptr, ValueShape::kFile};
constexpr OptionInfo kListChecksOption = {
    nullptr, "--list-checks", nullptr, "List each check: its id, severity and what it finds.",
    "\tEach check's id, severity and what it finds, one a line.",
    OptionArity::kFlag,
    StoreListChecks};
// download --explain is another option of the same name, a flag.
constexpr OptionInfo kExplainCheckOption = {
    nullptr, "--explain", "ID",
    "Print the documentation of the check ID: what it means, why it matters, how to fix it, an example.",
    "\tPrint the documentation of the check _ID_: what it means, why\n"
    "\tit matters, how to fix it, and an example.",
    OptionArity::kLast, StoreExplainCheck, CheckCheckId, CheckIds};

// An option has an effect only when it is listed here; --media and --ignore-path are defined
// elsewhere and shared with delta.
constexpr const OptionInfo* kLintOptions[] = {
    &kMediaOption,  &kFailLevelOption, &kIgnoreOption,     &kIgnorePathOption, &kFormatOption, &kPathsOption,
    &kBaselineOption, &kWriteBaselineOption, &kConfigOption, &kListChecksOption, &kExplainCheckOption};

std::string ValidateLint(const Request& request) {
  // --format json sets both fields and passes; json with any other format name is a conflict. The
  // message returned is the refusal, and an empty string lets the request through.
  if (request.json && request.format != "json") return "--json and --format " + request.format + " ask for two formats";
  return std::string();
}

// The help rows are built from the check table at run time, so the help and --list-checks name the
// same checks with the same severities.
HelpSection LintHelp() {
  HelpSection section{"Checks (lint --explain ID tells more):", {}};
  for (const CheckInfo* check = ChecksBegin(); check != ChecksEnd(); ++check) {
    section.rows.emplace_back(check->id, std::string(SeverityName(check->severity)) + ": " + check->finds);
  }
  return section;
}

}  // namespace

constexpr CommandInfo kLintCommand = {
    "lint", {},
    "Checks the policy, its entries, every file under the policy directories and every version file; prints "
    "PATH[:LINE[:COL]]: SEVERITY: MESSAGE [CHECK] a line, the host path (--paths for others), most severe first, "
    "and a summary; or in gcc's form, JSON, SARIF or GitLab's code-quality report. Exit status 1 when a finding that is not in the baseline reaches the fail level.",
    AnswerLint, ListOf(kLintOptions), ValidateLint, LintHelp, /*local=*/false, /*optionalOperand=*/nullptr,
    /*ownViews=*/true};

}  // namespace vctool
