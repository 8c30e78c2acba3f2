// lint: what is wrong with the device's layers, in compiler style, gcc's
// form, JSON or SARIF. The checks run in the view (its own sandbox for an
// image); the settings, the baseline and what is written stay on this
// machine, outside it.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "commands/library.h"
#include "commands/view_query.h"
#include "layers/path_glob.h"
#include "lint/formats.h"
#include "lint/lint.h"
#include "lint/lint_settings.h"
#include "output/text.h"
#include "view/view.h"

namespace vctool {
namespace {

std::string Counted(int count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The checks, run where the view is: this machine's own root as it is, or
// a view's sandbox.
std::vector<Finding> CollectFindings(const Request& request, const std::vector<std::string>& ignored) {
  int type = DirectoryType(request);
  if (!NeedsView(request)) return RunLint(type, ignored, ViewLayout{"/", {}, {}});
  Reply reply = AskKnowingView(request, request.root, {}, [&](const ViewLayout& layout) {
    return JsonReply([&] {
      Json list = Json::array();
      for (const Finding& finding : RunLint(type, ignored, layout)) list.push_back(FindingJson(finding));
      return list;
    });
  });
  std::vector<Finding> findings;
  for (const Json& entry : JsonOfReply(reply)) findings.push_back(FindingFromJson(entry));
  return findings;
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
  const CheckDoc& doc = DocOf(*check);
  Answer answer;
  answer.text = std::string(check->id) + " (" + SeverityName(check->severity) + "): " + check->finds + "\n\n" +
                "What it means: " + doc.meaning + "\n\nWhy it matters: " + doc.why + "\n\nHow to fix it: " + doc.fix +
                "\n\nExample:\n    " + doc.example + "\n";
  answer.data = {{"id", check->id}, {"severity", SeverityName(check->severity)}, {"finds", check->finds},
                 {"meaning", doc.meaning}, {"why", doc.why}, {"fix", doc.fix}, {"example", doc.example}};
  return answer;
}

Answer Lint(const Request& request) {
  LintSettings settings = SettingsOf(request);
  Baseline baseline;
  if (request.baseline) baseline = ReadBaseline(*request.baseline);
  std::vector<Finding> findings;
  for (Finding& finding : CollectFindings(request, settings.ignore)) {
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
  int counts[3] = {0, 0, 0};
  Json list = Json::array();
  std::string gcc;
  for (const Finding& finding : shown) {
    ++counts[static_cast<int>(finding.severity)];
    if (finding.severity <= settings.failLevel && !request.writeBaseline) answer.status = kExitNotFound;
    answer.text += TextLine(finding, request.colour);
    gcc += GccLine(finding);
    list.push_back(FindingJson(finding));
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
    return Lint(request);
  } catch (const SettingsProblem& problem) {
    // Said on stderr with its own status, as a view's problems are.
    throw ViewFailure(problem.status(), "veltocust: " + EscapeLine(problem.what()) + "\n");
  }
}

}  // namespace vctool
