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
#include "output/log_echo.h"
#include "output/text.h"
#include "view/host_path.h"
#include "view/view.h"

namespace vctool {
namespace {

std::string Counted(int count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// What the checks found where the view is, and the warning every command
// gives in a view that holds none of the policy's directories.
struct Collected {
  std::vector<Finding> findings;
  std::string warning;
};

// The checks, run where the view is: this machine's own root as it is, or
// a view's sandbox.
Collected CollectFindings(const Request& request, const std::vector<std::string>& ignored, bool inPlace,
                           const HostLocator& inPlaceLocate) {
  int type = DirectoryType(request);
  // Text and gcc's form show no details and no fingerprint; only a baseline needs the fingerprint then.
  bool details = request.json || request.baseline || request.writeBaseline ||
                 (request.format != "text" && request.format != "gcc");
  if (inPlace) return {RunLint(type, ignored, request.root, inPlaceLocate, details), ""};
  if (!NeedsView(request)) {
    ViewLayout own;
    own.base = "/";
    auto locate = [&own](const std::string& path) { return LocateInView(own, path); };
    return {RunLint(type, ignored, request.root, locate, details), ""};
  }
  Reply reply = AskKnowingView(request, request.root, {}, [&](const ViewLayout& layout) {
    return JsonReply([&] {
      auto locate = [&layout](const std::string& path) { return LocateInView(layout, path); };
      // One flat run of bytes, not a JSON entry for each finding.
      std::string flat = FlatFindings(RunLint(type, ignored, request.root, locate, details));
      // -v: the calls of the checks; the tool's own look at the list is none of them.
      FlushLibraryCalls();
      CaptureLibraryLog(/*verbose=*/0);
      std::optional<std::string> problem = EmptyViewProblem(DirectorySlots(type), request.root);
      return Json{{"findings", Json::binary(std::vector<std::uint8_t>(flat.begin(), flat.end()))},
                  {"warning", problem ? Json(*problem) : Json(nullptr)}};
    });
  });
  Json data = JsonOfReply(reply);
  reply = Reply();
  Collected collected;
  const std::vector<std::uint8_t>& flat = data.at("findings").get_binary();
  collected.findings = FindingsFromFlat(std::string_view(reinterpret_cast<const char*>(flat.data()), flat.size()));
  data.at("findings") = nullptr;
  if (data.at("warning").is_string()) collected.warning = "veltocust: warning: " + data.at("warning").get<std::string>() + "\n";
  return collected;
}

Answer ListChecks() {
  Answer answer;
  Json list = Json::array();
  for (const CheckInfo* check = ChecksBegin(); check != ChecksEnd(); ++check) {
    std::string id = check->id;
    answer.text += id + std::string(24 > id.size() ? 24 - id.size() : 1, ' ') + SeverityName(check->severity) +
                   std::string(9 - std::string(SeverityName(check->severity)).size(), ' ') + check->finds + "\n";
    list.push_back({{"id", check->id}, {"severity", SeverityName(check->severity)}, {"finds", check->finds}});
  }
  answer.data = {{"checks", list}};
  return answer;
}

Answer ExplainCheck(const std::string& id) {
  const CheckInfo* check = FindCheck(id);  // the command line has checked the id
  const CheckDoc& doc = check->doc;
  Answer answer;
  answer.text = std::string(check->id) + " (" + SeverityName(check->severity) + "): " + check->finds + "\n\n" +
                "What it means: " + doc.meaning + "\n\nWhy it matters: " + doc.why + "\n\nHow to fix it: " + doc.fix +
                "\n\nExample:\n    " + doc.example + "\n";
  answer.data = {{"id", check->id}, {"severity", SeverityName(check->severity)}, {"finds", check->finds},
                 {"meaning", doc.meaning}, {"why", doc.why}, {"fix", doc.fix}, {"example", doc.example}};
  return answer;
}

Answer Lint(const Request& request, bool inPlace, const HostLocator& locate = {}) {
  LintSettings settings = SettingsOf(request);
  Baseline baseline;
  if (request.baseline) baseline = ReadBaseline(*request.baseline);
  Collected collected = CollectFindings(request, settings.ignore, inPlace, locate);
  std::vector<Finding> findings;
  for (Finding& finding : collected.findings) {
    if (!MatchesAnyPathGlob(settings.ignorePaths, finding.path)) findings.push_back(std::move(finding));
  }
  if (request.writeBaseline) WriteBaseline(*request.writeBaseline, BaselineText(findings));

  // A finding of the baseline counts once for each time it was recorded.
  std::vector<bool> inBaseline;
  std::vector<Finding> shown;
  for (const Finding& finding : findings) {
    auto found = baseline.find({finding.check, finding.fingerprint});
    bool old = found != baseline.end();
    if (old) baseline.erase(found);
    if (request.baseline) inBaseline.push_back(old);
    if (!old) shown.push_back(finding);
  }
  Answer answer;
  answer.warnings = collected.warning;
  int counts[3] = {0, 0, 0};
  Json list = Json::array();
  std::string gcc;
  for (const Finding& finding : shown) {
    ++counts[static_cast<int>(finding.severity)];
    if (finding.severity <= settings.failLevel && !request.writeBaseline) answer.status = kExitNotFound;
    // Only the form that is printed is built: over a large image each costs as much again.
    if (request.json) {
      list.push_back(FindingJson(finding));
    } else if (request.format == "gcc") {
      gcc += GccLine(finding);
    } else if (request.format != "sarif") {
      answer.text += TextLine(finding, request.colour);
    }
  }
  size_t known = findings.size() - shown.size();
  answer.text += Counted(counts[0], "error") + ", " + Counted(counts[1], "warning") + ", " +
                 Counted(counts[2], "note") + (request.baseline ? ", " + std::to_string(known) + " in the baseline" : "") +
                 "\n";
  if (request.format == "gcc") answer.text = gcc;
  if (request.format == "sarif") answer.text = DumpJson(SarifLog(findings, inBaseline));
  answer.data = {{"findings", list}, {"counts", {{"error", counts[0]}, {"warning", counts[1]}, {"note", counts[2]}}}};
  if (request.baseline) answer.data["in_baseline"] = known;
  return answer;
}

}  // namespace

Answer AnswerLint(const Request& request) {
  if (request.listChecks) return ListChecks();
  if (request.explainCheck) return ExplainCheck(*request.explainCheck);
  try {
    return Lint(request, /*inPlace=*/false);
  } catch (const SettingsProblem& problem) {
    // Said on stderr with its own status, as a view's problems are.
    throw ViewFailure(problem.status(), "veltocust: " + EscapeLine(problem.what()) + "\n");
  }
}

Answer AnswerLintInPlace(const Request& request, const HostLocator& locate) {
  return Lint(request, /*inPlace=*/true, locate);
}

}  // namespace vctool
